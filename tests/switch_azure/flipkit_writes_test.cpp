// The switch-over's own Azure writes: gateway route propagation per table and over a VNet,
// its restore, and the removal of a VNet's lock, with their log lines, records and dry runs.
#include "SwitchCloud.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/core/AppExitStatus.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ManagementLockClient.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/log/Capture.h"

using namespace tq::azure;
using switchtest::SwitchCloudTest;
using tq::Value;
using tq::arm::SwitchTraffic;
using tq::log::Level;
using Lines = std::vector<std::pair<Level, std::string>>;

namespace {

Value record(const std::string& rt, bool before) {
    return Value{{"vnet", "vnet1"}, {"resource_group", "rg-net"}, {"route_table_name", rt}, {"disable_bgp_route_propagation", before}};
}

}  // namespace

TEST_F(SwitchCloudTest, OneTablesPropagationIsChangedOnlyWhenItDiffers) {
    struct Case {
        const char* why;
        const char* table;
        bool disable, dryRun;
        Lines lines;
        Value record;       // null: none
        size_t puts;
        Value after;        // the table's setting afterwards
    };
    std::vector<Case> cases = {
        {"enabled, disable asked", "rt-old", true, false, {{Level::INFO, "  disable propagate-gateway-route in rt-old"}},
         record("rt-old", false), 1, true},
        {"disabled, enable asked", "rt-copy", false, false, {{Level::INFO, "  enable propagate-gateway-route in rt-copy"}},
         record("rt-copy", true), 1, false},
        {"already as asked", "vnet1-main-1", true, false, {}, nullptr, 0, true},
        {"no setting yet", "rt-unset", false, false, {{Level::INFO, "  enable propagate-gateway-route in rt-unset"}},
         record("rt-unset", true), 1, false},
        {"dry run", "core-vnet1-main-1", false, true, {{Level::INFO, "  enable propagate-gateway-route in core-vnet1-main-1"}},
         record("core-vnet1-main-1", true), 0, true},
    };
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        tq::RunMode::decide({.dryRun = c.dryRun});
        cloud->clearRequests();
        tq::log::LogCapture capture("tq.arm.flipkit");
        Value rec = SwitchTraffic::setDisablePathbookPropagation(net, vnet("rg-net", "vnet1"), c.table, c.disable);
        EXPECT_EQ(capture.entries(), c.lines);
        EXPECT_EQ(rec, c.record);
        if (!rec.is_null()) {
            EXPECT_EQ(rec.dump(), c.record.dump());  // keys in their order
        }
        EXPECT_EQ(writes(), c.puts);
        EXPECT_EQ(attr(net.route_tables().get("rg-net", c.table), "disable_bgp_route_propagation"), c.after);
    }
}

