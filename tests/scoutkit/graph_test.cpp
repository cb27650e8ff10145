/*
 * Tests the Resource Graph calls made against the fake cloud: KQL string escaping, the
 * gateway-type check on a VNet's GatewaySubnet, and the search for a tagged spoke gateway machine.
 * Each test checks the result, the lines logged on tq.arm.scoutkit, and the exact queries sent,
 * read back through graphQueries.
 */
#include <gtest/gtest.h>

#include "cloud.h"
#include "fixtures.h"

using namespace scoutkit_test;

TEST(KqlEscape, QuotesAndBackslashesOnly) {
    // Only quotes and backslashes are escaped. Spaces, parentheses, dots, hyphens and underscores
    // pass through, and empty input gives empty output.
    EXPECT_EQ(tq::arm::vnggraph::kqlEscape(gwSubnet("rg (prod)", "vnet-1.a_b")), gwSubnet("rg (prod)", "vnet-1.a_b"));
    EXPECT_EQ(tq::arm::vnggraph::kqlEscape(R"(a'b\c)"), R"(a\'b\\c)");
    EXPECT_EQ(tq::arm::vnggraph::kqlEscape(""), "");
}

class GatewayType : public CloudTest {};

TEST_F(GatewayType, AnswersByTypeOfTheGatewaySubnetsGateway) {
    struct Case {
        std::string rg, vnet, type;
        bool expected;
        std::string line;
    };
    const std::vector<Case> cases = {
        {"rg-net", "vnet1", "Vpn", true, "- vnet vnet1 has VNG - Vpn"},
        {"rg-net", "vnet1", "ExpressRoute", false, "- vnet vnet1 has VNG but NOT type ExpressRoute"},
        {"rg-net", "vnet2", "Vpn", false, "- vnet vnet2 has no VNG"},
        // Two gateways; only the later row carries the type asked for.
        {"rg-2", "vnet-two-gw", "Vpn", true, "- vnet vnet-two-gw has VNG - Vpn"},
        {"rg-2", "vnet-lower", "Vpn", false, "- vnet vnet-lower has VNG but NOT type Vpn"},
    };
    for (const auto& c : cases) {
        tq::log::LogCapture capture("tq.arm.scoutkit");
        // Cleared for each case, so graphQueries holds only this case's query.
        cloud->clearRequests();
        const Value v = vnetObj(c.vnet, c.rg, Value::array());
        Value withSub = v;
        // The id is rebuilt in kSub, so the query names a GatewaySubnet that exists in the estate.
        withSub["id"] = vnetId(c.vnet, c.rg, kSub);
        EXPECT_EQ(Scoutkit::isVnetWithVng(*cred, withSub, c.type), c.expected) << c.vnet << " " << c.type;
        EXPECT_EQ(capture.entries(), (Entries{{Level::INFO, c.line}}));
        // Each check sends exactly one query, with the quoted GatewaySubnet id compared
        // case-insensitively by =~.
        ASSERT_EQ(graphQueries().size(), 1u);
        EXPECT_EQ(graphQueries()[0],
                  "Resources | where type =~ 'Microsoft.Network/virtualNetworkGateways' | mvexpand "
                  "nics=properties.networkProfile | mvexpand ipconfig=properties.ipConfigurations | where "
                  "ipconfig.properties.subnet.id =~ '" +
                      vnetId(c.vnet, c.rg, kSub) + "/subnets/GatewaySubnet' | project properties.gatewayType");
    }
}

TEST_F(GatewayType, IdIsSentAsALiteral) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    Value v = vnetObj("vnet1", "rg-net");
    // The escaped quote keeps the rest of the id inside the string literal. No GatewaySubnet has
    // that id, so the answer is no VNG.
    v["id"] = vnetId("vnet1", "rg-net", kSub) + "' or type =~ 'x";
    EXPECT_FALSE(Scoutkit::isVnetWithVng(*cred, v, "Vpn"));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- vnet vnet1 has no VNG"}));
    ASSERT_EQ(graphQueries().size(), 1u);
    EXPECT_NE(graphQueries()[0].find("vnet1\\' or type =~ \\'x/subnets/GatewaySubnet'"), std::string::npos);
}

