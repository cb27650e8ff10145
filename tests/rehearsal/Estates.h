/*
 * Builds, as tq::Value JSON, the fake-cloud estate files and the switch-over YAML that the
 * rehearsals use. Small constructors each return one resource or sub-object, and group wraps a
 * list of them in a resource group. sub1Groups and sub2Groups put together each subscription's
 * groups. wideEstate and oneSubscriptionEstate add the principals and the controller section to
 * make a whole estate file. yamlFor and its callers build the matching YAML from e2e account and
 * VNet entries.
 */
#pragma once
// The estates the rehearsals migrate, and their YAML.
//
// Wide (two subscriptions, two accounts):
//   sub 1, rg-hub:     hub-vpn (VPN gateway, gateway transit), hub-er (ExpressRoute gateway,
//                      gateway transit), hub-plain (no gateway)
//   sub 1, rg-spokes:  rt-shared (on subnets of spoke-app, spoke-data and spoke-vpn), rt-web,
//                      rt-data; spoke-app (remote gateways of hub-vpn, a CanNotDelete lock),
//                      spoke-data (remote gateways of hub-er, and a peering to hub-plain),
//                      spoke-vpn (a VPN gateway of its own, peered with hub-plain)
//   sub 1, rg-transit: the transit gateway's VNet
//   sub 2, rg-two:     rt-two (shared by two subnets), spoke-two (a Virtual WAN hub
//                      connection to vhub-two, and a peering to hub-plain of sub 1), vhub-two
// Small (one subscription): spoke-app and spoke-data as above, with a Virtual WAN hub
// connection from spoke-data instead of its peering to hub-plain, a subnet-level peering
// between spoke-app and hub-plain, and in rg-hub a table named rt-web as spoke-app's (on
// hub-plain's subnet), for the loops over every write; its YAML spells the subscription id
// in upper case.
#include <cctype>
#include <string>

#include "ArmIds.h"
#include "Rehearsal.h"
#include "discovery/Harness.h"
#include "fakecloud/Peerings.h"

namespace rehearsal {

using tqtest::vnetId;

// The route table is referenced by its name alone, not by a full id. With the default empty table
// the subnet gets no routeTable key at all.
inline Value subnet(const std::string& name, const std::string& prefix, const std::string& table = "") {
    Value s = {{"name", name}, {"properties", {{"addressPrefix", prefix}}}};
    if (!table.empty()) s["properties"]["routeTable"] = Value{{"name", table}};
    return s;
}

// Every peering built here allows VNet access and forwarded traffic, and is already Connected and
// FullyInSync. Only the two gateway flags vary. allowTransit goes on the side that owns the
// gateway and useRemote on the spoke that uses it. For example, hub-vpn's vpn-to-app is (true,
// false) and spoke-app's app-to-vpn is (false, true).
inline Value peering(const std::string& name, const std::string& remoteId, bool allowTransit, bool useRemote) {
    return Value{{"name", name},
                 {"properties",
                  {{"remoteVirtualNetwork", {{"id", remoteId}}},
                   {"allowVirtualNetworkAccess", true},
                   {"allowForwardedTraffic", true},
                   {"allowGatewayTransit", allowTransit},
                   {"useRemoteGateways", useRemote},
                   {"peeringState", "Connected"},
                   {"peeringSyncLevel", "FullyInSync"}}}};
}

// A peering that joins only some subnets of both VNets.
inline Value subnetPeering(const std::string& name, const std::string& remoteId, bool allowTransit,
                           const Value& localSubnets, const Value& remoteSubnets) {
    // Starts from a full peering with useRemoteGateways forced off. Setting peerCompleteVnets to
    // false then limits it to the two subnet lists. One side's local list is the other side's
    // remote list, as plain-to-app and app-to-plain show.
    Value p = peering(name, remoteId, allowTransit, false);
    p["properties"]["peerCompleteVnets"] = false;
    p["properties"]["localSubnetNames"] = localSubnets;
    p["properties"]["remoteSubnetNames"] = remoteSubnets;
    return p;
}

// prefixes, subnets and peerings are placed as given, so each should be a JSON array. Pass
// Value::array() for none, as transitGroup does for peerings.
inline Value vnet(const std::string& name, const Value& prefixes, const Value& subnets, const Value& peerings) {
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", name},
                 {"properties", {{"addressSpace", {{"addressPrefixes", prefixes}}}, {"subnets", subnets},
                                 {"virtualNetworkPeerings", peerings}}}};
}

