// The fake cloud keeps peerings the way Azure does.
#include "Fixture.h"

namespace peerings_test {
namespace {

class FakePeerings : public PeeringsTest {
protected:
    // The error code Azure gives to a peering write, or "" when it is accepted.
    std::string put(const std::string& sub, const std::string& rg, const std::string& vnetName, const std::string& name,
                    const std::string& remoteId, Value flags = Value::object()) {
        flags["remoteVirtualNetwork"] = Value{{"id", remoteId}};
        try {
            clientOf(sub).virtual_network_peerings().begin_create_or_update(rg, vnetName, name, Value{{"properties", flags}}).result();
            return "";
        } catch (const tq::AzureError& e) {
            return e.code;
        }
    }
    void del(const std::string& sub, const std::string& rg, const std::string& vnetName, const std::string& name) {
        clientOf(sub).virtual_network_peerings().begin_delete(rg, vnetName, name).result();
    }
};

TEST_F(FakePeerings, RemoteGatewaysOnlyWhereTheFarEndOffersThem) {
    struct Case {
        std::string peering, remote;
        std::string code;
    };
    const Value use = {{"useRemoteGateways", true}};
    for (const Case& c : std::vector<Case>{
             {"app-to-hub", vnetId(kSubA, "rg-a", "vnet-hub"), ""},
             {"app-to-notransit", vnetId(kSubA, "rg-a", "vnet-notransit"), "RemotePeeringDoesNotAllowGatewayTransit"},
             {"app-to-dmz", vnetId(kSubB, "rg-b", "vnet-dmz"), "RemoteVnetHasNoGateways"},
             {"app-to-nowhere", vnetId(kSubA, "rg-a", "vnet-none"), "InvalidResourceReference"},
         })
        EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", c.peering, c.remote, use), c.code) << c.peering;
    // Switching them off is always allowed.
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-hub", vnetId(kSubA, "rg-a", "vnet-hub"), {{"useRemoteGateways", false}}), "");
}

TEST_F(FakePeerings, RemoteGatewaysNeitherBesideAnOwnGatewayNorOnTwoPeerings) {
    // A second VNet with a gateway that offers transit to vnet-app.
    const std::string app = vnetId(kSubA, "rg-a", "vnet-app"), hub2 = vnetId(kSubA, "rg-a", "vnet-hub2");
    auto arm = clientOf(kSubA).arm();
    // Its subnets inside its address space and apart, as Azure wants them.
    Value hub2Vnet = vnetRes("vnet-hub2", "10.4.0.0/16", Value::array(), /*gatewaySubnet=*/true);
    hub2Vnet["properties"]["subnets"][0]["properties"]["addressPrefix"] = "10.4.0.0/24";
    hub2Vnet["properties"]["subnets"][1]["properties"]["addressPrefix"] = "10.4.255.0/27";
    arm->beginPut(hub2, tq::azure::kNetworkApiVersion, hub2Vnet).result();
    arm->beginPut(std::string("/subscriptions/") + kSubA +
                      "/resourceGroups/rg-a/providers/Microsoft.Network/virtualNetworkGateways/vng-hub2",
                  tq::azure::kNetworkApiVersion,
                  Value{{"properties",
                         {{"gatewayType", "Vpn"},
                          {"ipConfigurations", Value::array({Value{{"name", "ipc"},
                                                                   {"properties", {{"subnet", {{"id", hub2 + "/subnets/GatewaySubnet"}}}}}}})}}}})
        .result();
    ASSERT_EQ(put(kSubA, "rg-a", "vnet-hub2", "hub2-to-app", app, {{"allowGatewayTransit", true}}), "");

    const Value use = {{"useRemoteGateways", true}};
    // vnet-app already uses vnet-hub's gateway through app-to-hub.
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-hub2", hub2, use), "OnlyOnePeeringCanUseRemoteGateways");
    // vnet-hub has a gateway of its own.
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-hub", "hub-to-app", app, use), "VnetHasGatewayCannotUseRemoteGateways");
    // Rewriting the peering that uses them is not a second one; once it stops, another may.
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-hub", vnetId(kSubA, "rg-a", "vnet-hub"),
                  {{"allowVirtualNetworkAccess", true}, {"useRemoteGateways", true}}),
              "");
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-hub", vnetId(kSubA, "rg-a", "vnet-hub"), {{"useRemoteGateways", false}}),
              "");
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-hub2", hub2, use), "");
}

