// A revert record damaged after the switch-over is refused by the revert before it changes
// anything: two VNets' entries swapped between their keys, a table's propagation flags that are
// not a list or lack what the revert reads. The revert ends with status 1 and names the damage,
// the fake's log shows no write to Azure or the controller, and the record and the account
// folder stay as they were; the undamaged record then reverts exactly.
#include <gtest/gtest.h>

#include <functional>

#include "Estates.h"
#include "Rehearsal.h"

namespace rehearsal {
namespace {

// The key of a VNet's entries in a section of the record.
std::string vnetKeyIn(const Value& record, const std::string& section, const std::string& vnetName) {
    for (const auto& [key, entry] : record[section].items())
        if (key.ends_with(":" + vnetName)) return key;
    ADD_FAILURE() << "no entry of " << vnetName << " in " << section << ": " << record[section].dump();
    return "";
}

void swapVnets(Value& record, const std::string& section) {
    const std::string app = vnetKeyIn(record, section, "spoke-app"), data = vnetKeyIn(record, section, "spoke-data");
    std::swap(record[section][app], record[section][data]);
}

TEST(DamagedRevertRecord, IsRefusedBeforeAnyChangeAndTheRecordIsKept) {
    e2e::Scenario scenario("rehearsal-damaged-record");
    const Prepared prepared = prepare(scenario, smallEstate(), smallYaml());
    ASSERT_FALSE(prepared.applied.is_null()) << "discovery or the apply failed";
    Stage st(prepared, "damaged");
    const Value before = st.cloud->estate();
    const RunResult fwd = st.switchTraffic({});
    ASSERT_EQ(fwd.status, 0) << fwd.out;
    const auto records = st.revertRecords("acct-one");
    ASSERT_EQ(records.size(), 1u);
    const std::string good = e2e::slurp(records[0]);
    const Value record = Value::parse(good);

    struct Damage {
        std::string name;
        std::function<void(Value&)> apply;
        std::string named;  // what the error line says of it
    };
    const std::vector<Damage> damages = {
        {"remote-gateway peerings of spoke-app and spoke-data swapped", [](Value& r) { swapVnets(r, "peering_prop"); },
         "not to the one it is filed under"},
        {"deleted peerings of spoke-app and spoke-data swapped", [](Value& r) { swapVnets(r, "peerings"); },
         "not to the one it is filed under"},
        {"spoke-data's table flags not a list",
         [](Value& r) { r["rtb_propagation"][vnetKeyIn(r, "rtb_propagation", "spoke-data")] = Value::object(); },
         "is a mapping, not a list"},
        {"a table flag of spoke-data without its table's name",
         [](Value& r) { r["rtb_propagation"][vnetKeyIn(r, "rtb_propagation", "spoke-data")].back().erase("route_table_name"); },
         "'route_table_name' is missing"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        Value damaged = record;
        d.apply(damaged);
        ASSERT_NE(damaged, record);
        e2e::spit(records[0], damaged.dump(1));
        const auto folder = snapshotFiles(st.account("acct-one"));
        st.cloud->clearWriteFault();  // the write log starts again
        const RunResult rev = st.switchTraffic({"--revert"});
        EXPECT_EQ(rev.status, 1) << rev.out;
        EXPECT_NE(rev.out.find("revert.json of account "), std::string::npos) << rev.out;
        EXPECT_NE(rev.out.find(d.named), std::string::npos) << rev.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << rev.out;
        EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << "the account folder changed\n" << rev.out;
    }
    // The record as the switch-over left it still reverts everything.
    e2e::spit(records[0], good);
    const RunResult rev = st.switchTraffic({"--revert"});
    EXPECT_EQ(rev.status, 0) << rev.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << rev.out;
    EXPECT_TRUE(st.revertRecords("acct-one").empty());
}

}  // namespace
}  // namespace rehearsal