TEST_F(SwitchCloudTest, APropagationChangeThatCannotBeMadeIsAnAlertAndNoRecord) {
    // rt-old refuses writes, rt-copy answers them with 500 five times (every try the HTTP
    // client makes), rt-unset is under a ReadOnly lock.
    cloud->injectFault({"PUT", "/routeTables/rt-old$", 403, "", -1, "AuthorizationFailed", "no write access"});
    cloud->injectFault({"PUT", "/routeTables/rt-copy$", 500, "0", 5, "InternalServerError", "something went wrong"});
    {
        std::lock_guard g(cloud->mutex());
        cloud->estate().addLocks("/subscriptions/" + std::string(switchtest::kSub) +
                                     "/resourceGroups/rg-net/providers/Microsoft.Network/routeTables/rt-unset",
                                 Value::array({Value{{"name", "freeze-rt"}, {"level", "ReadOnly"}}}), switchtest::kSub, "rg-net");
    }
    struct Case {
        const char* table;
        bool disable;
        const char* failure;
        bool error;  // a table that is there: an error line with Azure's code and message too
    };
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    for (const Case& c : {Case{"nope", true, "(ResourceNotFound)", false},
                          Case{"rt-old", true, "(AuthorizationFailed) no write access", true},
                          Case{"rt-copy", false, "(InternalServerError) something went wrong", true},
                          Case{"rt-unset", true, "(ScopeLocked) ", true}}) {
        SCOPED_TRACE(c.table);
        tq::AppExitStatus::resetForTests();
        tq::log::LogCapture capture("tq.arm.flipkit");
        EXPECT_TRUE(SwitchTraffic::setDisablePathbookPropagation(net, vnet("rg-net", "vnet1"), c.table, c.disable).is_null());
        auto lines = capture.entries();
        const size_t alert = c.error ? 1 : 0;  // after the line announcing the change
        ASSERT_EQ(lines.size(), c.error ? 4u : 2u);
        EXPECT_EQ(lines[alert], (std::pair<Level, std::string>{Level::INFO, std::string("  **Alert** ") + c.table + " not found"}));
        EXPECT_EQ(lines[alert + 1].first, Level::DEBUG);
        EXPECT_EQ(lines[alert + 1].second.rfind(std::string("  **Alert** ") + c.failure, 0), 0u) << lines[alert + 1].second;
        if (c.error) {
            EXPECT_EQ(lines[3].first, Level::ERROR);
            EXPECT_EQ(lines[3].second.rfind(std::string("  **Error** propagate-gateway-route of ") + c.table + " not changed: " +
                                                c.failure,
                                            0),
                      0u)
                << lines[3].second;
        }
        EXPECT_EQ(tq::AppExitStatus::get(), c.error ? 1 : 0);
    }
    EXPECT_EQ(cloud->count("PUT", "/routeTables/rt-copy"), 5u);
}

TEST_F(SwitchCloudTest, AVnetsStagedTablesAreSwitchedUnderTheConfiguredMainTablePrefixInBothDirections) {
    tq::arm::res::YamlContext::setGlobalContext(
        Value{{"config", {{"configure_main_route_table_prefix", Value::array({Value{{"key", "base"}, {"value", "core-{vnet}"}}})}}}});
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    // vnet1-main-1 is named after the VNet, not the prefix: staged or not, it is no main table here.
    const std::vector<std::string> staged = {"vnet1-main-1:rg-net", "core-vnet1-main-1:rg-net", "core-vnet1-main-2:rg-other",
                                             "rt-copy:rg-net"};
    struct Case {
        bool revert;
        Value map;
    };
    for (const Case& c : {Case{false, Value{{"rt-old", "rt-copy"}}}, Case{true, Value{{"rt-copy", "rt-old"}}}}) {
        SCOPED_TRACE(c.revert);
        cloud->clearRequests();
        tq::log::LogCapture capture("tq.arm.flipkit");
        Value enabled = SwitchTraffic::setDisableAllPathbookPropagationInVnet(c.revert, net, vnet("rg-net", "vnet1"), staged, c.map, false);
        EXPECT_EQ(enabled, Value::array({record("core-vnet1-main-1", true), record("rt-copy", true)}));
        // Straight back: each table's second write waits for its first, so Azure never refuses one.
        Value disabled = SwitchTraffic::setDisableAllPathbookPropagationInVnet(c.revert, net, vnet("rg-net", "vnet1"), staged, c.map, true);
        EXPECT_EQ(disabled, Value::array({record("core-vnet1-main-1", false), record("rt-copy", false)}));
        EXPECT_EQ(capture.messages(Level::INFO),
                  (std::vector<std::string>{"- Enable propagate-gateway-route in UDR route table",
                                            "  enable propagate-gateway-route in core-vnet1-main-1",
                                            "  enable propagate-gateway-route in rt-copy",
                                            "- Disable propagate-gateway-route in UDR route table",
                                            "  disable propagate-gateway-route in core-vnet1-main-1",
                                            "  disable propagate-gateway-route in rt-copy"}));
        EXPECT_EQ(cloud->count("PUT", "/routeTables/"), 4u);
        EXPECT_EQ(cloud->count("PUT", "/routeTables/vnet1-main-1"), 0u);
        EXPECT_EQ(cloud->countStatus(409), 0u);
    }
}

