// What a forward run removes in another subscription, and in another Azure AD tenant: a Virtual
// WAN hub in a connectivity subscription, and peerings whose far end the revert must be able to
// create again (`peer/action`, the far tenant's token sent as auxiliary).
#include <gtest/gtest.h>

#include "switch_program/SwitchRuns.h"

namespace {

using namespace switchtest;

const char* const kPeerAction = "Microsoft.Network/virtualNetworks/peer/action";

class CrossSubscription : public switchtest::AppliedDemoTest {};

std::string farVnetId() {
    return "/subscriptions/" + e2e::subId(2) + "/resourceGroups/rg-far/providers/Microsoft.Network/virtualNetworks/far-vnet";
}
std::string farHubId() {
    return "/subscriptions/" + e2e::subId(2) + "/resourceGroups/rg-connectivity/providers/Microsoft.Network/virtualHubs/vwan-hub";
}

// A second subscription, in `tenant`, with the given resource groups; the first one in the
// harness principal's tenant.
void addSubscription(Value& estate, const std::string& tenant, const Value& groups) {
    estate["subscriptions"][0]["tenantId"] = "e2e-tenant";
    estate["subscriptions"].push_back(
        Value{{"subscriptionId", e2e::subId(2)}, {"displayName", "Connectivity"}, {"tenantId", tenant}, {"resourceGroups", groups}});
}

Value* vnetIn(Value& estate, const std::string& rg, const std::string& name) {
    for (auto& g : estate["subscriptions"][0]["resourceGroups"])
        if (g["name"] == rg)
            for (auto& r : g["resources"])
                if (r["name"] == name) return &r;
    return nullptr;
}

// The Virtual WAN hub moves to the connectivity subscription; spoke-data's hub peering follows.
void hubInConnectivitySubscription(Value& estate) {
    Value hub;
    for (auto& g : estate["subscriptions"][0]["resourceGroups"]) {
        if (g["name"] != "rg-hub") continue;
        Value kept = Value::array();
        for (auto& r : g["resources"]) {
            if (r["name"] == "vwan-hub") hub = r;
            else kept.push_back(r);
        }
        g["resources"] = kept;
    }
    ASSERT_TRUE(hub.is_object());
    addSubscription(estate, "e2e-tenant",
                    Value::array({Value{{"name", "rg-connectivity"}, {"location", "eastus"}, {"resources", Value::array({hub})}}}));
    for (auto& p : (*vnetIn(estate, switchtest::kRg, "spoke-data"))["properties"]["virtualNetworkPeerings"])
        if (p["name"] == "RemoteVnetToHubPeering")
            p["properties"]["remoteVirtualNetwork"]["id"] = fakecloud::hubManagedVnetId(farHubId());
}

// far-vnet in the second subscription, peered with `spoke`; its end offers its gateway, so a
// forward run takes the peering. With `spokeUsesIt` far-vnet has a VPN gateway and the spoke's
// end uses it.
void farPeering(Value& estate, const std::string& tenant, const std::string& spoke = "spoke-app",
                bool spokeUsesIt = false) {
    Value subnets = Value::array({Value{{"name", "default"}, {"properties", {{"addressPrefix", "10.90.1.0/24"}}}}});
    Value resources = Value::array();
    if (spokeUsesIt) {
        subnets.push_back(Value{{"name", "GatewaySubnet"}, {"properties", {{"addressPrefix", "10.90.255.0/27"}}}});
        resources.push_back(Value{
            {"type", "Microsoft.Network/virtualNetworkGateways"},
            {"name", "far-vpn-gw"},
            {"properties",
             {{"gatewayType", "Vpn"},
              {"vpnType", "RouteBased"},
              {"ipConfigurations",
               Value::array({Value{{"name", "default"},
                                   {"properties", {{"subnet", {{"id", farVnetId() + "/subnets/GatewaySubnet"}}}}}}})}}}});
    }
    Value far{{"type", "Microsoft.Network/virtualNetworks"},
              {"name", "far-vnet"},
              {"properties",
               {{"addressSpace", {{"addressPrefixes", Value::array({"10.90.0.0/16"})}}},
                {"subnets", subnets},
                {"virtualNetworkPeerings",
                 Value::array({Value{{"name", "far-to-" + spoke},
                                     {"properties",
                                      {{"remoteVirtualNetwork", {{"id", SwitchCase::vnetId(spoke)}}},
                                       {"allowVirtualNetworkAccess", true},
                                       {"allowForwardedTraffic", true},
                                       {"allowGatewayTransit", true},
                                       {"useRemoteGateways", false},
                                       {"peeringState", "Connected"}}}}})}}}};
    resources.push_back(far);
    addSubscription(estate, tenant, Value::array({Value{{"name", "rg-far"}, {"location", "eastus"}, {"resources", resources}}}));
    (*vnetIn(estate, switchtest::kRg, spoke))["properties"]["virtualNetworkPeerings"].push_back(
        Value{{"name", spoke + "-to-far"},
              {"properties",
               {{"remoteVirtualNetwork", {{"id", farVnetId()}}},
                {"allowVirtualNetworkAccess", true},
                {"allowForwardedTraffic", false},
                {"allowGatewayTransit", false},
                {"useRemoteGateways", spokeUsesIt},
                {"peeringState", "Connected"}}}});
}

// far-vnet's subscription in its own tenant, signed by one application registered in both.
void farTenantPrincipal(Value& estate) {
    estate["principals"].push_back(Value{{"tenantId", "far-tenant"}, {"clientId", "e2e-app"}, {"secret", e2e::kSecret}});
}
void farTenantCredential(Value& yaml) {
    yaml["azure_cred"]["far"] = Value{{"arm_subscription_id", Value::array({e2e::subId(2)})},
                                      {"arm_application_id", "e2e-app"},
                                      {"arm_directory_id", "far-tenant"},
                                      {"arm_application_secret_env", "E2E_ARM_CLIENT_SECRET"}};
}

Value find(SwitchCase& c, const std::string& id) {
    std::lock_guard guard(c.cloud->mutex());
    const Value* p = c.cloud->estate().find(id);
    return p ? c.cloud->estate().render(*p) : Value();
}

std::string spokeToFar(const std::string& spoke) {
    return SwitchCase::vnetId(spoke) + "/virtualNetworkPeerings/" + spoke + "-to-far";
}
std::string farToSpoke(const std::string& spoke) { return farVnetId() + "/virtualNetworkPeerings/far-to-" + spoke; }
std::string appToFar() { return spokeToFar("spoke-app"); }
std::string farToApp() { return farToSpoke("spoke-app"); }

TEST_F(CrossSubscription, HubConnectionInAConnectivitySubscriptionIsSwitchedAndRestored) {
    SwitchCase c("hub-elsewhere", hubInConnectivitySubscription);
    const std::string connectionId = farHubId() + "/hubVirtualNetworkConnections/conn-data";
    const Value connection0 = find(c, connectionId);
    ASSERT_TRUE(connection0.is_object());

    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    EXPECT_TRUE(find(c, connectionId).is_null());
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    const Value& stored = record["vhc_list"][e2e::subId(1) + ":spoke-data"];
    ASSERT_EQ(stored.size(), 1u) << record.dump(1);
    EXPECT_EQ(stored[0]["subscriptionId"], e2e::subId(2));

    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    const Value connection = find(c, connectionId);
    ASSERT_TRUE(connection.is_object());
    for (const char* key : {"remoteVirtualNetwork", "allowHubToRemoteVnetTransit", "enableInternetSecurity"})
        EXPECT_EQ(connection["properties"][key], connection0["properties"][key]) << key;
}

TEST_F(CrossSubscription, HubPeeringWithoutItsConnectionIsAnError) {
    // The hub is gone from every subscription the YAML reaches; its peering is still listed.
    SwitchCase c("hub-missing", [](Value& estate) {
        hubInConnectivitySubscription(estate);
        estate["subscriptions"][1]["resourceGroups"][0]["resources"] = Value::array();
    });
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.log.find("**Error** virtual hub connection of spoke-data to hub vwan-hub"), std::string::npos) << r.log;
}

