// The fake keeps a resource's id as it was spelt when the resource was made, as Azure does:
// a write or read that spells the path in another case finds the same resource and answers
// with the stored id; only a new resource takes the spelling of the path that made it.
#include <cctype>

#include "CloudFixture.h"
#include "fakecloud/Peerings.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"

using namespace tq::azure;
using tq::Value;
using tqtest::CloudTest;

namespace {
const std::string kRg = std::string("/subscriptions/") + tqtest::kSub + "/resourceGroups/rg-net/providers/Microsoft.Network/";
}  // namespace

TEST_F(CloudTest, WritesSpeltInAnotherCaseKeepTheStoredIds) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    // Updates of a top-level resource, a child, and a VNet with its subnets.
    Value rt = net.route_tables().get("RG-NET", "RT-APP");
    setAttr(rt, "disable_bgp_route_propagation", true);
    const Value putRt = net.route_tables().begin_create_or_update("RG-NET", "RT-APP", rt).result();
    Value subnet = net.subnets().get("rg-net", "vnet-hub", "app");
    const Value putSubnet = net.subnets().begin_create_or_update("Rg-Net", "VNET-HUB", "APP", subnet).result();
    const Value vnet = net.virtual_networks().get("rg-net", "vnet-spoke");
    net.virtual_networks().begin_create_or_update("RG-NET", "VNET-SPOKE", vnet).result();
    const Value peering = net.virtual_network_peerings().get("rg-net", "vnet-hub", "hub-to-spoke");
    const Value putPeering =
        net.virtual_network_peerings().begin_create_or_update("RG-NET", "VNET-HUB", "HUB-TO-SPOKE", peering).result();

    EXPECT_EQ(id(putRt), kRg + "routeTables/rt-app");
    EXPECT_EQ(name(putRt), "rt-app");
    EXPECT_EQ(id(putSubnet), kRg + "virtualNetworks/vnet-hub/subnets/app");
    EXPECT_EQ(id(putPeering), kRg + "virtualNetworks/vnet-hub/virtualNetworkPeerings/hub-to-spoke");
    EXPECT_EQ(id(net.route_tables().get("rg-net", "rt-app")), kRg + "routeTables/rt-app");
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "rt-app"), "disable_bgp_route_propagation"), true);
    const Value spoke = net.virtual_networks().get("RG-NET", "VNET-SPOKE");
    EXPECT_EQ(id(spoke), kRg + "virtualNetworks/vnet-spoke");
    EXPECT_EQ(id(subnets(spoke).at(0)), kRg + "virtualNetworks/vnet-spoke/subnets/web");
    // A route table lists its subnets by their stored ids.
    for (const auto& ref : subnets(net.route_tables().get("rg-net", "rt-app")))
        EXPECT_EQ(id(ref).rfind(kRg, 0), 0u) << id(ref);

    // A new resource takes the spelling of the path that made it.
    Value fresh = Value{{"location", "eastus"}, {"properties", {{"routes", Value::array()}}}};
    EXPECT_EQ(id(net.route_tables().begin_create_or_update("RG-NET", "RT-NEW", fresh).result()),
              std::string("/subscriptions/") + tqtest::kSub + "/resourceGroups/RG-NET/providers/Microsoft.Network/routeTables/RT-NEW");
}

TEST_F(CloudTest, AHubConnectionSpeltInAnotherCasePeersTheVnetAsItIsStored) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    auto conns = net.hub_virtual_network_connections();
    const auto peeringsOfSpoke = [&] {
        std::vector<std::string> ids;
        for (const auto& p : net.virtual_network_peerings().list("rg-net", "vnet-spoke"))
            ids.push_back(id(p) + " -> " + remoteVirtualNetworkId(p));
        return ids;
    };
    Value conn = conns.get("rg-net", "hub-1", "conn-1");
    std::string upper = remoteVirtualNetworkId(conn);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    conn["properties"]["remoteVirtualNetwork"]["id"] = upper;
    conns.begin_delete("RG-NET", "HUB-1", "CONN-1").result();
    conns.begin_create_or_update("RG-NET", "HUB-1", "CONN-1", conn).result();
    const auto made = peeringsOfSpoke();
    const std::string managed = fakecloud::hubManagedVnetId(kRg + "virtualHubs/hub-1");
    const std::string guid = managed.substr(managed.rfind('_') + 1);
    EXPECT_EQ(made, (std::vector<std::string>{
                        kRg + "virtualNetworks/vnet-spoke/virtualNetworkPeerings/spoke-to-hub -> " + kRg + "virtualNetworks/vnet-hub",
                        kRg + "virtualNetworks/vnet-spoke/virtualNetworkPeerings/RemoteVnetToHubPeering_" + guid + " -> " + managed}));
    // Deleted and put back once more: the very same peering.
    conns.begin_delete("rg-net", "HUB-1", "conn-1").result();
    EXPECT_EQ(peeringsOfSpoke().size(), 1u);
    conns.begin_create_or_update("rg-net", "hub-1", "CONN-1", conn).result();
    EXPECT_EQ(peeringsOfSpoke(), made);
}
