// The records a peering leaves in the revert record, and the body that builds it again.
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/VWanMgmt.h"

#include "tq/azure/Attrs.h"

namespace tq::arm::peering {

namespace {
// Record key -> the peering's ARM property, in the record's order.
const std::pair<const char*, const char*> kPeeringFlags[] = {
    {"allow_virtual_network_access", "allowVirtualNetworkAccess"},
    {"allow_forwarded_traffic", "allowForwardedTraffic"},
    {"allow_gateway_transit", "allowGatewayTransit"},
    {"use_remote_gateways", "useRemoteGateways"},
};

// The peering's other writable settings, kept after the seven keys so that a reader that
// knows only those still finds them where it looks. Together they say which parts of both
// VNets the peering joins (subnet-level peering, IPv6 only, chosen address spaces).
const std::pair<const char*, const char*> kPeeringSettings[] = {
    {"do_not_verify_remote_gateways", "doNotVerifyRemoteGateways"},
    {"peer_complete_vnets", "peerCompleteVnets"},
    {"enable_only_ipv6_peering", "enableOnlyIPv6Peering"},
    {"local_subnet_names", "localSubnetNames"},
    {"remote_subnet_names", "remoteSubnetNames"},
    {"local_address_space", "localAddressSpace"},
    {"remote_address_space", "remoteAddressSpace"},
    {"local_virtual_network_address_space", "localVirtualNetworkAddressSpace"},
    {"remote_virtual_network_address_space", "remoteVirtualNetworkAddressSpace"},
    {"remote_bgp_communities", "remoteBgpCommunities"},
};

Value armProperties(const Value& peering) { return get(peering, "properties", Value::object()); }
}  // namespace

Value properties(const Value& peering) {
    Value rec = Value::object();
    rec["id"] = azure::id(peering);
    rec["name"] = azure::name(peering);
    for (const auto& [key, armName] : kPeeringFlags) rec[key] = azure::attr(peering, key);
    rec["remote_virtual_network"] = Value{{"id", azure::remoteVirtualNetworkId(peering)}};
    const Value armProps = armProperties(peering);
    for (const auto& [key, armName] : kPeeringSettings) rec[key] = armProps.is_object() ? get(armProps, armName) : Value();
    return rec;
}

Value requestBody(const Value& props) {
    Value body = Value::object();
    if (has(props, "id") && !at(props, "id").is_null()) body["id"] = at(props, "id");
    if (has(props, "name") && !at(props, "name").is_null()) body["name"] = at(props, "name");
    Value p = Value::object();
    for (const auto& [key, armName] : kPeeringFlags) {
        Value flag = get(props, key);
        if (!flag.is_null()) p[armName] = flag;
    }
    p["remoteVirtualNetwork"] = Value{{"id", at(at(props, "remote_virtual_network"), "id")}};
    // A record from before these settings were kept has none: Azure's defaults, as then.
    for (const auto& [key, armName] : kPeeringSettings) {
        Value setting = get(props, key);
        if (!setting.is_null()) p[armName] = setting;
    }
    body["properties"] = p;
    return body;
}

Value localRecord(const std::string& subscriptionId, const std::string& rgName, const std::string& vnetName,
                  const std::string& peeringName, const Value& peeringProperties) {
    Value rec = Value::object();
    rec["localSubscriptionId"] = subscriptionId;
    rec["localRgName"] = rgName;
    rec["localVnetName"] = vnetName;
    rec["localPeeringName"] = peeringName;
    rec["localPeering"] = peeringProperties;
    return rec;
}

std::string peeringId(const std::string& subscriptionId, const std::string& rgName, const std::string& vnetName,
                      const std::string& peeringName) {
    return "/subscriptions/" + subscriptionId + "/resourceGroups/" + rgName +
           "/providers/Microsoft.Network/virtualNetworks/" + vnetName + "/virtualNetworkPeerings/" + peeringName;
}

bool deletePeeringIsNo(const Value& deletePeering) {
    if (deletePeering.is_boolean()) return !deletePeering.get<bool>();
    return deletePeering.is_string() && deletePeering.get<std::string>() == "no";
}

bool leftToItsOwnPath(log::Logger& logger, const Value& listedPeering, const std::optional<std::string>& exclude) {
    const std::string name = azure::name(listedPeering);
    if (exclude && name.rfind(*exclude, 0) == 0) {
        logger.info("  controller created peering " + name + " -- skipped");
        return true;
    }
    if (!res::VWanMgmt::getVHubNameFromPeering(azure::remoteVirtualNetworkId(listedPeering)).empty()) {
        logger.info("  virtual hub connection " + name + " -- skipped");
        return true;
    }
    return false;
}

}  // namespace tq::arm::peering