// The IP configuration points at the GatewaySubnet of the VNet whose full id is passed, so that
// VNet declares a subnet of that name (hub-vpn, hub-er and spoke-vpn do). Only the type Vpn gets
// vpnType RouteBased; an ExpressRoute gateway carries no vpnType.
inline Value gateway(const std::string& name, const std::string& type, const std::string& vnetIdText) {
    Value props = {{"gatewayType", type},
                   {"ipConfigurations",
                    Value::array({Value{{"name", "default"},
                                        {"properties", {{"subnet", {{"id", vnetIdText + "/subnets/GatewaySubnet"}}}}}}})}};
    if (type == "Vpn") props["vpnType"] = "RouteBased";
    return Value{{"type", "Microsoft.Network/virtualNetworkGateways"}, {"name", name}, {"properties", props}};
}

// disablePropagation becomes disableBgpRoutePropagation. Among the tables built here, only rt-web
// in rg-spokes sets it to true.
inline Value routeTable(const std::string& name, bool disablePropagation, const Value& routes) {
    return Value{{"type", "Microsoft.Network/routeTables"},
                 {"name", name},
                 {"properties", {{"disableBgpRoutePropagation", disablePropagation}, {"routes", routes}}}};
}

// nextHopIpAddress is written only when ip is non-empty. The VirtualAppliance routes pass one; the
// VirtualNetworkGateway and None routes pass none.
inline Value route(const std::string& name, const std::string& prefix, const std::string& hop, const std::string& ip = "") {
    Value r = {{"name", name}, {"properties", {{"addressPrefix", prefix}, {"nextHopType", hop}}}};
    if (!ip.empty()) r["properties"]["nextHopIpAddress"] = ip;
    return r;
}

// Every group is placed in kLocation, the same region that transitName() is derived from.
inline Value group(const std::string& name, const Value& resources) {
    return Value{{"name", name}, {"location", kLocation}, {"resources", resources}};
}

// Builds the full virtual hub id by plain concatenation, keeping the case of sub, rg and hub as
// given.
inline std::string hubIdOf(const std::string& sub, const std::string& rg, const std::string& hub) {
    return "/subscriptions/" + sub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualHubs/" + hub;
}

// The hub carries exactly one connection, to remoteVnet, with hub transit, gateway use and
// internet security all on. hubVirtualNetworkConnections sits at the resource's top level, beside
// properties rather than inside it. The connected VNet also needs hubPeering of this hub's id
// among its own peerings, as spoke-data (small estate) and spoke-two have.
inline Value vhub(const std::string& name, const std::string& prefix, const std::string& connection,
                  const std::string& remoteVnet) {
    return Value{{"type", "Microsoft.Network/virtualHubs"},
                 {"name", name},
                 {"properties", {{"addressPrefix", prefix}}},
                 {"hubVirtualNetworkConnections",
                  Value::array({Value{{"name", connection},
                                      {"properties",
                                       {{"remoteVirtualNetwork", {{"id", remoteVnet}}},
                                        {"allowHubToRemoteVnetTransit", true},
                                        {"allowRemoteVnetToUseHubVnetGateways", true},
                                        {"enableInternetSecurity", true}}}}})}};
}

// The peering Azure gives a VNet connected to a virtual hub: to the hub's managed VNet.
inline Value hubPeering(const std::string& vhubId) {
    // The remote side is the managed VNet that fakecloud::hubManagedVnetId derives from vhubId.
    // vhubId therefore has to equal the id of the vhub resource, e.g. hubIdOf(s1, "rg-hub",
    // "vhub-one") for vhub-one in rg-hub. Unlike peering, forwarded traffic is off and no sync
    // level is set.
    return Value{{"name", "RemoteVnetToHubPeering"},
                 {"properties",
                  {{"remoteVirtualNetwork", {{"id", fakecloud::hubManagedVnetId(vhubId)}}},
                   {"allowVirtualNetworkAccess", true},
                   {"allowForwardedTraffic", false},
                   {"allowGatewayTransit", false},
                   {"useRemoteGateways", false},
                   {"peeringState", "Connected"}}}};
}