TEST_F(CrossSubscription, PeeringWhoseFarEndLacksPeerActionStays) {
    SwitchCase c("peer-action-missing", [](Value& estate) {
        farPeering(estate, "e2e-tenant");
        estate["principals"][0]["permissions"] = Value::array(
            {Value{{"scope", "/subscriptions/" + e2e::subId(1)}, {"actions", Value::array({"*"})}},
             Value{{"scope", "/subscriptions/" + e2e::subId(2)}, {"actions", Value::array({"*"})},
                   {"notActions", Value::array({kPeerAction})}}});
    });
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.log.find("**Error** Cannot delete peering spoke-app-to-far"), std::string::npos) << r.log;
    EXPECT_NE(r.log.find(kPeerAction), std::string::npos) << r.log;
    EXPECT_TRUE(find(c, appToFar()).is_object());
    EXPECT_TRUE(find(c, farToApp()).is_object());
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    for (const auto& pair : record["peerings"][e2e::subId(1) + ":spoke-app"])
        EXPECT_NE(pair["localPeeringName"], "spoke-app-to-far");
}

TEST_F(CrossSubscription, PeeringAcrossTenantsIsSwitchedAndRestoredWithTheAuxiliaryToken) {
    SwitchCase c("other-tenant", [](Value& estate) {
        farPeering(estate, "far-tenant");
        farTenantPrincipal(estate);
    });
    farTenantCredential(c.yaml);
    const Value far0 = find(c, farToApp());
    ASSERT_TRUE(far0.is_object());

    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    EXPECT_TRUE(find(c, appToFar()).is_null());
    EXPECT_TRUE(find(c, farToApp()).is_null());

    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    const Value app = find(c, appToFar()), far = find(c, farToApp());
    ASSERT_TRUE(app.is_object());
    ASSERT_TRUE(far.is_object());
    EXPECT_EQ(app["properties"]["peeringState"], "Connected");
    EXPECT_EQ(far["properties"]["allowGatewayTransit"], far0["properties"]["allowGatewayTransit"]);
    // Both re-creations crossed tenants: the fake refuses those without the auxiliary token.
    size_t puts = 0;
    for (const auto& req : c.cloud->requests())
        if (req.method == "PUT" && req.path.find("spoke-app-to-far") != std::string::npos && req.status < 300) ++puts;
    EXPECT_GE(puts, 1u);
}

