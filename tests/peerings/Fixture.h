/*
 * Sets up a shared fixture for the peering tests. It describes the estate as one Value tree,
 * starts the fake cloud with it and a principal secret held in an environment variable, and resets
 * the tool's global state. It then maps subscriptions A and B to credentials, and keeps a kSubA
 * client for the tests. Its helpers read peerings straight from the fake's store without a
 * request, and count the write requests the code under test sent. SetUp also clears the record of
 * lock calls, so each test sees only its own.
 */
#pragma once
// Two subscriptions on the fake cloud, peered every way the switch-over meets:
//
// sub A, rg-a: vnet-app peers with vnet-hub (A, remote gateways in use), vnet-dmz (B),
//   vnet-notransit (A, whose end refuses gateway transit), a controller peering, a Virtual WAN
//   hub (hub-1, connection conn-app) and a VNet of a subscription without credential.
// sub B: rg-b0 holds a namesake vnet-dmz listed first; rg-a holds a namesake vnet-app, to
//   which vnet-dmz has a peering listed before its peering back to the real vnet-app.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ArmIds.h"
#include "FakeCloudFixture.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/Peerings.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/TokenCredential.h"
#include "tq/log/Capture.h"

namespace peerings_test {

using tq::Value;

inline constexpr const char* kSubA = "aaaaaaaa-0000-0000-0000-000000000001";
inline constexpr const char* kSubB = "bbbbbbbb-0000-0000-0000-000000000002";
// This subscription is left out of the map that SetUp builds, so a peering into it finds no
// credential.
inline constexpr const char* kSubNoCred = "cccccccc-0000-0000-0000-000000000003";
// The fake cloud is started with this variable name and the secret, and each subscription record
// names the variable under secret_env.
inline constexpr const char* kSecretEnv = "TQ_TEST_PEERINGS_SECRET";
inline constexpr const char* kSecret = "Peer-secret-41d7";

using tqtest::vnetId;
inline std::string hubId() {
    return std::string("/subscriptions/") + kSubA + "/resourceGroups/rg-a/providers/Microsoft.Network/virtualHubs/hub-1";
}

// The flags are taken by value, so the remote id is added to a copy. With the default empty
// object, the peering carries only its remote VNet.
inline Value peeringTo(const std::string& name, const std::string& remoteId, Value flags = Value::object()) {
    flags["remoteVirtualNetwork"] = Value{{"id", remoteId}};
    return Value{{"name", name}, {"properties", flags}};
}

inline Value vnetRes(const std::string& name, const std::string& prefix, Value peerings, bool gatewaySubnet = false) {
    Value subnets = Value::array({Value{{"name", "default"}, {"properties", {{"addressPrefix", prefix}}}}});
    if (gatewaySubnet) subnets.push_back(Value{{"name", "GatewaySubnet"}, {"properties", {{"addressPrefix", "10.0.255.0/27"}}}});
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", name},
                 {"properties",
                  {{"addressSpace", {{"addressPrefixes", Value::array({prefix})}}},
                   {"subnets", subnets},
                   {"virtualNetworkPeerings", peerings}}}};
}

