// Staged route tables, the route-table map and the subnet report, read from a fake estate.
#include <gtest/gtest.h>

#include "Estate.h"
#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/RevertRecord.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::SwitchTraffic;
using namespace switch_records_test;

namespace {
class StagedTables : public SwitchEstateTest {};

std::vector<std::string> namesOf(const Value& info) {
    std::vector<std::string> out;
    for (const auto& [k, v] : info.items()) out.push_back(k + "=" + tq::azure::name(v));
    return out;
}
}  // namespace

TEST_F(StagedTables, ForwardRunMapsOriginalsStillInUseToTheirCopies) {
    start(false);
    tq::log::LogCapture capture("tq.arm.flipkit");
    Value map = Value::object();
    const auto [staged, orgInfo] = SwitchTraffic::discoverPathbook(*client, false, vnet, map);
    EXPECT_EQ(staged, (std::vector<std::string>{"vnet-a-main-1:rg-net", "rt-web-new:rg-net", "vnet-a-main-2:rg-net",
                                                "rt-db-new-1:rg-net", "rt-db-new-2:rg-other"}));
    // Two copies of one original: the later one wins the map, both are staged.
    EXPECT_EQ(map, (Value{{"rt-web", "rt-web-new"}, {"rt-db", "rt-db-new-2"}}));
    // The originals are the tables the VNet's subnets use, not the namesake rt-web of rg-west
    // listed after them.
    EXPECT_EQ(namesOf(orgInfo), (std::vector<std::string>{"rt-web=rt-web", "rt-db=rt-db"}));
    EXPECT_NE(tq::azure::id(orgInfo["rt-web"]).find("/resourceGroups/rg-net/"), std::string::npos);
    EXPECT_EQ(capture.messages(), std::vector<std::string>{
                                      "  **Alert** cannot find org_<pathbookId> in the Org_RT tag of new route table "
                                      "/subscriptions/" + std::string(kSub) +
                                      "/resourceGroups/rg-net/providers/Microsoft.Network/routeTables/rt-bad"});
    EXPECT_EQ(cloud->count("GET", "/routeTables"), 1u);  // one listing serves every test
}

TEST_F(StagedTables, RevertRunMapsCopiesInUseBackAndKeepsTheOriginalsThatExist) {
    start(true);
    Value map = {{"kept", "as is"}};  // filled in place, never cleared
    const auto [staged, orgInfo] = SwitchTraffic::discoverPathbook(*client, true, vnet, map);
    EXPECT_EQ(staged, (std::vector<std::string>{"vnet-a-main-1:rg-net", "rt-web-new:rg-net", "rt-gone-new:rg-net",
                                                "vnet-a-main-2:rg-net", "rt-db-new-2:rg-other"}));
    EXPECT_EQ(map, (Value{{"kept", "as is"}, {"rt-web-new", "rt-web"}, {"rt-gone-new", "rt-gone"}, {"rt-db-new-2", "rt-db"}}));
    // The original that is gone has no entry; the others are the listed Azure tables.
    EXPECT_EQ(namesOf(orgInfo), (std::vector<std::string>{"rt-web=rt-web", "rt-db=rt-db"}));
    EXPECT_NE(tq::azure::id(orgInfo["rt-db"]).find("/resourceGroups/rg-net/"), std::string::npos);

    // Forward on a switched VNet: only an original still in use (the reserved GatewaySubnet
    // stays on rt-web) maps its copy; the main tables are staged either way.
    Value forward = Value::object();
    const auto [fstaged, finfo] = SwitchTraffic::discoverPathbook(*client, false, vnet, forward);
    EXPECT_EQ(fstaged, (std::vector<std::string>{"vnet-a-main-1:rg-net", "rt-web-new:rg-net", "vnet-a-main-2:rg-net"}));
    EXPECT_EQ(forward, (Value{{"rt-web", "rt-web-new"}}));
    EXPECT_EQ(namesOf(finfo), std::vector<std::string>{"rt-web=rt-web"});
}

