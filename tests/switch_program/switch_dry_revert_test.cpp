// A revert's dry run ends as the revert would: a restore the revert cannot make (a recorded
// table gone since the switch-over) gives both the same error lines and status 1, and neither
// lets the record go, nor says it would.
#include <gtest/gtest.h>

#include <sstream>

#include "switch_program/SwitchRuns.h"

// Its own namespace: the unity build puts this file into one unit with others of the folder.
namespace switchtest::dryrevert {
namespace {

using namespace switchtest;

class DryRevert : public switchtest::AppliedDemoTest {};

// The log's error and alert lines, from their mark on (the time stamp left out), in order.
std::vector<std::string> verdictLines(const std::string& log) {
    std::vector<std::string> out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        const size_t error = line.find("**Error**"), alert = line.find("**Alert**");
        const size_t mark = std::min(error, alert);
        if (mark != std::string::npos) out.push_back(line.substr(mark));
    }
    return out;
}

TEST_F(DryRevert, ARestoreThatCannotBeMadeEndsTheDryRunAsTheRevert) {
    SwitchCase c("dry-revert-table-gone");
    c.useS3();
    c.yaml["switch_traffic"]["manage_propagate_gateway_routes"] = true;
    const auto forward = c.run({"--s3backup"});
    ASSERT_EQ(forward.status, 0) << forward.log;
    // A table whose propagation the record holds, deleted by hand (no subnet is on it).
    const std::string gone = "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + kRg +
                             "/providers/Microsoft.Network/routeTables/spoke-app-main-2";
    ASSERT_TRUE(contains(e2e::slurp(c.revertRecord()), "\"spoke-app-main-2\""));
    {
        std::lock_guard guard(c.cloud->mutex());
        ASSERT_TRUE(c.cloud->estate().remove(gone));
    }
    const std::string record = e2e::slurp(c.revertRecord());
    const auto keys = c.s3Keys();

    const auto dry = expectNoChange(c, {"--revert", "--dry_run"});
    c.cloud->clearRequests();
    const auto real = c.run({"--revert"});

    const std::string kept = "**Error** revert incomplete for account " + e2e::subId(1) + ": revert.json kept";
    EXPECT_EQ(real.status, 1) << real.log;
    EXPECT_EQ(dry.status, 1) << dry.log;
    for (const auto* r : {&dry, &real}) {
        EXPECT_TRUE(contains(r->log, "**Alert** spoke-app-main-2 -")) << r->log;
        EXPECT_TRUE(contains(r->log, kept)) << r->log;
    }
    EXPECT_FALSE(contains(dry.log, "would delete " + kAccount + "/" + tq::arm::res::Globals::RECORD_FOLDER)) << dry.log;
    EXPECT_EQ(verdictLines(dry.log), verdictLines(real.log));
    // The real revert kept the record, here and in S3.
    EXPECT_EQ(e2e::slurp(c.revertRecord()), record);
    const auto after = c.s3Keys();
    for (const auto& key : keys)
        if (contains(key, tq::arm::res::Globals::RECORD_FOLDER)) {
            EXPECT_NE(std::find(after.begin(), after.end(), key), after.end()) << key;
        }
}

}  // namespace
}  // namespace switchtest::dryrevert