inline Value estate() {
    const std::string app = vnetId(kSubA, "rg-a", "vnet-app");
    const std::string hub = vnetId(kSubA, "rg-a", "vnet-hub");
    const std::string notransit = vnetId(kSubA, "rg-a", "vnet-notransit");
    const std::string dmz = vnetId(kSubB, "rg-b", "vnet-dmz");
    const std::string fakeApp = vnetId(kSubB, "rg-a", "vnet-app");
    const Value on = true, off = false;
    // The order of this list is the order in which deletion walks and logs the peerings. The first
    // name carries the "nb-peer-" prefix that the delete tests pass as the controller prefix.
    Value appPeerings = Value::array({
        peeringTo("nb-peer-transit", vnetId(kSubA, "rg-a", "vnet-transit")),
        peeringTo("app-to-hub", hub, {{"allowVirtualNetworkAccess", true}, {"allowForwardedTraffic", true},
                                      {"allowGatewayTransit", false}, {"useRemoteGateways", true}}),
        peeringTo("RemoteVnetToHubPeering", fakecloud::hubManagedVnetId(hubId()),
                  {{"allowVirtualNetworkAccess", true}, {"peeringState", "Connected"}}),
        peeringTo("app-to-dmz", dmz, {{"allowVirtualNetworkAccess", true}}),
        peeringTo("app-to-notransit", notransit, {{"allowVirtualNetworkAccess", true}}),
        peeringTo("app-to-far", vnetId(kSubNoCred, "rg-c", "vnet-far")),
    });
    // The gateway's IP configuration sits in vnet-hub's GatewaySubnet, which attaches a VPN
    // gateway to the hub VNet that vnet-app's app-to-hub uses through useRemoteGateways.
    Value gateway = {{"type", "Microsoft.Network/virtualNetworkGateways"},
                     {"name", "vng-hub"},
                     {"properties",
                      {{"gatewayType", "Vpn"},
                       {"ipConfigurations",
                        Value::array({Value{{"name", "ipc"}, {"properties", {{"subnet", {{"id", hub + "/subnets/GatewaySubnet"}}}}}}})}}}};
    // The connection conn-app points at vnet-app and matches the RemoteVnetToHubPeering entry
    // above, which peers with the hub's managed VNet.
    Value hubRes = {{"type", "Microsoft.Network/virtualHubs"},
                    {"name", "hub-1"},
                    {"properties", {{"addressPrefix", "10.100.0.0/24"}}},
                    {"hubVirtualNetworkConnections",
                     Value::array({Value{{"name", "conn-app"},
                                         {"properties",
                                          {{"remoteVirtualNetwork", {{"id", app}}},
                                           {"allowHubToRemoteVnetTransit", true},
                                           {"enableInternetSecurity", true}}}}})}};
    Value rgA = Value::array({
        vnetRes("vnet-app", "10.1.0.0/16", appPeerings),
        vnetRes("vnet-hub", "10.0.0.0/16",
                Value::array({peeringTo("hub-to-app", app, {{"allowGatewayTransit", true}, {"allowForwardedTraffic", true}})}),
                true),
        gateway,
        vnetRes("vnet-notransit", "10.3.0.0/16",
                Value::array({peeringTo("nt-to-app", app, {{"allowGatewayTransit", false}})})),
        hubRes,
    });
    // This namesake has a different prefix and no peerings, and its group comes first. A lookup of
    // vnet-dmz by name alone in subscription B meets it before the real one.
    Value rgB0 = Value::array({vnetRes("vnet-dmz", "10.9.0.0/16", Value::array())});
    // dmz-to-impostor is listed before dmz-to-app. It points at subscription B's vnet-app, whose
    // resource group and name match the real far end, so only the subscription tells them apart.
    Value rgB = Value::array({vnetRes(
        "vnet-dmz", "10.2.0.0/16",
        Value::array({peeringTo("dmz-to-impostor", fakeApp, {{"allowGatewayTransit", true}}),
                      peeringTo("dmz-to-app", app, {{"allowGatewayTransit", true}, {"useRemoteGateways", false}})}))});
    Value rgBa = Value::array({vnetRes("vnet-app", "10.8.0.0/16",
                                       Value::array({peeringTo("impostor-to-dmz", dmz)}))});
    // Every resource group is placed in eastus.
    auto group = [](const std::string& name, const Value& resources) {
        return Value{{"name", name}, {"location", "eastus"}, {"resources", resources}};
    };
    // One principal serves both subscriptions in tenant t-1. Its secret is the value the fake
    // cloud is started with.
    return Value{{"principals", Value::array({Value{{"tenantId", "t-1"}, {"clientId", "app-1"}, {"secret", kSecret}}})},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", kSubA}, {"tenantId", "t-1"}, {"resourceGroups", Value::array({group("rg-a", rgA)})}},
                                Value{{"subscriptionId", kSubB},
                                      {"tenantId", "t-1"},
                                      {"resourceGroups",
                                       Value::array({group("rg-b0", rgB0), group("rg-b", rgB), group("rg-a", rgBa)})}}})}};
}

