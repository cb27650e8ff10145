// What a forward run removes in another subscription, and in another Azure AD tenant: a Virtual
// WAN hub in a connectivity subscription, and peerings whose far end the revert must be able to
// create again (`peer/action`, the far tenant's token sent as auxiliary). Within one
// subscription, a peering whose change Azure refuses for a missing right is kept.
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

// A connection as Azure keeps it, without what Azure renews on each write.
Value settled(Value connection) {
    if (connection.is_object()) {
        connection.erase("etag");
        connection["properties"].erase("provisioningState");
    }
    return connection;
}

// The hub subscription's principal re-creates the connection in a revert, which needs
// `peer/action` on spoke-data: without it the forward run leaves the connection, and the
// VNet's peerings, in place; with it both runs go through and the revert is exact.
TEST_F(CrossSubscription, HubConnectionIsDeletedOnlyWhenItsSubscriptionsPrincipalMayMakeItAgain) {
    for (const bool granted : {true, false}) {
        SCOPED_TRACE(granted ? "peer/action on spoke-data" : "no peer/action on spoke-data");
        SwitchCase c(std::string("hub-elsewhere-") + (granted ? "granted" : "denied"), [granted](Value& estate) {
            hubInConnectivitySubscription(estate);
            // Everything but peering with the spokes' subscription, except with the VNets named.
            Value grants = Value::array(
                {Value{{"scope", "/subscriptions/" + e2e::subId(1)}, {"actions", Value::array({"*"})},
                       {"notActions", Value::array({kPeerAction})}},
                 Value{{"scope", "/subscriptions/" + e2e::subId(2)}, {"actions", Value::array({"*"})}}});
            std::vector<std::string> peerable = {vnetIdOf("rg-hub", "hub-vnet"), SwitchCase::vnetId("spoke-app")};
            if (granted) peerable.push_back(SwitchCase::vnetId("spoke-data"));
            for (const auto& scope : peerable)
                grants.push_back(Value{{"scope", scope}, {"actions", Value::array({kPeerAction})}});
            estate["principals"][0]["permissions"] = grants;
        });
        // "all": spoke-data's peering to the hub VNet goes too, unless the VNet stays incomplete.
        c.yaml["switch_traffic"]["delete_peering"] = "all";
        const std::string connectionId = farHubId() + "/hubVirtualNetworkConnections/conn-data";
        const std::string dataToHub = SwitchCase::vnetId("spoke-data") + "/virtualNetworkPeerings/spoke-data-to-hub";
        const std::string hubToData = vnetIdOf("rg-hub", "hub-vnet") + "/virtualNetworkPeerings/hub-to-spoke-data";
        const Value connection0 = settled(find(c, connectionId));
        ASSERT_TRUE(connection0.is_object());

        const auto forward = c.run({});
        const Value record = Value::parse(e2e::slurp(c.revertRecord()));
        const std::string key = e2e::subId(1) + ":spoke-data";
        if (granted) {
            ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
            EXPECT_TRUE(find(c, connectionId).is_null());
            EXPECT_TRUE(find(c, dataToHub).is_null());
            EXPECT_EQ(record["vhc_list"][key].size(), 1u) << record.dump(1);
        } else {
            EXPECT_EQ(forward.status, 1) << forward.out << forward.err << forward.log;
            EXPECT_TRUE(contains(forward.log, "**Error** Cannot delete virtual hub connection conn-data in vwan-hub: a revert "
                                              "could not create it again")) << forward.log;
            EXPECT_TRUE(contains(forward.log, kPeerAction)) << forward.log;
            EXPECT_TRUE(contains(forward.log, "**Error** switch-over of spoke-data incomplete")) << forward.log;
            EXPECT_EQ(settled(find(c, connectionId)), connection0);
            EXPECT_TRUE(find(c, dataToHub).is_object());
            EXPECT_TRUE(find(c, hubToData).is_object());
            EXPECT_EQ(record["vhc_list"][key], Value::array()) << record.dump(1);
            EXPECT_FALSE(record["peerings"].contains(key)) << record.dump(1);
        }

        const auto revert = c.run({"--revert"});
        EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
        EXPECT_EQ(settled(find(c, connectionId)), connection0);
        EXPECT_TRUE(find(c, dataToHub).is_object());
        EXPECT_TRUE(find(c, hubToData).is_object());
    }
}

// Changing or creating a peering needs `peer/action` on the far VNet within one subscription
// too: a peering whose remote-gateway switch-off Azure refuses for it could not be made again
// by a revert either. The forward run keeps it, and the VNet's other removals, and ends with
// status 1; the revert gives everything back.
TEST_F(CrossSubscription, APeeringAzureRefusedToChangeForAMissingRightIsKept) {
    // The principal may peer with the spokes, not with the hub VNet: spoke-app's peering, which
    // uses the hub's gateway, can be neither switched off nor made again.
    SwitchCase c("switch-off-refused", [](Value& estate) {
        estate["principals"][0]["permissions"] = Value::array(
            {Value{{"scope", "/subscriptions/" + e2e::subId(1)}, {"actions", Value::array({"*"})},
                   {"notActions", Value::array({kPeerAction})}},
             Value{{"scope", "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + kRg},
                   {"actions", Value::array({kPeerAction})}}});
    });
    const std::string appToHub = SwitchCase::vnetId("spoke-app") + "/virtualNetworkPeerings/spoke-app-to-hub";
    const std::string hubToApp = vnetIdOf("rg-hub", "hub-vnet") + "/virtualNetworkPeerings/hub-to-spoke-app";
    const Value app0 = find(c, appToHub), hub0 = find(c, hubToApp);
    ASSERT_EQ(app0["properties"]["useRemoteGateways"], true);

    const auto forward = c.run({});
    EXPECT_EQ(forward.status, 1) << forward.out << forward.err << forward.log;
    EXPECT_TRUE(contains(forward.log, "LinkedAuthorizationFailed")) << forward.log;
    EXPECT_TRUE(contains(forward.log, "**Error** switch-over of spoke-app incomplete -- Azure refused a change of "
                                      "peering(s) spoke-app-to-hub for a missing right")) << forward.log;
    EXPECT_EQ(find(c, appToHub)["properties"], app0["properties"]);
    EXPECT_EQ(find(c, hubToApp)["properties"], hub0["properties"]);
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    EXPECT_FALSE(record["peerings"].contains(e2e::subId(1) + ":spoke-app")) << record.dump(1);
    // spoke-data's own clean-up went on.
    EXPECT_EQ(record["vhc_list"][e2e::subId(1) + ":spoke-data"].size(), 1u) << record.dump(1);

    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_EQ(find(c, appToHub)["properties"], app0["properties"]);
    EXPECT_EQ(find(c, hubToApp)["properties"], hub0["properties"]);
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
