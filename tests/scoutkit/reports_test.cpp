/*
 * Checks the report steps against the fake cloud through their log output and request lines. A
 * VNet report covers its peerings, with a warning that names those the switch-over affects, and
 * then its gateway. The gateway is found by listing the resource groups and querying each group's
 * gateways. Other steps build the VNet-to-gateway map, print the configured-VNet table, and warn
 * about route tables that no subnet uses.
 */
#include <gtest/gtest.h>

#include "cloud.h"
#include "fixtures.h"
#include "tq/azure/NetworkManagementClient.h"

using namespace scoutkit_test;

// Uses the shared cloud fixture unchanged.
class Reports : public CloudTest {};

// Each peering is printed as its name, remote VNet and "(subscription/resource group)", including
// one in another subscription.
TEST_F(Reports, PeeringsAndTheGatewayFoundLast) {
    tq::log::LogCapture capture("tq.arm");
    Scoutkit::discoverVnet(vnet("rg-net", "vnet1"), *cred);
    EXPECT_EQ(capture.entries(),
              (Entries{{Level::INFO, "- Discover peerings"},
                       {Level::WARNING,
                        "  **Alert** vnet vnet1 has peering(s) that the switch-over will change or delete: ['to-hub']"},
                       {Level::INFO, "  to-hub vnet-hub (" + std::string(kSub) + "/rg-net)"},
                       {Level::INFO, "  nb-peer-transit vnet-remote (00000000-0000-0000-0000-0000000000bb/rg-remote)"},
                       {Level::INFO, "- Discover VNG"},
                       // Its own gateway, not the one of its namesake in rg-dup (listed last).
                       {Level::INFO, "  vng1 Vpn (rg-net)"}}));
    const std::string sub = "/subscriptions/" + std::string(kSub);
    // After the resource groups are listed, every group's gateways are fetched in listing order.
    // The search does not stop after rg-net, where the match was found.
    EXPECT_EQ(requestLines(),
              (std::vector<std::string>{"GET " + sub + "/resourcegroups",
                                        "GET " + sub + "/resourceGroups/rg-net/providers/Microsoft.Network/virtualNetworkGateways",
                                        "GET " + sub + "/resourceGroups/rg-dup/providers/Microsoft.Network/virtualNetworkGateways",
                                        "GET " + sub + "/resourceGroups/rg-2/providers/Microsoft.Network/virtualNetworkGateways",
                                        "GET " + sub + "/resourceGroups/rg-prod/providers/Microsoft.Network/virtualNetworkGateways",
                                        "GET " + sub + "/resourceGroups/rg-west/providers/Microsoft.Network/virtualNetworkGateways",
                                        "GET " + sub + "/resourceGroups/rg (x)/providers/Microsoft.Network/virtualNetworkGateways"}));
}

TEST_F(Reports, NoPeeringsNoGateway) {
    tq::log::LogCapture capture("tq.arm");
    Scoutkit::discoverVnet(vnet("rg-net", "vnet2"), *cred);
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"- Discover peerings", "  peerings: None", "- Discover VNG", "  VNG not found"}));

    // With no resource groups to search, the map is empty.
    EXPECT_TRUE(Scoutkit::deduceVnet2VngMap(*cred, {}).empty());
    const auto map = Scoutkit::deduceVnet2VngMap(*cred, {"rg-2", "rg-dup"});
    EXPECT_EQ(map.size(), 3u);  // vnet-two-gw (two gateways), vnet-lower, vnet1 (two configurations)
    // Of the two gateways on vnet-two-gw, the map keeps vng-vpn.
    EXPECT_EQ(tq::at(map.at("vnet-two-gw"), "name"), "vng-vpn");
}

// Rows follow the order of the VNet listing, not the order of the configuration. vnet1 appears
// once per resource group, and the name "absent" yields no row.
TEST_F(Reports, ConfiguredVnetTable) {
    tq::log::LogCapture capture("tq.arm");
    tq::azure::NetworkManagementClient client(cred->getCSC(), kSub);
    Scoutkit::list_vnet(client, Value{{"vnet-w", 1}, {"vnet2", 1}, {"vnet1", 1}, {"absent", 1}});
    // Two spaces of indent and a 63-dot rule frame the header line.
    const std::string rule = "  " + std::string(63, '.');
    // The CIDR column is padded to 25 characters. A longer IPv6 prefix fills it and runs straight
    // into the name.
    EXPECT_EQ(capture.entries(),
              (Entries{{Level::INFO, "- Discover Vnets:"},
                       {Level::INFO, rule},
                       {Level::INFO, "  Vnet cidr                Vnet name (rg)           "},
                       {Level::INFO, rule},
                       {Level::INFO, "  10.1.0.0/16              vnet1  (rg-net)"},
                       {Level::INFO, "  None                     vnet2  (rg-net)"},  // no address prefix
                       {Level::INFO, "  10.5.0.0/16              vnet1  (rg-dup)"},
                       {Level::INFO, "  fd00:1234:5678:9abc:def0::/80vnet-w  (rg-west)"}}));
}

// The region is compared exactly, so "EastUS" prints only its heading and finds no table.
TEST_F(Reports, RouteTablesWithoutSubnetsInRegion) {
    tq::log::LogCapture capture("tq.arm");
    tq::azure::NetworkManagementClient client(cred->getCSC(), kSub);
    Scoutkit::discover_route_table_without_subnet_in_region(client, "eastus");
    Scoutkit::discover_route_table_without_subnet_in_region(client, "EastUS");
    EXPECT_EQ(capture.entries(),
              (Entries{{Level::INFO, "- Discover route table without subnet association in region eastus"},
                       {Level::WARNING, "  **Alert** eastus rt-idle (rg-net) has no subnet association"},
                       {Level::INFO, "- Discover route table without subnet association in region EastUS"}}));
}