// Only the accounts vary. Both transit gateways sit in account acct-one, in rg-transit's VNets
// named as vnet:group, and one transit peering joins them. Both estates pass acct-one and build
// rg-transit through transitGroup.
inline Value controllerSection(const Value& accounts) {
    const std::string sub1 = e2e::subId(1);
    return Value{{"username", kCtrlUser},
                 {"password", kCtrlPassword},
                 {"accounts", accounts},
                 {"gateways",
                  Value::array({Value{{"gw_name", transitName()}, {"gw_type", "transit"}, {"vpc_id", "transit-vnet:rg-transit"},
                                      {"account_name", "acct-one"}, {"vpc_region", kLocation}},
                                Value{{"gw_name", peerTransitName()}, {"gw_type", "transit"},
                                      {"vpc_id", "transit-peer-vnet:rg-transit"}, {"account_name", "acct-one"},
                                      {"vpc_region", kLocation}}})},
                 {"transit_peerings", Value::array({Value{{"transit_gw1", transitName()}, {"transit_gw2", peerTransitName()}}})}};
}

// Ties the account name to e2e::subId(n) as that function spells it. The YAML may spell the same
// id in another case (see upperSubId).
inline Value account(int n, const std::string& name) {
    return Value{{"account_name", name}, {"arm_subscription_id", e2e::subId(n)}};
}

// rg-transit: the transit gateway's VNet at 10.<octet>.0.0/23 and its peer's at the next /16.
inline Value transitGroup(int octet) {
    auto transitVnet = [](const std::string& name, int n) {
        const std::string net = "10." + std::to_string(n) + ".0.0";
        return vnet(name, Value::array({net + "/23"}), Value::array({subnet("gw", net + "/26")}), Value::array());
    };
    return group("rg-transit", Value::array({transitVnet("transit-vnet", octet), transitVnet("transit-peer-vnet", octet + 1)}));
}