TEST_F(GatewayType, OneRequestFirstPageOnly) {
    // With one row per page, only the first of vnet-two-gw's two gateway rows comes back, while
    // total_records still counts both.
    cloud->options().graphPageSize = 1;
    Value v = vnetObj("vnet-two-gw", "rg-2");
    v["id"] = vnetId("vnet-two-gw", "rg-2", kSub);
    const auto res = Scoutkit::getResources(
        "Resources | where type =~ 'Microsoft.Network/virtualNetworkGateways' | mvexpand nics=properties.networkProfile | "
        "mvexpand ipconfig=properties.ipConfigurations | where ipconfig.properties.subnet.id =~ '" +
            gwSubnet("rg-2", "vnet-two-gw") + "' | project properties.gatewayType",
        *cred);
    EXPECT_EQ(res.total_records, 2);
    // The projected column properties.gatewayType comes back named properties_gatewayType.
    EXPECT_EQ(res.data, (Value{{{"properties_gatewayType", "ExpressRoute"}}}));
    // The first row is ExpressRoute; the Vpn row is never seen.
    tq::log::LogCapture capture("tq.arm.scoutkit");
    EXPECT_FALSE(Scoutkit::isVnetWithVng(*cred, v, "Vpn"));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- vnet vnet-two-gw has VNG but NOT type Vpn"}));
    // The last request is the one isVnetWithVng made. Its body names kSub and asks for objectArray
    // results, and a total of two queries shows no second page was fetched.
    const auto body = Value::parse(cloud->requests().back().body);
    EXPECT_EQ(body["subscriptions"], Value::array({kSub}));
    EXPECT_EQ(body["options"], (Value{{"resultFormat", "objectArray"}}));
    EXPECT_EQ(graphQueries().size(), 2u);
}

class SpokeGateway : public CloudTest {};

TEST_F(SpokeGateway, FollowsFirstInterfaceToATaggedMachine) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    // The untagged gw-vm behind the primary subnet's interface is not accepted, so the search
    // continues to the HA subnet and reports gw-ha-vm.
    EXPECT_TRUE(Scoutkit::discoverSpokeGw(*cred, vnet("rg-prod", "vnet-prod")));
    EXPECT_EQ(capture.entries(),
              (Entries{{Level::INFO, "- check if vnet-prod has been migrated"},
                       {Level::ERROR, "  **Error** Vnet vnet-prod already migrated, found an nimbara gateway gw-ha-vm"}}));
    const auto queries = graphQueries();
    ASSERT_EQ(queries.size(), 4u);  // interface and machine for the primary subnet, then the HA subnet
    const std::string nicPrefix =
        "Resources | where type =~ 'Microsoft.Network/networkInterfaces' and tags contains 'Nimbara-Created-Resource' | "
        "mvexpand ipconfig=properties.ipConfigurations | where ipconfig.properties.subnet.id has '/subscriptions/" +
        std::string(kSub) + "/resourceGroups/rg-prod/providers/Microsoft.Network/virtualNetworks/vnet-prod/subnets/";
    EXPECT_EQ(queries[0], nicPrefix + "nimbara-spoke-gw'");
    EXPECT_EQ(queries[1],
              "Resources | where type =~ 'microsoft.compute/virtualMachines' and tags contains 'Nimbara-Created-Resource' | "
              "mvexpand nics=properties.networkProfile | mvexpand nic=nics.networkInterfaces | where nic.id =~ '/subscriptions/" +
                  std::string(kSub) + "/resourceGroups/rg-prod/providers/Microsoft.Network/networkInterfaces/gw-nic'");
    EXPECT_EQ(queries[2], nicPrefix + "nimbara-spoke-hagw'");
}

TEST_F(SpokeGateway, NothingFound) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    // vnet1 has no tagged interface on the subnets asked for, so three queries end in the
    // not-found line.
    EXPECT_FALSE(Scoutkit::discoverSpokeGw(*cred, vnet("rg-net", "vnet1")));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- check if vnet1 has been migrated", "  no spoke gateway found"}));
    EXPECT_EQ(graphQueries().size(), 3u);
}

TEST_F(SpokeGateway, CountWithoutRowsIsNotFound) {
    // With a page size of zero, rows are counted but none are returned, and that must be treated
    // as not found.
    cloud->options().graphPageSize = 0;
    tq::log::LogCapture capture("tq.arm.scoutkit");
    EXPECT_FALSE(Scoutkit::discoverSpokeGw(*cred, vnet("rg-prod", "vnet-prod")));
    EXPECT_EQ(capture.messages().back(), "  no spoke gateway found");
    EXPECT_EQ(graphQueries().size(), 3u);  // no machine query without an interface id
}