TEST_F(FakePeerings, BothEndsFollowDeletesAndRecreates) {
    const std::string app = vnetId(kSubA, "rg-a", "vnet-app"), dmz = vnetId(kSubB, "rg-b", "vnet-dmz");
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-dmz"), "Connected");
    del(kSubA, "rg-a", "vnet-app", "app-to-dmz");
    EXPECT_EQ(stateOf(kSubB, "rg-b", "vnet-dmz", "dmz-to-app"), "Disconnected");
    // The far end left Disconnected refuses a new peering back until it is itself written again.
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-dmz", dmz), "RemotePeeringIsDisconnected");
    EXPECT_EQ(put(kSubB, "rg-b", "vnet-dmz", "dmz-to-app", app, {{"allowGatewayTransit", true}}), "");
    EXPECT_EQ(stateOf(kSubB, "rg-b", "vnet-dmz", "dmz-to-app"), "Initiated");
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-dmz", dmz), "");
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-dmz"), "Connected");
    EXPECT_EQ(stateOf(kSubB, "rg-b", "vnet-dmz", "dmz-to-app"), "Connected");

    // Both ends gone, the local end made first: Initiated until the far end exists.
    del(kSubA, "rg-a", "vnet-app", "app-to-dmz");
    del(kSubB, "rg-b", "vnet-dmz", "dmz-to-app");
    EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-dmz", dmz), "");
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-dmz"), "Initiated");
    EXPECT_EQ(put(kSubB, "rg-b", "vnet-dmz", "dmz-to-app", app), "");
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-dmz"), "Connected");

    // A far-end VNet that is deleted leaves the peerings to it Disconnected.
    clientOf(kSubA).arm()->beginDelete(vnetId(kSubA, "rg-a", "vnet-notransit"), tq::azure::kNetworkApiVersion).result();
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-notransit"), "Disconnected");
}

TEST_F(FakePeerings, SubnetLevelPeeringNamesSubnetsOfBothVnetsAndKeepsItsSettings) {
    const std::string dmz = vnetId(kSubB, "rg-b", "vnet-dmz");
    auto subnetLevel = [](const Value& local, const Value& remote) {
        Value flags = {{"peerCompleteVnets", false}, {"enableOnlyIPv6Peering", false}};
        if (!local.is_null()) flags["localSubnetNames"] = local;
        if (!remote.is_null()) flags["remoteSubnetNames"] = remote;
        return flags;
    };
    struct Case {
        Value local, remote;
        std::string code;
    };
    for (const Case& c : std::vector<Case>{
             {Value(), Value::array({"default"}), "InvalidRequestFormat"},
             {Value::array({"default"}), Value::array(), "InvalidRequestFormat"},
             {Value::array({"nowhere"}), Value::array({"default"}), "InvalidRequestFormat"},
             {Value::array({"default"}), Value::array({"GatewaySubnet"}), "InvalidRequestFormat"},
             {Value::array({"default"}), Value::array({"default"}), ""},
         })
        EXPECT_EQ(put(kSubA, "rg-a", "vnet-app", "app-to-dmz", dmz, subnetLevel(c.local, c.remote)), c.code)
            << c.local.dump() << " " << c.remote.dump();
    const Value kept = tq::arm::peering::properties(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-dmz"));
    EXPECT_EQ(kept["peer_complete_vnets"], false);
    EXPECT_EQ(kept["enable_only_ipv6_peering"], false);
    EXPECT_EQ(kept["local_subnet_names"], Value::array({"default"}));
    EXPECT_EQ(kept["remote_subnet_names"], Value::array({"default"}));
}

TEST_F(FakePeerings, HubConnectionOwnsItsPeeringInTheVnet) {
    auto conns = client->hub_virtual_network_connections();
    conns.begin_delete("rg-a", "hub-1", "conn-app").result();
    EXPECT_TRUE(peeringNow(kSubA, "rg-a", "vnet-app", "RemoteVnetToHubPeering").is_null());
    EXPECT_TRUE(conns.list("rg-a", "hub-1").empty());

    // A new connection gets a peering to the hub's managed VNet.
    const std::string hubVnet = vnetId(kSubA, "rg-a", "vnet-hub");
    conns.begin_create_or_update("rg-a", "hub-1", "conn-hub", Value{{"properties", {{"remoteVirtualNetwork", {{"id", hubVnet}}}}}})
        .result();
    bool peered = false;
    for (const Value& p : clientOf(kSubA).virtual_network_peerings().list("rg-a", "vnet-hub"))
        peered |= tq::azure::remoteVirtualNetworkId(p) == fakecloud::hubManagedVnetId(hubId()) &&
                  tq::azure::attr(p, "peering_state") == "Connected";
    EXPECT_TRUE(peered);
    EXPECT_THROW(conns.begin_create_or_update("rg-a", "hub-1", "conn-x",
                                              Value{{"properties", {{"remoteVirtualNetwork", {{"id", hubVnet + "-none"}}}}}}),
                 tq::AzureError);
}

}  // namespace
}  // namespace peerings_test
