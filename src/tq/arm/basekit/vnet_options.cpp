// A VNet's options into its template context.
#include "tq/arm/basekit.h"
#include "tq/core/IpNetwork.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {
std::string lowerText(const Value& v) { return toLower(pyStr(v)); }

// The entry's list under `key` joined with ","; None when the key is missing, None, or holds
// something that is not a list of texts. A single text counts as a one-item list (joining its
// characters would give nonsense CIDRs).
Value joinedList(const Value& vnetInYaml, const Value& vnet, const std::string& key) {
    const Value& entry = at(vnetInYaml, pyStr(at(vnet, "name")));
    if (!has(entry, key)) return nullptr;
    const Value& value = at(entry, key);
    if (value.is_null()) return nullptr;
    if (value.is_string()) return value;
    if (!value.is_array()) return nullptr;
    std::vector<std::string> parts;
    for (const auto& item : value) {
        if (!item.is_string()) return nullptr;
        parts.push_back(item.get<std::string>());
    }
    return pyJoin(parts, ",");
}
}  // namespace

void Common::readVnetOption(const Value& vnetInYaml, const Value& vnet, Value& YAML) {
    auto& logger = log::getLogger("tq.arm.basekit");
    const std::string name = pyStr(at(vnet, "name"));

    YAML["spoke_gw_name"] = getSpokeGatewayName(vnetInYaml, name, VPC_NAME_MAX_LENGTH);
    YAML["transit_gw_name"] = getTransitGatewayName(vnetInYaml, name);
    YAML["spoke_gw_tags"] = getSpokeGatewayTags(vnetInYaml, name);

    const Value& entry = at(vnetInYaml, name);
    if (const Value& size = at(entry, "spoke_gw_size"); pyTruthy(size)) YAML["nbra_gw_size"] = size;
    if (const Value& hpe = at(entry, "hpe"); !hpe.is_null()) YAML["hpe"] = lowerText(hpe);
    const Value& inspection = at(entry, "inspection");
    YAML["inspection"] = inspection.is_null() ? Value(nullptr) : Value(lowerText(inspection));
    YAML["vnet_name"] = at(vnet, "name");
    YAML["domain"] = at(entry, "domain");
    if (const Value& maxHpe = at(entry, "max_hpe_performance"); !maxHpe.is_null())
        YAML["max_hpe_performance"] = lowerText(maxHpe);
    if (const Value& ha = at(entry, "spoke_ha"); !ha.is_null()) YAML["spoke_ha"] = lowerText(ha);

    if (at(YAML, "hpe") == "false" && !at(YAML, "max_hpe_performance").is_null())
        logger.error("  **Error** max_hpe_performance can only be set when hpe is set to True");

    YAML["copy_quad_zero_route"] = at(entry, "copy_quad_zero_route");
    YAML["subnet_groups_inspected"] = at(entry, "subnet_groups_inspected");
    YAML["subnet_groups"] = at(entry, "subnet_groups");
    YAML["subnet_in_subnet_groups"] = Value::array();
    if (const Value groups = at(YAML, "subnet_groups"); !groups.is_null()) {
        if (!groups.is_array()) throw TypeError("'subnet_groups' of VNet " + name + " must be a list, got " + pyStr(groups));
        Value names = Value::array();
        for (const auto& group : groups) names.push_back(at(group, "subnet_name"));
        YAML["subnet_in_subnet_groups"] = names;
    }
    YAML["spoke_advertisement"] = getSpokeAdvertisement(vnetInYaml, vnet);
    YAML["spoke_routes"] = getSpokeRoutes(vnetInYaml, vnet);
    YAML["migrate_non_associated_subnet"] = at(entry, "migrate_non_associated_subnet");
}

Value Common::getSpokeAdvertisement(const Value& vnetInYaml, const Value& vnet) {
    return joinedList(vnetInYaml, vnet, "spoke_advertisement");
}

std::optional<std::string> Common::nbraCidrProblem(const Value& nbraCidr) {
    if (nbraCidr.is_null() || nbraCidr == "") return "nbra_cidr is not set";
    const std::string text = pyStr(nbraCidr);
    const auto network = nbraCidr.is_string() ? IpNetwork::tryParse(text) : std::nullopt;
    // A bare address parses as a one-address network, but no gateway subnet fits in it.
    if (!network || text.find('/') == std::string::npos)
        return "nbra_cidr '" + text + "' is not a network (address/length with no host bits set)";
    // Azure gives gateway subnets an IPv4 range; an IPv6 one would only fail at the apply.
    if (network->version() != 4) return "nbra_cidr '" + text + "' is an IPv6 range; Azure gateway subnets need an IPv4 range";
    return std::nullopt;
}

Value Common::getSpokeRoutes(const Value& vnetInYaml, const Value& vnet) { return joinedList(vnetInYaml, vnet, "spoke_routes"); }

}  // namespace tq::arm