// Every replica of a shared table is staged, while the map names one of them per original.
TEST_F(SwitchCloudTest, EveryStagedReplicaIsSwitchedNotOnlyTheOneTheMapNames) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const std::vector<std::string> staged = {"vnet1-main-1:rg-net", "rt-copy:rg-net", "rt-unset:rg-net"};
    Value enabled = SwitchTraffic::setDisableAllPathbookPropagationInVnet(false, net, vnet("rg-net", "vnet1"), staged,
                                                                          Value{{"rt-old", "rt-unset"}}, false);
    EXPECT_EQ(enabled, Value::array({record("vnet1-main-1", true), record("rt-unset", true), record("rt-copy", true)}));
    for (const char* table : {"vnet1-main-1", "rt-copy", "rt-unset"})
        EXPECT_EQ(attr(net.route_tables().get("rg-net", table), "disable_bgp_route_propagation"), false) << table;
}

TEST_F(SwitchCloudTest, PropagationPassesWithWritesThatTakeTimeMeetNoConflict) {
    cloud->options().lroPolls = 0;
    cloud->options().lroDurationMs = 300;
    cloud->options().pollRetryAfter = "1";
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const std::vector<std::string> staged = {"vnet1-main-1:rg-net"};
    const Value map = Value{{"rt-old", "rt-copy"}, {"rt-unset", "rt-old"}};
    // Each pass reads the tables as the one before left them, though it did not wait.
    for (bool disable : {false, true, false})
        SwitchTraffic::setDisableAllPathbookPropagationInVnet(false, net, vnet("rg-net", "vnet1"), staged, map, disable);
    // main-1 and rt-copy change in every pass, rt-old (already enabled) in the last two.
    EXPECT_EQ(cloud->count("PUT", "/routeTables/"), 8u);
    EXPECT_EQ(cloud->countStatus(409), 0u);
    for (const char* table : {"vnet1-main-1", "rt-copy", "rt-old"})
        EXPECT_EQ(attr(net.route_tables().get("rg-net", table), "disable_bgp_route_propagation"), false) << table;
}

TEST_F(SwitchCloudTest, RestoreTurnsPropagationOnForEveryRecordedTableItCanRead) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const Value records = Value::array({record("vnet1-main-1", false), record("gone", false), record("rt-old", true)});
    struct Case {
        bool dryRun;
        Value list;
        size_t puts;
    };
    for (const Case& c : {Case{true, records, 0}, Case{false, records, 2}, Case{false, Value::array(), 0}}) {
        SCOPED_TRACE(c.dryRun);
        tq::RunMode::decide({.dryRun = c.dryRun});
        cloud->clearRequests();
        tq::log::LogCapture capture("tq.arm.flipkit");
        SwitchTraffic::restorePathbookPropagationInVnet(net, c.list);
        std::vector<std::string> expected = {"- Restore propagate-gateway-route in UDR route table"};
        if (!c.list.empty())
            expected.insert(expected.end(), {"  enable propagate-gateway-route in vnet1-main-1", "  **Alert** gone not found",
                                             "  enable propagate-gateway-route in rt-old"});
        EXPECT_EQ(capture.messages(Level::INFO), expected);
        EXPECT_EQ(writes(), c.puts);  // rt-old is written although propagation was already on
    }
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "vnet1-main-1"), "disable_bgp_route_propagation"), false);
}

