#pragma once
// A dual-stack estate: VNets whose address space and subnets hold an IPv4 and an IPv6 prefix,
// and route tables with IPv6 routes, migrated with the real programs against the fake cloud.
//
//   sub 1, rg-ds:      rt-ds (IPv4 and IPv6 routes, on the dual-stack subnets web and app),
//                      rt-v4 (on the IPv4-only subnet batch), spoke-ds (10.60.0.0/16 and
//                      fd00:db8:60::/48; subnet plain on no table), hub-ds (dual-stack, peered
//                      with spoke-ds), spoke-ds2 (10.70.0.0/16 and fd00:db8:70::/48, its dual-stack
//                      subnet on no table)
//   sub 1, rg-transit: the transit gateways' VNets
#include <filesystem>
#include <string>

#include "rehearsal/Estates.h"

namespace dualstack {

using tq::Value;
namespace fs = std::filesystem;

// A subnet with every prefix in addressPrefixes, as Azure returns a dual-stack subnet.
inline Value dualSubnet(const std::string& name, const Value& prefixes, const std::string& table = "") {
    Value s = {{"name", name}, {"properties", {{"addressPrefixes", prefixes}}}};
    if (!table.empty()) s["properties"]["routeTable"] = Value{{"name", table}};
    return s;
}

inline std::string spokeId() { return rehearsal::vnetId(e2e::subId(1), "rg-ds", "spoke-ds"); }

inline Value dualStackEstate() {
    using namespace rehearsal;
    const std::string s1 = e2e::subId(1);
    const std::string hub = vnetId(s1, "rg-ds", "hub-ds");
    Value spoke = vnet("spoke-ds", Value::array({"10.60.0.0/16", "fd00:db8:60::/48"}),
                       Value::array({dualSubnet("web", Value::array({"10.60.1.0/24", "fd00:db8:60:1::/64"}), "rt-ds"),
                                     dualSubnet("app", Value::array({"10.60.2.0/24", "fd00:db8:60:2::/64"}), "rt-ds"),
                                     subnet("batch", "10.60.3.0/24", "rt-v4"),
                                     dualSubnet("plain", Value::array({"10.60.4.0/24", "fd00:db8:60:4::/64"}))}),
                       Value::array({peering("ds-to-hub", hub, false, false)}));
    Value hubVnet = vnet("hub-ds", Value::array({"10.3.0.0/16", "fd00:db8:3::/48"}),
                         Value::array({dualSubnet("nva", Value::array({"10.3.1.0/24", "fd00:db8:3:1::/64"}))}),
                         Value::array({peering("hub-to-ds", spokeId(), false, false)}));
    Value tables = Value::array({
        routeTable("rt-ds", false,
                   Value::array({route("default-v4", "0.0.0.0/0", "VirtualAppliance", "10.3.1.4"),
                                 route("default-v6", "::/0", "VirtualAppliance", "fd00:db8:3:1::4"),
                                 route("onprem-v6", "fd00:1234::/48", "VirtualNetworkGateway"),
                                 route("drop-v6", "fd00:dead:beef::/64", "None"),
                                 route("partner-v4", "172.20.0.0/16", "VirtualAppliance", "10.3.1.4")})),
        routeTable("rt-v4", true, Value::array({route("to-fw", "10.30.0.0/16", "VirtualAppliance", "10.3.1.4")})),
    });
    Value ds = tables;
    ds.push_back(spoke);
    ds.push_back(hubVnet);
    ds.push_back(vnet("spoke-ds2", Value::array({"fd00:db8:70::/48", "10.70.0.0/16"}),
                      Value::array({dualSubnet("db", Value::array({"fd00:db8:70:1::/64", "10.70.1.0/24"}))}), Value::array()));
    Value transit = Value::array({
        vnet("transit-vnet", Value::array({"10.100.0.0/23"}), Value::array({subnet("gw", "10.100.0.0/26")}), Value::array()),
        vnet("transit-peer-vnet", Value::array({"10.101.0.0/23"}), Value::array({subnet("gw", "10.101.0.0/26")}),
             Value::array()),
    });
    return Value{{"principals", principals()},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", s1}, {"displayName", "One"}, {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", Value::array({group("rg-ds", ds), group("rg-transit", transit)})}}})},
                 {"controller", controllerSection(Value::array({account(1, "acct-one")}))}};
}

inline Value dualStackYaml() {
    Value one = e2e::accountEntry(e2e::subId(1), "acct-one",
                                  Value::array({e2e::vnetEntry("spoke-ds", "10.60.255.0/24"), e2e::vnetEntry("spoke-ds2", "10.70.255.0/24")}));
    one["spoke_ha"] = true;
    one["vwan"] = nullptr;
    return rehearsal::yamlFor(Value::array({one}));
}

}  // namespace dualstack
