#include <gtest/gtest.h>

#include "fixtures.h"
#include "tq/arm/basekit.h"
#include "tq/arm/scoutkit.h"
#include "tq/log/Capture.h"

using namespace scoutkit_test;
using tq::arm::Common;
using tq::arm::Scoutkit;
using tq::log::Level;

namespace {

Value subnet(const std::string& name, const Value& props) {
    return Value{{"name", name}, {"id", subnetId("vnet1", name, "rg-net")}, {"properties", props}};
}

Value withRouteTable(const std::string& rtName, const std::string& rg = "rg-rt") {
    return Value{{"addressPrefix", "10.1.9.0/24"}, {"routeTable", {{"id", rtId(rtName, rg)}}}, {"delegations", Value::array()}};
}

Value context(const Value& defaultRt = "rt", bool migrate = true) {
    return Value{{"default_route_table", defaultRt}, {"provider", "azurerm.sub1"}, {"migrate_non_associated_subnet", migrate}};
}

class DiscoverSubnets : public ::testing::Test {
protected:
    void SetUp() override {
        saved_ = Common::AZURE_SUBNET;
        Common::AZURE_SUBNET = Value{"GatewaySubnet", "AzureBastionSubnet"};
    }
    void TearDown() override {
        Common::AZURE_SUBNET = saved_;
        tq::log::getLogger("tq.arm.scoutkit").setLevel(Level::NOTSET);
    }
    Value saved_;
};

}  // namespace

TEST_F(DiscoverSubnets, LogBlockPerSubnetAndCollection) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    const Value vnet = vnetObj(
        "vnet1", "rg-net",
        Value{subnet("GatewaySubnet", {{"addressPrefix", "10.1.0.0/27"}}),
              subnet("web", {{"addressPrefixes", {"10.1.1.0/24", "10.1.2.0/24"}},
                             {"networkSecurityGroup", {{"id", "/subscriptions/s/resourceGroups/rg-sec/providers/Microsoft.Network/networkSecurityGroups/nsg1"}}},
                             {"routeTable", {{"id", rtId("web-rt", "rg-rt")}}},
                             {"delegations", {{{"name", "d1"}}, {{"name", "d2"}}}},
                             {"serviceEndpoints", {{{"service", "Microsoft.Storage"}}}}}),
              subnet("db", {{"addressPrefix", "10.1.3.0/24"}, {"delegations", Value::array()}, {"serviceEndpoints", Value::array()}})});
    Value ctx = context();
    auto subnets = Scoutkit::discoverSubnets(vnet, ctx);

    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "- Discover subnet: 3 subnet(s)",
                                      "  Found Azure GatewaySubnet (rg-net) -- skipped ",
                                      "  web (rg-net)",
                                      "    address_prefix: None",
                                      "    address_prefixes: ['10.1.1.0/24', '10.1.2.0/24']",
                                      "    network_security_group: nsg1 (rg-sec)",
                                      "    route_table: web-rt (rg-rt)",
                                      "    delegation: d1",
                                      "    delegation: d2",
                                      "    service_endpoint: Microsoft.Storage",
                                      "  db (rg-net)",
                                      "    address_prefix: 10.1.3.0/24",
                                      "    address_prefixes: None",
                                      "    network_security_group: None",
                                      "    route_table: None",
                                      "    delegations: []",
                                  }));
    EXPECT_EQ(subnets->getVnetName(), "vnet1");
    ASSERT_EQ(subnets->size(), 2u);
    EXPECT_EQ(subnets->getSubnetMap().at("web")->cidr_block, "10.1.1.0/24");
    EXPECT_EQ(subnets->getSubnetMap().at("db")->getProvider(), "azurerm.sub1");
    EXPECT_EQ(ctx["main_rt_count"], 1);
}

TEST_F(DiscoverSubnets, MainRouteTableCount) {
    struct Case {
        std::string name;
        Value subnets;
        Value defaultRt;
        bool migrate;
        int expected;
    };
    const Value noTable = Value{{"addressPrefix", "10.1.9.0/24"}};
    const std::vector<Case> cases = {
        {"three without table", {subnet("a", noTable), subnet("b", noTable), subnet("c", noTable)}, "rt", true, 2},
        {"one without, one on default", {subnet("a", noTable), subnet("b", withRouteTable("vnet1-rt"))}, "rt", true, 2},
        {"default in another rg counts", {subnet("a", withRouteTable("vnet1-rt", "other")), subnet("b", withRouteTable("x"))}, "rt", true, 1},
        {"case differs", Value::array({subnet("a", withRouteTable("vnet1-RT"))}), "rt", true, 0},
        {"no default configured", {subnet("a", withRouteTable("vnet1-rt")), subnet("b", noTable)}, nullptr, true, 1},
        {"migration off", {subnet("a", noTable), subnet("b", noTable)}, "rt", false, 0},
        {"reserved without table", Value::array({subnet("GatewaySubnet", noTable)}), "rt", true, 0},
        {"no subnets", Value::array(), "rt", true, 0},
    };
    for (const auto& c : cases) {
        Value ctx = context(c.defaultRt, c.migrate);
        Scoutkit::discoverSubnets(vnetObj("vnet1", "rg-net", c.subnets), ctx);
        EXPECT_EQ(ctx["main_rt_count"], c.expected) << c.name;
    }
}

TEST_F(DiscoverSubnets, ProviderReadOnlyForKeptSubnets) {
    Value ctx = {{"default_route_table", nullptr}, {"migrate_non_associated_subnet", nullptr}};
    auto subnets = Scoutkit::discoverSubnets(vnetObj("vnet1", "rg-net", Value::array({subnet("AzureBastionSubnet", {})})), ctx);
    EXPECT_EQ(subnets->size(), 0u);
    EXPECT_EQ(ctx["main_rt_count"], 0);

    Value noProvider = {{"default_route_table", nullptr}, {"migrate_non_associated_subnet", true}};
    EXPECT_THROW(Scoutkit::discoverSubnets(vnetObj("vnet1", "rg-net", Value::array({subnet("web", {})})), noProvider), tq::KeyError);
    EXPECT_FALSE(noProvider.contains("main_rt_count"));
}

TEST_F(DiscoverSubnets, DisableLoggingSilencesTheCall) {
    auto& logger = tq::log::getLogger("tq.arm.scoutkit");
    tq::log::LogCapture capture("tq");
    Value ctx = context();
    Scoutkit::discoverSubnets(vnetObj("vnet1", "rg-net", Value::array({subnet("web", {})})), ctx, true);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(logger.level(), Level::DEBUG);

    // A failed call gives the logger its earlier level back instead of leaving it muted.
    logger.setLevel(Level::INFO);
    Value broken = {{"default_route_table", nullptr}};
    EXPECT_THROW(Scoutkit::discoverSubnets(vnetObj("vnet1", "rg-net", Value::array({subnet("web", {})})), broken, true), tq::KeyError);
    EXPECT_EQ(logger.level(), Level::INFO);
}