// The flags as they were before the first pass go back table by table after both passes: a
// table whose propagation was on is not left off, nor one that was off left on; a write that
// Azure accepts and then fails counts.
TEST_F(SwitchCloudTest, RecordedPropagationComesBackAsItWasForEveryTable) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const std::vector<std::string> staged = {"vnet1-main-1:rg-net", "rt-copy:rg-net", "rt-unset:rg-net"};
    const Value map = Value{{"rt-old", "rt-unset"}, {"rt-other", "gone"}};
    const Value recorded = SwitchTraffic::readPathbookPropagationInVnet(false, net, vnet("rg-net", "vnet1"), staged, map);
    // Every table a pass changes, in its order; a missing one is not; unset reads as on.
    EXPECT_EQ(recorded, Value::array({record("vnet1-main-1", true), record("rt-unset", false), record("rt-copy", true)}));
    for (bool disable : {false, true})
        SwitchTraffic::setDisableAllPathbookPropagationInVnet(false, net, vnet("rg-net", "vnet1"), staged, map, disable);
    cloud->setLroRule({"PUT", "/routeTables/rt-unset$", fakecloud::LroOutcome::Fail, 1});
    EXPECT_EQ(SwitchTraffic::restoreRecordedPathbookPropagation(net, Value::parse(recorded.dump())), 1);
    EXPECT_EQ(tq::azure::ArmClient::inFlightCount(), 0u);
    cloud->clearRequests();
    EXPECT_EQ(SwitchTraffic::restoreRecordedPathbookPropagation(net, recorded), 0);
    EXPECT_EQ(writes(), 1u);  // only rt-unset was not back yet
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "vnet1-main-1"), "disable_bgp_route_propagation"), true);
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "rt-unset"), "disable_bgp_route_propagation"), false);
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "rt-copy"), "disable_bgp_route_propagation"), true);
}

// The tables' writes are started side by side and awaited once, not table by table; one of
// them failing after Azure accepted it is still counted, and the others land.
TEST_F(SwitchCloudTest, RecordedPropagationWritesGoSideBySideAndAreAwaitedOnce) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const std::vector<std::string> staged = {"vnet1-main-1:rg-net", "rt-copy:rg-net", "rt-unset:rg-net"};
    const Value map = Value{{"rt-old", "rt-unset"}};
    const Value recorded = SwitchTraffic::readPathbookPropagationInVnet(false, net, vnet("rg-net", "vnet1"), staged, map);
    // Propagation on everywhere: main-1 and rt-copy (recorded off) must be written back.
    SwitchTraffic::setDisableAllPathbookPropagationInVnet(false, net, vnet("rg-net", "vnet1"), staged, map, false);
    ASSERT_EQ(ArmClient::awaitInFlight(), 0);
    cloud->options().lroPolls = 0;
    cloud->options().lroDurationMs = 200;
    cloud->setLroRule({"PUT", "/routeTables/vnet1-main-1$", fakecloud::LroOutcome::Fail, 1});
    cloud->clearRequests();
    tq::log::LogCapture waits("tq.net.arm", Level::DEBUG);
    EXPECT_EQ(SwitchTraffic::restoreRecordedPathbookPropagation(net, recorded), 1);
    std::vector<std::string> waitLines;
    for (const auto& m : waits.messages(Level::DEBUG))
        if (m.rfind("waited once for ", 0) == 0) waitLines.push_back(m);
    EXPECT_EQ(waitLines.size(), 1u) << ::testing::PrintToString(waitLines);
    EXPECT_EQ(writes(), 2u);
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "rt-copy"), "disable_bgp_route_propagation"), true);
    EXPECT_EQ(attr(net.route_tables().get("rg-net", "vnet1-main-1"), "disable_bgp_route_propagation"), false);
}

