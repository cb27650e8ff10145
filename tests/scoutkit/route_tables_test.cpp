/*
 * Checks the route-table copy step against the fake cloud. For each table serving the VNet it logs
 * the subnets, routes and skipped routes. It builds one pathbook per kept table, with its tags,
 * routes and subnet group numbering. The context options decide how quad-zero routes, empty tables
 * and subnet-group-only tables are handled. The fixture swaps in a gateway-subnet list and name
 * templates through process-wide globals.
 */
#include <gtest/gtest.h>

#include "cloud.h"
#include "fixtures.h"
#include "tq/arm/basekit.h"

using namespace scoutkit_test;
using tq::arm::Common;

namespace {

Value vnetContext() {
    return Value{{"default_route_table", "rt"},
                 {"copy_quad_zero_route", false},
                 {"filter_cidrs", Value::array()},
                 {"route_table_tags", Value::array({Value{{"Key", "owner"}, {"Value", "ops"}}})},
                 {"configure_private_subnet", true},
                 {"subnet_groups", Value::array({Value{{"subnet_name", "db"}}})},
                 {"subnet_in_subnet_groups", Value::array({"db"})}};
}

// Renders each route as "id dest type target", printing "None" when no target is set.
std::vector<std::string> routeLines(const tq::arm::Pathbook& model) {
    std::vector<std::string> out;
    for (const auto& r : model.getRoutes()) out.push_back(r->id + " " + r->dest + " " + r->type + " " + r->target.value_or("None"));
    return out;
}

// Fixture that changes two globals, the gateway-subnet list and the YAML context, which every test
// in this suite reads.
class RouteTables : public CloudTest {
protected:
    void SetUp() override {
        CloudTest::SetUp();
        // The global is saved so TearDown can restore it for other suites.
        saved_ = Common::AZURE_SUBNET;
        // Tables on these subnets are skipped, as rt-gw is with "associated to GatewaySubnet".
        Common::AZURE_SUBNET = Value{"GatewaySubnet", "AzureFirewallSubnet"};
        // Name templates are set for single-subnet and shared tables. For example, rt-app is used
        // only by db, so it becomes "vnet1-db-rt-app", while rt-web serves two subnets and becomes
        // "vnet1-shared-rt-web".
        tq::arm::res::YamlContext::setGlobalContext(
            Value{{"config",
                   {{"configure_route_table_name", {{{"key", "base"}, {"value", "{vnet}-{snet}-{rtb}"}}}},
                    {"configure_shared_route_table_name", {{{"key", "base"}, {"value", "{vnet}-shared-{rtb}"}}}}}}});
    }
    void TearDown() override {
        Common::AZURE_SUBNET = saved_;
        CloudTest::TearDown();
    }
    Value saved_;
};

}  // namespace

