// Spoke gateway detection: a tagged network interface in one of our gateway subnets whose
// virtual machine is tagged too means the VNet was migrated before.
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/graph_index.h"

namespace tq::arm {

namespace {
constexpr const char* kQueryNicTemplate =
    "Resources | where type =~ 'Microsoft.Network/networkInterfaces' and tags contains 'Nimbara-Created-Resource' | "
    "mvexpand ipconfig=properties.ipConfigurations | where ipconfig.properties.subnet.id has "
    "'/subscriptions/%s/resourceGroups/%s/providers/Microsoft.Network/virtualNetworks/%s/subnets/%s'";
constexpr const char* kQuerySpokeTemplate =
    "Resources | where type =~ 'microsoft.compute/virtualMachines' and tags contains 'Nimbara-Created-Resource' | "
    "mvexpand nics=properties.networkProfile | mvexpand nic=nics.networkInterfaces | where nic.id =~ '%s'";

// Fills the "%s" placeholders in order, each value escaped for its quoted literal.
std::string fill(std::string tmpl, const std::vector<std::string>& values) {
    size_t from = 0;
    for (const auto& v : values) {
        size_t pos = tmpl.find("%s", from);
        if (pos == std::string::npos) break;
        const std::string escaped = vnggraph::kqlEscape(v);
        tmpl.replace(pos, 2, escaped);
        from = pos + escaped.size();
    }
    return tmpl;
}

// The text column `key` of the answer's first row; nullopt when the answer carries no such row.
std::optional<std::string> firstRowText(const azure::QueryResponse& res, const char* key) {
    if (!res.data.is_array() || res.data.empty()) return std::nullopt;
    const Value& row = res.data.front();
    if (!has(row, key) || row[key].is_null()) return std::nullopt;
    return pyStr(row[key]);
}
}  // namespace

bool Scoutkit::discoverSpokeGw(const AzureCredential& cred, const Value& vnet) {
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::string vnetName = pyStr(at(vnet, "name"));
    logger.info("- check if " + vnetName + " has been migrated");
    // During a discovery run the subscription's tagged interfaces and machines are asked for
    // once; otherwise each subnet name costs its own queries.
    const bool wide = scoutkit::subscriptionWideAnswers();
    for (const auto& subnetName : nimbaraSpokeSubnetNames) {
        const std::string rg = idPart(pyStr(at(vnet, "id")), RG_I);
        azure::QueryResponse res =
            wide ? scoutkit::taggedNicRows(cred, rg, vnetName, subnetName)
                 : getResources(fill(kQueryNicTemplate, {cred.getSubId(), rg, vnetName, subnetName}), cred);
        if (res.total_records == 0) continue;
        // A count without the row (or without its id) is nothing found.
        const auto nicId = firstRowText(res, "id");
        if (!nicId) continue;
        res = wide ? scoutkit::taggedVmRows(cred, *nicId) : getResources(fill(kQuerySpokeTemplate, {*nicId}), cred);
        if (res.total_records > 0) {
            const auto vmName = firstRowText(res, "name");
            if (!vmName) continue;
            logger.error("  **Error** Vnet " + vnetName + " already migrated, found an nimbara gateway " + *vmName);
            return true;
        }
    }
    logger.info("  no spoke gateway found");
    return false;
}

}  // namespace tq::arm