// A revert whose record names the table each moved subnet had reads only the VNet's main tables
// and the tables its subnets are on: the subscription's listing answers with every table's
// routes, a route per spoke in each new table after the switch-over. It stages and maps the
// same tables as the listing does.
TEST_F(StagedTables, RevertRunOnARecordOfTheSubnetsTablesReadsOnlyTheVnetsTables) {
    start(true);
    auto record = std::make_shared<tq::arm::res::RevertRecord>(tq::arm::res::RevertRecord::fresh());
    tq::arm::res::Globals::setRevertInfo(record);
    Value map = Value::object();
    const auto [staged, orgInfo] = SwitchTraffic::discoverPathbook(*client, true, vnet, map);
    tq::arm::res::Globals::setRevertInfo(nullptr);
    EXPECT_EQ(staged, (std::vector<std::string>{"vnet-a-main-1:rg-net", "vnet-a-main-2:rg-net", "rt-web-new:rg-net",
                                                "rt-db-new-2:rg-other", "rt-gone-new:rg-net"}));
    EXPECT_EQ(map, (Value{{"rt-web-new", "rt-web"}, {"rt-db-new-2", "rt-db"}, {"rt-gone-new", "rt-gone"}}));
    EXPECT_TRUE(orgInfo.empty());  // the record names each subnet's table by id
    const auto requests = cloud->requests();
    for (const auto& r : requests) EXPECT_FALSE(r.path.ends_with("/routeTables")) << r.method << " " << r.path;
    // Both main tables, the three copies and the original the GatewaySubnet stays on.
    EXPECT_EQ(cloud->count("GET", "/routeTables/"), 6u);
}

// Two tables of the original's name in the copy's region: the original cannot be told, so no
// subnet is mapped to one of them (forward) and none is sent back to one of them (revert).
TEST_F(StagedTables, NamesakesInOneRegionMapNoOriginal) {
    for (const bool switched : {false, true}) {
        SCOPED_TRACE(switched ? "revert" : "forward");
        start(switched);
        {
            std::lock_guard guard(cloud->mutex());
            Value& other = cloud->estate().upsert(Value{
                {"id", std::string("/subscriptions/") + kSub + "/resourceGroups/rg-other/providers/Microsoft.Network/routeTables/rt-web"},
                {"name", "rt-web"}, {"type", "Microsoft.Network/routeTables"}, {"location", "eastus"},
                {"properties", {{"routes", Value::array()}}}});
            (void)other;
            if (!switched) {
                // vnet-a's GatewaySubnet moves onto it: both namesakes are used by the VNet.
                Value* gw = cloud->estate().find(vnetId("rg-net", "vnet-a") + "/subnets/GatewaySubnet");
                Value moved = *gw;
                moved["properties"]["routeTable"] = Value{{"id", std::string("/subscriptions/") + kSub +
                                                                     "/resourceGroups/rg-other/providers/Microsoft.Network/routeTables/rt-web"}};
                cloud->estate().upsert(moved);
            }
        }
        tq::log::LogCapture capture("tq.arm.flipkit");
        Value map = Value::object();
        const auto [staged, orgInfo] = SwitchTraffic::discoverPathbook(*client, switched, vnet, map);
        EXPECT_FALSE(orgInfo.contains("rt-web")) << orgInfo.dump(1);
        if (!switched) {
            EXPECT_FALSE(map.contains("rt-web")) << map.dump(1);
        }
        bool alerted = false;
        for (const auto& m : capture.messages())
            alerted |= m.find("  **Alert** route tables named rt-web in several resource groups") == 0;
        EXPECT_TRUE(alerted);
        cloud->stop();
        cloud.reset();
    }
}