TEST_F(RouteTables, CopiesTheTablesThatServeTheVnet) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    auto result = Scoutkit::discover_route_tables(*cred, vnetContext(), vnet("rg-net", "vnet1"));

    const std::string rule = "    " + std::string(63, '.');
    EXPECT_EQ(capture.entries(),
              (Entries{
                  {Level::INFO, "- vnet vnet1 has VNG - Vpn"},
                  {Level::INFO, "- Discover route table(s):"},
                  {Level::INFO, "  route table: rt-web"},
                  {Level::INFO, "    subnet: vnet1/web"},
                  {Level::INFO, "    subnet: vnet1/app"},
                  {Level::WARNING, "    **Alert** route table used by other vnet vnet2 x"},
                  {Level::INFO, "    route(s):"},
                  {Level::INFO, rule},
                  {Level::INFO, "    Prefix                   Next hop type                 Next hop IP"},
                  {Level::INFO, rule},
                  {Level::INFO, "    10.20.0.0/16             VirtualAppliance              10.0.0.4"},
                  {Level::INFO, "    0.0.0.0/0                VirtualAppliance              10.0.0.4"},
                  {Level::INFO, "    ** 0.0.0.0/0 with nexthop VirtualAppliance -- skipped"},
                  {Level::INFO, "    0.0.0.0/0                VirtualAppliance              10.0.0.5"},
                  {Level::INFO, "    ** 0.0.0.0/0 with nexthop VirtualAppliance -- skipped"},
                  {Level::ERROR, "    ** quad-zero-to-none route already exists -- Failed to add 0.0.0.0/0 to None route"},
                  {Level::INFO, "    10.0.0.0/8               VnetLocal                     None"},
                  {Level::INFO, "    ** RFC1918 route -- skipped"},
                  {Level::INFO, "    AzureCloud.EastUS2EUAP.StorageInternet                      None"},
                  {Level::INFO, "  route table: rt-app"},
                  {Level::INFO, "    subnet: vnet1/db"},
                  {Level::WARNING, "    **Alert** empty UDR route table rt-app"},
                  {Level::INFO, "    configure private subnet -- add 0.0.0.0/0 to None route"},
                  {Level::WARNING, "    **Alert** route table rt-app used only by subnet in subnet groups"},
                  {Level::INFO, "  route table: org_rt -- skipped (nimbara created)"},
                  {Level::INFO, "  route table: vnet1-rt -- skipped (nimbara created default)"},
                  {Level::INFO, "  route table: rt-gw -- skipped (associated to GatewaySubnet)"},
                  // The namesake VNet in rg-dup is another VNet: its table rt-web is not this one's.
              }));

    // The result is keyed by VNet name. Its pathbooks keep the logged order of the tables.
    ASSERT_EQ(result.size(), 1u);
    const auto& books = result.at("vnet1");
    ASSERT_EQ(books->getPathbookCount(), 2);
    EXPECT_EQ(books->rTables[0].first, "rt-web");
    EXPECT_EQ(books->rTables[1].first, "rt-app");

    const auto web = books->get("rt-web");
    // The tags keep the table's own tags and add Name from the template, Org_RT, vnet and the
    // configured owner.
    EXPECT_EQ(web->getTags(), (Value{{"Name", "vnet1-shared-rt-web"}, {"team", "net"}, {"Org_RT", "org_rt-web"},
                                     {"vnet", "vnet1"}, {"owner", "ops"}}));
    // getSubnet gives the first logged subnet.
    EXPECT_EQ(web->getSubnet(), "web");
    EXPECT_EQ(web->getRegion(), "eastus");
    EXPECT_FALSE(web->getDisableBgpPropagation());  // the table's own flag: the VNet has a VPN gateway
    EXPECT_FALSE(web->isSubnetGroupUseOnly());
    EXPECT_EQ(routeLines(*web), (std::vector<std::string>{"route_1 10.20.0.0/16 VirtualAppliance 10.0.0.4",
                                                          "route_2 0.0.0.0/0 None None",
                                                          "route_3 AzureCloud.EastUS2EUAP.Storage Internet None"}));
    std::vector<Value> groups;
    for (const auto& info : *web->getSubnetGwGroupInfos()) groups.push_back(info->attributes());
    // Each subnet of the shared table gets its own number, by position: web is 1 and app is 2.
    EXPECT_EQ(groups, (std::vector<Value>{{{"subnetId", "web"}, {"rtbName", "1"}, {"gwGroup", "1"}},
                                          {{"subnetId", "app"}, {"rtbName", "2"}, {"gwGroup", "2"}}}));

    const auto app = books->get(rtId("rt-app", "rg-net", kSub));  // found by resource id too
    ASSERT_TRUE(app);
    EXPECT_EQ(tq::at(app->getTags(), "Name"), "vnet1-db-rt-app");
    // The flag is true here even though the VNet has a VPN gateway, which shows it comes from each
    // table.
    EXPECT_TRUE(app->getDisableBgpPropagation());
    EXPECT_TRUE(app->isSubnetGroupUseOnly());
    EXPECT_EQ(routeLines(*app), (std::vector<std::string>{"route_1 0.0.0.0/0 None None"}));

    // One listing of the route tables, then the gateway-type query.
    const auto requests = requestLines();
    // Only two requests are made: one listing of all route tables, then one resource-graph query
    // for the gateway type.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0], "GET /subscriptions/" + std::string(kSub) + "/providers/Microsoft.Network/routeTables");
    EXPECT_EQ(requests[1], "POST /providers/Microsoft.ResourceGraph/resources");
}

// vnet2 has no VPN gateway, so every copied table has BGP propagation disabled.
TEST_F(RouteTables, WithoutVpnGatewayPropagationIsOff) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    Value ctx = vnetContext();
    ctx["subnet_groups"] = nullptr;
    ctx.erase("subnet_in_subnet_groups");  // not read without subnet groups
    // An empty global context removes the name templates.
    tq::arm::res::YamlContext::setGlobalContext(Value::object());
    auto result = Scoutkit::discover_route_tables(*cred, ctx, vnet("rg-net", "vnet2"));
    const auto& books = result.at("vnet2");
    ASSERT_EQ(books->getPathbookCount(), 2);
    for (const auto& [name, model] : books->rTables) EXPECT_TRUE(model->getDisableBgpPropagation()) << name;
    // No name template configured: the copies keep the model's own names.
    EXPECT_EQ(tq::at(books->get("rt-web")->getTags(), "Name"), "nimbara-web");
    EXPECT_EQ(tq::at(books->get("rt-vnet2")->getTags(), "Name"), "nimbara-rt-vnet2");
    const auto warnings = capture.messages(Level::WARNING);
    EXPECT_EQ(warnings[0], "    **Alert** route table used by other vnet vnet1 web");
    EXPECT_EQ(warnings[1], "    **Alert** route table used by other vnet vnet1 app");
}

// With no default route table, no table is kept and the result is empty, but the skip lines are
// still logged.
TEST_F(RouteTables, NothingToCopy) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    Value ctx = {{"default_route_table", nullptr}};  // nothing else is read when no table is kept
    auto result = Scoutkit::discover_route_tables(*cred, ctx, vnet("rg-net", "vnet-hub"));
    EXPECT_TRUE(result.empty());
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- vnet vnet-hub has no VNG", "- Discover route table(s):",
                                                            "  route table: org_rt -- skipped (nimbara created)",
                                                            "  route table: rt-gw -- skipped (associated to GatewaySubnet)"}));
    // Calling without a VNet throws a ValueError.
    EXPECT_THROW(Scoutkit::discover_route_tables(*cred, ctx), tq::ValueError);
}