// The flags of a peering that a write sets, and its state.
Value peeringFlags(const Value& peering) {
    Value out = Value::object();
    for (const char* key : {"remoteVirtualNetwork", "allowVirtualNetworkAccess", "allowForwardedTraffic",
                            "allowGatewayTransit", "useRemoteGateways", "peeringState"})
        out[key] = peering["properties"].value(key, Value());
    return out;
}

TEST_F(CrossSubscription, RemoteGatewayUseAcrossTenantsIsSwitchedOffAndRestoredWithTheAuxiliaryToken) {
    // Kept peerings only have the flag switched; deleted ones are made again with it off, then switched.
    for (const std::string deletePeering : {"no", "yes"}) {
        SCOPED_TRACE("delete_peering " + deletePeering);
        SwitchCase c("other-tenant-gateway-" + deletePeering, [](Value& estate) {
            farPeering(estate, "far-tenant", "spoke-data", true);
            farTenantPrincipal(estate);
        });
        farTenantCredential(c.yaml);
        c.yaml["switch_traffic"]["delete_peering"] = deletePeering;
        const Value spoke0 = peeringFlags(find(c, spokeToFar("spoke-data")));
        const Value far0 = peeringFlags(find(c, farToSpoke("spoke-data")));
        ASSERT_EQ(spoke0["useRemoteGateways"], true);

        const auto forward = c.run({});
        ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
        if (deletePeering == "no") {
            const Value spoke = peeringFlags(find(c, spokeToFar("spoke-data")));
            EXPECT_EQ(spoke["useRemoteGateways"], false);
            EXPECT_EQ(spoke["peeringState"], "Connected");
            EXPECT_EQ(peeringFlags(find(c, farToSpoke("spoke-data"))), far0);
        } else {
            EXPECT_TRUE(find(c, spokeToFar("spoke-data")).is_null());
            EXPECT_TRUE(find(c, farToSpoke("spoke-data")).is_null());
        }
        // The switch-off linked the spoke's tenant to the far one: the fake refuses that write
        // without the far tenant's token.
        bool switchedOff = false;
        for (const auto& req : c.cloud->requests())
            switchedOff |= req.method == "PUT" && req.path.find("spoke-data-to-far") != std::string::npos &&
                           req.status < 300;
        EXPECT_TRUE(switchedOff);

        const auto revert = c.run({"--revert"});
        EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
        EXPECT_EQ(peeringFlags(find(c, spokeToFar("spoke-data"))), spoke0);
        EXPECT_EQ(peeringFlags(find(c, farToSpoke("spoke-data"))), far0);
    }
}

}  // namespace