TEST(MainTables, OnlyTheVnetsTwoMainTablesInItsResourceGroup) {
    tq::arm::res::YamlContext::resetForTests();
    const std::string base = "/subscriptions/s/resourceGroups/";
    const Value vnet = {{"name", "vnet-a"}, {"id", base + "rg-net/providers/Microsoft.Network/virtualNetworks/vnet-a"}};
    auto rt = [&](const std::string& rg, const std::string& name) {
        return Value{{"name", name}, {"id", base + rg + "/providers/Microsoft.Network/routeTables/" + name}};
    };
    EXPECT_TRUE(SwitchTraffic::isMainRtb(vnet, rt("rg-net", "vnet-a-main-1")));
    EXPECT_TRUE(SwitchTraffic::isMainRtb(vnet, rt("rg-net", "vnet-a-main-2")));
    EXPECT_FALSE(SwitchTraffic::isMainRtb(vnet, rt("rg-net", "vnet-a-main-3")));
    EXPECT_FALSE(SwitchTraffic::isMainRtb(vnet, rt("rg-other", "vnet-a-main-1")));
    EXPECT_FALSE(SwitchTraffic::isMainRtb(vnet, rt("RG-NET", "vnet-a-main-1")));  // exact comparison

    // A configured main-table prefix replaces the VNet's name.
    tq::arm::res::YamlContext::setGlobalContext(
        Value{{"config", {{"configure_main_route_table_prefix", {{{"key", "base"}, {"value", "{vnet}-rt"}}}}}}});
    EXPECT_TRUE(SwitchTraffic::isMainRtb(vnet, rt("rg-net", "vnet-a-rt-main-1")));
    EXPECT_TRUE(SwitchTraffic::isMainRtb(vnet, rt("rg-net", "vnet-a-rt-main-2")));
    EXPECT_FALSE(SwitchTraffic::isMainRtb(vnet, rt("rg-net", "vnet-a-main-1")));
    tq::arm::res::YamlContext::resetForTests();
}

TEST_F(StagedTables, SubnetReportShowsEachSubnetsTableAsAzureHoldsIt) {
    tq::arm::Common::AZURE_SUBNET = Value{"GatewaySubnet", "AzureFirewallSubnet"};
    for (const bool switched : {false, true}) {
        start(switched);
        tq::log::LogCapture capture("tq.arm.flipkit");
        SwitchTraffic::discoverSubnets(*client, vnet);
        const std::vector<std::string> expected =
            switched ? std::vector<std::string>{"- Discover subnet to route-table association",
                                                "  subnet web is associated to rt-web-new",
                                                "  subnet db is associated to rt-db-new-2",
                                                "  subnet plain is associated to rt-gone-new",
                                                "  found Azure GatewaySubnet -- skipped "}
                     : std::vector<std::string>{"- Discover subnet to route-table association",
                                                "  subnet web is associated to rt-web",
                                                "  subnet db is associated to rt-db",
                                                "  subnet plain has no route table",
                                                "  found Azure GatewaySubnet -- skipped "};
        EXPECT_EQ(capture.messages(), expected);
        cloud->stop();
        cloud.reset();
    }
}

TEST(SubnetAssociation, AppendsTheTablesSubnetReferencesInOrder) {
    Value assocs = Value::array({Value{{"id", "first"}}});
    SwitchTraffic::discoverSubnetAssociation(Value{{"properties", {{"subnets", Value::array()}}}}, assocs);
    SwitchTraffic::discoverSubnetAssociation(Value{{"name", "no-subnets"}}, assocs);
    EXPECT_EQ(assocs.size(), 1u);
    const Value refs = Value::array({Value{{"id", "a"}}, Value{{"id", "b"}}, Value{{"id", "a"}}});
    SwitchTraffic::discoverSubnetAssociation(Value{{"properties", {{"subnets", refs}}}}, assocs);
    EXPECT_EQ(assocs, (Value::array({Value{{"id", "first"}}, Value{{"id", "a"}}, Value{{"id", "b"}}, Value{{"id", "a"}}})));
}

TEST_F(StagedTables, GatewayTypeTestLogsThroughTheSwitchOverLogger) {
    start(false);
    tq::log::LogCapture flipkit("tq.arm.flipkit");
    tq::log::LogCapture scoutkit("tq.arm.scoutkit");
    EXPECT_FALSE(SwitchTraffic::isVnetWithVng(*cred, vnet, SwitchTraffic::VPN));
    EXPECT_EQ(flipkit.messages(), std::vector<std::string>{"- vnet vnet-a has no VNG"});
    EXPECT_TRUE(scoutkit.messages().empty());
}