TEST_F(SwitchCloudTest, TheFirstVnetLockIsDeletedAndLoggedSoItCanBeRestored) {
    struct Case {
        const char* why;
        const char* rg;
        const char* vnet;
        bool dryRun;
        int indent;
        Lines lines;
        size_t deletes;
        std::vector<std::string> left;
    };
    std::vector<Case> cases = {
        {"no lock", "rg-net", "vnet-bare", false, 0,
         {{Level::INFO, "- Delete vnet lock in vnet-bare"}, {Level::INFO, "  no vnet lock found"}}, 0, {}},
        {"dry run", "rg-net", "vnet-cnd", true, 0,
         {{Level::INFO, "- Delete vnet lock in vnet-cnd"}, {Level::INFO, "  delete lock keep-first"}}, 0,
         {"keep-first", "keep-second"}},
        {"two locks, indented", "rg-net", "vnet-cnd", false, 2,
         {{Level::INFO, "  - Delete vnet lock in vnet-cnd"},
          {Level::INFO, "    delete lock keep-first"},
          {Level::INFO, "    deleted lock keep-first (level CanNotDelete, notes 'owned by netops', id /subscriptions/" +
                            std::string(switchtest::kSub) +
                            "/resourceGroups/rg-net/providers/Microsoft.Network/virtualNetworks/vnet-cnd/providers/"
                            "Microsoft.Authorization/locks/keep-first) of vnet vnet-cnd"}},
         1, {"keep-second"}},
        // Azure lists the lock vnet-child inherits from its resource group before its own.
        {"an own and an inherited lock", "rg-locked", "vnet-child", false, 0,
         {{Level::INFO, "- Delete vnet lock in vnet-child"},
          {Level::INFO, "  delete lock own"},
          {Level::INFO, "  deleted lock own (level CanNotDelete, id /subscriptions/" + std::string(switchtest::kSub) +
                            "/resourceGroups/rg-locked/providers/Microsoft.Network/virtualNetworks/vnet-child/providers/"
                            "Microsoft.Authorization/locks/own) of vnet vnet-child"}},
         1, {"rg-keep"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.why);
        tq::RunMode::decide({.dryRun = c.dryRun});
        cloud->clearRequests();
        tq::log::LogCapture capture("tq.arm.flipkit");
        SwitchTraffic::deleteVnetLock(cred.get(), vnet(c.rg, c.vnet), c.indent);
        EXPECT_EQ(capture.entries(), c.lines);
        EXPECT_EQ(cloud->count("DELETE", "/locks/"), c.deletes);
        if (c.vnet == std::string("vnet-child")) {
            // A second call finds only the inherited lock, which is not the VNet's: it is named
            // and left alone.
            capture.clear();
            cloud->clearRequests();
            SwitchTraffic::deleteVnetLock(cred.get(), vnet(c.rg, c.vnet));
            EXPECT_EQ(capture.entries(),
                      (Lines{{Level::INFO, "- Delete vnet lock in vnet-child"},
                             {Level::INFO, "  no vnet lock found"},
                             {Level::INFO, "  lock rg-keep is inherited (/subscriptions/" + std::string(switchtest::kSub) +
                                               "/resourceGroups/rg-locked/providers/Microsoft.Authorization/locks/rg-keep) "
                                               "-- left in place"}}));
            EXPECT_EQ(cloud->count("DELETE", "/locks/"), 0u);
        }
        ManagementLockClient client(cred->getSPC(), cred->getSubId(), fast());
        std::vector<std::string> left;
        for (const auto& l : client.management_locks().list_at_resource_level(c.rg, "Microsoft.Network", "", "virtualNetworks", c.vnet))
            left.push_back(name(l));
        EXPECT_EQ(left, c.left);
    }
}

TEST_F(SwitchCloudTest, NoLockOperationWithoutACredentialOrAVnetAndARefusedListingIsAnError) {
    tq::log::LogCapture capture("tq.arm.flipkit");
    SwitchTraffic::deleteVnetLock(nullptr, vnet("rg-net", "vnet-cnd"));
    SwitchTraffic::deleteVnetLock(cred.get(), nullptr);
    EXPECT_TRUE(capture.entries().empty());
    EXPECT_TRUE(cloud->requests().empty());

    cloud->injectFault({"GET", "/locks$", 403, "", -1, "AuthorizationFailed", "cannot read locks"});
    SwitchTraffic::deleteVnetLock(cred.get(), vnet("rg-net", "vnet-cnd"));
    EXPECT_EQ(capture.entries(), (Lines{{Level::INFO, "- Delete vnet lock in vnet-cnd"},
                                        {Level::ERROR, "  **Error** (AuthorizationFailed) cannot read locks"}}));
    EXPECT_EQ(writes(), 0u);
}