// One deleteVnetLock call as the peering deletion made it.
struct LockCall {
    std::string subscriptionId;
    Value vnet;
    // The indent argument the deletion passed, so tests can check log nesting.
    int indent;
};
// The calls are kept in the order they were made.
std::vector<LockCall>& lockCalls();

class PeeringsTest : public tqtest::FakeCloudFixture {
protected:
    // The order of steps matters: the fake must run before any credential is made, and
    // setSubscriptionMap must come before the client. cred() asks YamlContext for kSubA's
    // credential, which needs that map.
    void SetUp() override {
        startFakeCloud(estate(), kSecretEnv, kSecret);
        tq::arm::res::YamlContext::resetForTests();
        tq::arm::res::Globals::resetForTests();
        tq::arm::SwitchTraffic::resetForTests();
        tq::arm::peering::resetPendingForTests();
        lockCalls().clear();
        Value record = {{"secret_env", kSecretEnv}, {"app_id", "app-1"}, {"dir_id", "t-1"}};
        Value map = Value::object();
        // Both subscriptions share one record and differ only in sub_id.
        for (const char* sub : {kSubA, kSubB}) {
            map[sub] = record;
            map[sub]["sub_id"] = sub;
        }
        tq::arm::res::YamlContext::setSubscriptionMap(map);
        client = std::make_unique<tq::azure::NetworkManagementClient>(cred(kSubA)->getCSC(), kSubA);
    }
    // The pending peering state is cleared before the globals, and the fake cloud is stopped last.
    void TearDown() override {
        tq::arm::peering::resetPendingForTests();
        tq::arm::res::Globals::resetForTests();
        tq::arm::SwitchTraffic::resetForTests();
        stopFakeCloud();
    }
    static std::shared_ptr<tq::arm::res::AzureCredential> cred(const std::string& sub) {
        return tq::arm::res::YamlContext::generateAzureCredential(sub);
    }
    // Builds a new client for each call, with that subscription's credential.
    tq::azure::NetworkManagementClient clientOf(const std::string& sub) {
        return tq::azure::NetworkManagementClient(cred(sub)->getCSC(), sub);
    }
    Value vnet(const std::string& sub, const std::string& rg, const std::string& name) {
        return clientOf(sub).virtual_networks().get(rg, name);
    }
    // The peering as the fake holds it now, or null.
    Value peeringNow(const std::string& sub, const std::string& rg, const std::string& vnetName, const std::string& name) {
        // Reads the fake's estate directly under its mutex. The check sends no request, so it
        // neither shows in writes() nor meets injected faults.
        std::lock_guard g(cloud->mutex());
        const Value* p = cloud->estate().find(tq::arm::peering::peeringId(sub, rg, vnetName, name));
        return p ? *p : Value();
    }
    std::string stateOf(const std::string& sub, const std::string& rg, const std::string& vnetName, const std::string& name) {
        Value p = peeringNow(sub, rg, vnetName, name);
        // Gives "(absent)" for a deleted peering. Otherwise it reads the attribute peering_state
        // through tq::azure::attr.
        return p.is_null() ? "(absent)" : tq::azure::attr(p, "peering_state").get<std::string>();
    }
    // Requests that change something (the sign-in's token POST aside).
    size_t writes() const {
        // Counts every request other than GET whose path has no "/oauth2/". Example: one token
        // POST plus two peering DELETEs gives 2.
        size_t n = 0;
        for (const auto& r : cloud->requests())
            if (r.method != "GET" && r.path.find("/oauth2/") == std::string::npos) ++n;
        return n;
    }
    // delete_peering is passed through as given, text or boolean, so tests can try each form the
    // option may take.
    static Value yamlCtx(const Value& deletePeering, bool deleteVnetLock = false) {
        return Value{{"delete_peering", deletePeering}, {"delete_vnet_lock", deleteVnetLock}};
    }

    std::unique_ptr<tq::azure::NetworkManagementClient> client;
};

}  // namespace peerings_test
