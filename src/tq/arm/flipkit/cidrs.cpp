// The VNet prefixes that lie inside the allowed networks.
#include "tq/arm/flipkit.h"
#include "tq/azure/Attrs.h"
#include "tq/core/IpNetwork.h"

namespace tq::arm {

// The allowed networks are kept as texts in the context and parsed strictly here. A network of
// the other IP version does not contain the prefix: dual-stack VNets are normal.
bool SwitchTraffic::isExpectedVpcPrefix(const std::string& ip, const Value& prefixes) {
    const IpNetwork network = IpNetwork::parse(ip);
    if (!prefixes.is_array()) throw TypeError("allowed networks must be a list, not " + pyStr(prefixes));
    for (const auto& allowed : prefixes) {
        if (!allowed.is_string()) throw TypeError("allowed network " + pyStr(allowed) + " is not a network");
        const IpNetwork candidate = IpNetwork::parse(allowed.get<std::string>());
        if (candidate.version() != network.version()) continue;
        if (network.isSubnetOf(candidate)) return true;
    }
    return false;
}

Value SwitchTraffic::discoverVpcCidr(const Value& vnet, const Value& yaml) {
    const Value& allowed = at(yaml, "allow_vnet_cidrs");
    Value result = Value::array();
    for (const auto& prefix : azure::addressPrefixes(vnet)) {
        if (isExpectedVpcPrefix(prefix, allowed)) result.push_back(prefix);
    }
    return result;
}

}  // namespace tq::arm
