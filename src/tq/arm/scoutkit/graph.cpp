// Resource Graph queries and the gateway-type test.
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/graph_index.h"
#include "tq/azure/Attrs.h"

namespace tq::arm {

namespace {
// Per-VNet question: the gateway types of gateways with an IP configuration whose subnet id equals
// the '%s' id, letter case aside (=~). The projected column comes back named
// properties_gatewayType.
constexpr const char* kQueryVngTemplate =
    "Resources | where type =~ 'Microsoft.Network/virtualNetworkGateways' | mvexpand nics=properties.networkProfile | "
    "mvexpand ipconfig=properties.ipConfigurations | where ipconfig.properties.subnet.id =~ '%s' | project "
    "properties.gatewayType";
}  // namespace

namespace vnggraph {

// Puts a backslash before each backslash and single quote, e.g. O'Net becomes O\'Net, so the id
// cannot end the quoted literal early.
std::string kqlEscape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        if (c == '\\' || c == '\'') out += '\\';
        out += c;
    }
    return out;
}

azure::QueryResponse getResources(const std::string& strQuery, const res::AzureCredential& cred) {
    azure::ResourceGraphClient client(cred.getCSC());
    azure::QueryRequest request;
    // objectArray returns data as a list of row objects, the shape isVnetWithVng walks.
    request.options.result_format = "objectArray";
    request.subscriptions = {cred.getSubId()};
    request.query = strQuery;
    return client.resources(request);
}

bool isVnetWithVng(log::Logger& logger, const res::AzureCredential& cred, const Value& vnet,
                   const std::string& vngType) {
    const std::string name = pyStr(at(vnet, "name"));
    const std::string gwSubnetId = pyStr(at(vnet, "id")) + "/subnets/GatewaySubnet";
    // During a discovery run the subscription's gateways are asked for once; otherwise (and
    // for the switch-over) the VNet's own query is sent.
    const azure::QueryResponse res =
        scoutkit::subscriptionWideAnswers()
            ? scoutkit::gatewayTypeRows(cred, gwSubnetId)
            : getResources(pyReplace(kQueryVngTemplate, "%s", kqlEscape(gwSubnetId)), cred);
    // Zero records means no gateway uses the VNet's GatewaySubnet. Otherwise rows without the
    // column are skipped, and only an exact type match such as "Vpn" against "Vpn" returns true.
    if (res.total_records == 0) {
        logger.info("- vnet " + name + " has no VNG");
        return false;
    }
    const Value wanted = vngType;
    // A data member that is not an array is read as no rows, which ends in the "NOT type" line.
    for (const auto& row : res.data.is_array() ? res.data : Value::array()) {
        if (!has(row, "properties_gatewayType")) continue;
        if (row["properties_gatewayType"] == wanted) {
            logger.info("- vnet " + name + " has VNG - " + vngType);
            return true;
        }
    }
    logger.info("- vnet " + name + " has VNG but NOT type " + vngType);
    return false;
}

}  // namespace vnggraph

azure::QueryResponse Scoutkit::getResources(const std::string& strQuery, const AzureCredential& cred) {
    return vnggraph::getResources(strQuery, cred);
}

// The class-level entry points only forward to vnggraph, this one with the scoutkit logger.
bool Scoutkit::isVnetWithVng(const AzureCredential& cred, const Value& vnet, const std::string& vngType) {
    return vnggraph::isVnetWithVng(log::getLogger(LOGGER_NAME), cred, vnet, vngType);
}

}  // namespace tq::arm