// Subscription 1: the hub VNets, the transit VNets, the shared tables and the spokes (the
// small estate: spoke-app and spoke-data only, spoke-data's second link a hub connection).
inline Value sub1Groups(bool small) {
    const std::string s1 = e2e::subId(1);
    const std::string hubVpn = vnetId(s1, "rg-hub", "hub-vpn"), hubEr = vnetId(s1, "rg-hub", "hub-er"),
                      hubPlain = vnetId(s1, "rg-hub", "hub-plain");
    const std::string app = vnetId(s1, "rg-spokes", "spoke-app"), data = vnetId(s1, "rg-spokes", "spoke-data"),
                      vpn = vnetId(s1, "rg-spokes", "spoke-vpn"), two = vnetId(e2e::subId(2), "rg-two", "spoke-two");
    // Only the small estate builds vhub-one. Its id is computed here so that spoke-data's hub
    // peering can name it.
    const std::string vhubId = hubIdOf(s1, "rg-hub", "vhub-one");

    // In the wide estate, hub-plain has full peerings to spoke-data, spoke-vpn and spoke-two in
    // subscription 2, each answered by a peering back from that spoke. In the small estate it has
    // a single subnet-level peering to spoke-app.
    Value hubPlainPeerings = Value::array();
    if (small) {
        hubPlainPeerings.push_back(subnetPeering("plain-to-app", app, true, Value::array({"shared-services"}),
                                                 Value::array({"web", "app-1"})));
    } else {
        hubPlainPeerings.push_back(peering("plain-to-data", data, false, false));
        hubPlainPeerings.push_back(peering("plain-to-vpn", vpn, false, false));
        hubPlainPeerings.push_back(peering("plain-to-two", two, false, false));
    }
    // hub-vpn and hub-er each allow gateway transit to one spoke (spoke-app and spoke-data
    // respectively). Each is followed by a gateway resource bound to its GatewaySubnet.
    Value hubs = Value::array({
        vnet("hub-vpn", Value::array({"10.0.0.0/16"}),
             Value::array({subnet("GatewaySubnet", "10.0.255.0/27"), subnet("firewall", "10.0.1.0/24")}),
             Value::array({peering("vpn-to-app", app, true, false)})),
        gateway("hub-vpn-gw", "Vpn", hubVpn),
        vnet("hub-er", Value::array({"10.1.0.0/16"}), Value::array({subnet("GatewaySubnet", "10.1.255.0/27")}),
             Value::array({peering("er-to-data", data, true, false)})),
        gateway("hub-er-gw", "ExpressRoute", hubEr),
        vnet("hub-plain", Value::array({"10.2.0.0/16"}),
             Value::array({subnet("shared-services", "10.2.1.0/24", small ? "rt-web" : "")}), hubPlainPeerings),
    });
    // Both additions go after the three hub VNets. This rt-web has propagation on and a single
    // gateway route, unlike rg-spokes' rt-web.
    if (small) {
        hubs.push_back(vhub("vhub-one", "10.200.0.0/24", "conn-data", data));
        hubs.push_back(routeTable("rt-web", false, Value::array({route("to-onprem", "192.168.0.0/16", "VirtualNetworkGateway")})));
    }

    // spoke-data always uses hub-er's gateway (useRemote true). Its second link is vhub-one's
    // managed peering in the small estate, or a peering to hub-plain in the wide one.
    Value dataPeerings = Value::array({peering("data-to-er", hubEr, false, true)});
    if (small)
        dataPeerings.push_back(hubPeering(vhubId));
    else
        dataPeerings.push_back(peering("data-to-plain", hubPlain, false, false));

    Value appVnet = vnet("spoke-app", Value::array({"10.10.0.0/16", "10.11.0.0/24"}),
                         Value::array({subnet("web", "10.10.1.0/24", "rt-web"), subnet("app-1", "10.10.2.0/24", "rt-shared"),
                                       subnet("app-2", "10.10.3.0/24", "rt-shared"), subnet("batch", "10.10.5.0/24")}),
                         small ? Value::array({peering("app-to-vpn", hubVpn, false, true),
                                               subnetPeering("app-to-plain", hubPlain, false, Value::array({"web", "app-1"}),
                                                             Value::array({"shared-services"}))})
                               : Value::array({peering("app-to-vpn", hubVpn, false, true)}));
    // The lock is kept as a locks array at the VNet resource's top level, beside properties, not
    // as a resource of its own.
    appVnet["locks"] = Value::array({Value{{"name", "no-delete"}, {"level", "CanNotDelete"}, {"notes", "change board"}}});
    // rt-shared is used by app-1, app-2, data-2 and, in the wide estate only, spoke-vpn's branch
    // subnet. rt-data is used only by data-1.
    Value spokes = Value::array({
        routeTable("rt-shared", false,
                   Value::array({route("default-to-fw", "0.0.0.0/0", "VirtualAppliance", "10.0.1.4"),
                                 route("onprem", "192.168.0.0/16", "VirtualNetworkGateway")})),
        routeTable("rt-web", true, Value::array({route("to-fw", "10.30.0.0/16", "VirtualAppliance", "10.0.1.4")})),
        routeTable("rt-data", false, Value::array({route("blackhole", "10.99.0.0/16", "None")})),
        appVnet,
        vnet("spoke-data", Value::array({"10.20.0.0/16"}),
             Value::array({subnet("data-1", "10.20.1.0/24", "rt-data"), subnet("data-2", "10.20.2.0/24", "rt-shared")}),
             dataPeerings),
    });
    // spoke-vpn has its own GatewaySubnet and VPN gateway. Its only peering is to hub-plain, with
    // both gateway flags off.
    if (!small) {
        spokes.push_back(vnet("spoke-vpn", Value::array({"10.40.0.0/16"}),
                              Value::array({subnet("GatewaySubnet", "10.40.255.0/27"),
                                            subnet("branch", "10.40.1.0/24", "rt-shared")}),
                              Value::array({peering("vpn-spoke-to-plain", hubPlain, false, false)})));
        spokes.push_back(gateway("spoke-vpn-gw", "Vpn", vpn));
    }
    return Value::array({group("rg-hub", hubs), group("rg-spokes", spokes), transitGroup(100)});
}

inline Value sub2Groups() {
    const std::string s2 = e2e::subId(2);
    const std::string two = vnetId(s2, "rg-two", "spoke-two");
    const std::string vhubId = hubIdOf(s2, "rg-two", "vhub-two");
    Value spoke = vnet("spoke-two", Value::array({"10.50.0.0/16"}),
                       Value::array({subnet("front", "10.50.1.0/24", "rt-two"), subnet("back", "10.50.2.0/24", "rt-two"),
                                     subnet("mgmt", "10.50.3.0/24")}),
                       Value::array({peering("two-to-plain", vnetId(e2e::subId(1), "rg-hub", "hub-plain"), false, false),
                                     hubPeering(vhubId)}));
    return Value::array({group(
        "rg-two", Value::array({routeTable("rt-two", false, Value::array({route("to-nva", "0.0.0.0/0", "VirtualAppliance", "10.50.3.4")})),
                                spoke, vhub("vhub-two", "10.201.0.0/24", "conn-two", two)}))});
}

// The single principal's secret is e2e::kSecret, the same value switchTraffic passes to the
// program in E2E_ARM_CLIENT_SECRET.
inline Value principals() {
    return Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", e2e::kSecret}}});
}

// Both subscriptions use the tenant of the single principal. The controller gets both accounts:
// acct-one for subscription 1 and acct-two for subscription 2.
inline Value wideEstate() {
    return Value{{"principals", principals()},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", e2e::subId(1)}, {"displayName", "One"}, {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", sub1Groups(false)}},
                                Value{{"subscriptionId", e2e::subId(2)}, {"displayName", "Two"}, {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", sub2Groups()}}})},
                 {"controller", controllerSection(Value::array({account(1, "acct-one"), account(2, "acct-two")}))}};
}

// Subscription 1 alone, with these resource groups, and its account acct-one.
inline Value oneSubscriptionEstate(const Value& groups) {
    // Whatever groups are passed, the controller section still declares the transit gateways in
    // rg-transit's VNets.
    return Value{{"principals", principals()},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", e2e::subId(1)}, {"displayName", "One"}, {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", groups}}})},
                 {"controller", controllerSection(Value::array({account(1, "acct-one")}))}};
}

inline Value smallEstate() { return oneSubscriptionEstate(sub1Groups(true)); }

// The YAML both programs read: shared-table replication on, locks deleted, propagation managed.
inline Value yamlFor(const Value& accounts) {
    // Starts from e2e::baseYaml, then assigns the prestage and switch_traffic sections whole, so
    // any keys baseYaml put under them are replaced.
    Value yaml = e2e::baseYaml(accounts, 1);
    yaml["prestage"] = Value{{"default_route_table", nullptr}};
    // transit_peerings is an object mapping the transit gateway's name to its peer's name, the
    // same pair that controllerSection joins.
    yaml["switch_traffic"] = Value{{"manage_propagate_gateway_routes", true},
                                   {"delete_vnet_lock", true},
                                   {"delete_peering", "yes"},
                                   {"manage_terraform_import", false},
                                   {"transit_peerings", Value{{transitName(), peerTransitName()}}}};
    return yaml;
}

inline Value wideYaml() {
    Value one = e2e::accountEntry(e2e::subId(1), "acct-one",
                                  Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24"),
                                                e2e::vnetEntry("spoke-data", "10.20.255.0/24"),
                                                e2e::vnetEntry("spoke-vpn", "10.40.254.0/24")}));
    one["spoke_ha"] = true;
    one["vwan"] = nullptr;
    Value two = e2e::accountEntry(e2e::subId(2), "acct-two", Value::array({e2e::vnetEntry("spoke-two", "10.50.255.0/24")}));
    two["vwan"] = nullptr;
    return yamlFor(Value::array({one, two}));
}

// The subscription id as an operator may copy it: upper-case. Azure ids compare
// case-insensitively, and the estate keeps the lower-case spelling.
inline std::string upperSubId(int n) {
    // Converts byte by byte. The cast to unsigned char keeps std::toupper defined for bytes above
    // 127. Letters a-f come back as A-F, while digits and hyphens stay unchanged.
    std::string s = e2e::subId(n);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The YAML of account acct-one alone, for these VNets, without Virtual WAN.
inline Value oneAccountYaml(const std::string& sub, const Value& vnets) {
    // sub is written into the account entry as given. Passing upperSubId(1) therefore makes the
    // YAML's id differ only in case from the estate's.
    Value one = e2e::accountEntry(sub, "acct-one", vnets);
    one["vwan"] = nullptr;
    return yamlFor(Value::array({one}));
}

// Lists the same two spokes with the same prefixes as wideYaml's acct-one, but with the upper-case
// id and without spoke_ha.
inline Value smallYaml() {
    return oneAccountYaml(upperSubId(1), Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24"),
                                                       e2e::vnetEntry("spoke-data", "10.20.255.0/24")}));
}

}  // namespace rehearsal
