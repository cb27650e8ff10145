// The revert record where the next run looks: the S3 copy follows the account folder after a
// failure and after a revert, a forward run refuses an account whose copy holds a record, and an
// S3 failure stays with its account.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "switch_program/SwitchRuns.h"
#include "tq/BackupFiles.h"

namespace {

using namespace switchtest;

class RevertS3 : public switchtest::AppliedDemoTest {};


const std::string kRecordKey = switchtest::kAccount + "/" + tq::arm::res::Globals::RECORD_FOLDER + "/revert.json";

std::string objectBody(SwitchCase& c, const std::string& key) {
    std::lock_guard guard(c.cloud->mutex());
    auto& objects = c.cloud->state<fakecloud::S3Store>("s3").buckets["tq-e2e"];
    return objects.count(key) ? objects[key].body : std::string("<none>");
}

fakecloud::Fault refusedSubnetWrite(const std::string& vnet) {
    return switchtest::refusal("PUT", "/virtualNetworks/" + vnet + "/subnets/");
}

TEST_F(RevertS3, ARecordStoredOnFailureReachesS3AndAnotherMachinesForwardRunIsRefused) {
    SwitchCase c("s3-failure");
    c.useS3();
    c.cloud->injectFault(refusedSubnetWrite("spoke-data"));
    const auto forward = c.run({"--s3backup"});
    EXPECT_EQ(forward.status, 1) << forward.out << forward.err;
    ASSERT_TRUE(fs::exists(c.revertRecord())) << forward.log;
    EXPECT_EQ(objectBody(c, kRecordKey), e2e::slurp(c.revertRecord()));
    c.cloud->clearFaults();

    // Another machine: an account folder without the record, the copy fetched from S3.
    fs::remove(c.revertRecord());
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--s3download", "--dry_run"},
                                                 std::vector<std::string>{"--s3download", "--s3backup"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        c.cloud->clearRequests();
        c.cloud->controller().clearRequests();
        const auto r = c.run(args);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.log, "**Error** the S3 copy of account " + e2e::subId(1) + " holds a revert record")) << r.log;
        EXPECT_EQ(switchtest::azureWrites(*c.cloud), std::vector<std::string>{});
        EXPECT_EQ(switchtest::controllerChanges(*c.cloud), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(c.revertRecord()));
    }
    // That machine reverts from the copy.
    const auto revert = c.run({"--revert", "--s3download", "--s3backup"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_EQ(objectBody(c, kRecordKey), "<none>");
}

TEST_F(RevertS3, AfterARevertTheCopyEqualsTheAccountFolder) {
    SwitchCase c("s3-equal");
    c.useS3();
    ASSERT_EQ(c.run({"--s3backup"}).status, 0);
    ASSERT_NE(objectBody(c, switchtest::kAccount + "/subnet-route-table-associations.tf"), "<none>");
    const auto revert = c.run({"--revert", "--s3backup"});
    ASSERT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;

    std::set<std::string> local;
    for (const auto& f : tq::backup::backupFiles(c.account()))
        local.insert(switchtest::kAccount + "/" + fs::relative(f, c.account()).generic_string());
    const auto keys = c.s3Keys();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), local);
    for (const auto& key : local)
        EXPECT_EQ(objectBody(c, key), e2e::slurp(c.account() / key.substr(switchtest::kAccount.size() + 1))) << key;
    EXPECT_EQ(local.count(kRecordKey), 0u);
    EXPECT_EQ(local.count(switchtest::kAccount + "/subnet-route-table-associations.tf"), 0u);
}

// A revert does not need S3: a copy it cannot read (no AWS keys here) is said so at the start and
// at the end, with no error of that account, and a later account is still taken (without a
// record, it cannot tell whether its copy holds one: that error is its own).
TEST_F(RevertS3, AnS3FailureAtTheEndOfARevertStaysWithItsAccount) {
    if (std::getenv("AWS_ACCESS_KEY_ID")) GTEST_SKIP() << "the test needs an environment without AWS keys";
    SwitchCase c("s3-no-keys");
    ASSERT_EQ(c.run({}).status, 0);
    // An `aws` section, but no keys in the environment; a later account follows.
    c.yaml["aws"] = Value{{"bucket", "tq-e2e"}, {"region", "us-east-1"}};
    Value later = e2e::accountEntry(e2e::subId(7), "later-prod", Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24")}));
    later["vwan"] = nullptr;
    c.yaml["account_info"].push_back(later);
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;
    EXPECT_FALSE(contains(r.log, "**Error** revert incomplete for account " + e2e::subId(1))) << r.log;
    EXPECT_FALSE(contains(r.log, "ERROR - **Error** account " + e2e::subId(1))) << r.log;
    EXPECT_TRUE(contains(r.log, "**Error** cannot tell whether the S3 copy of account " + e2e::subId(7))) << r.log;
    const size_t failed = r.log.find("**Alert** the S3 copy of account " + e2e::subId(1) + " cannot be read");
    ASSERT_NE(failed, std::string::npos) << r.log;
    EXPECT_TRUE(contains(r.log.substr(failed), "AWS_ACCESS_KEY_ID")) << r.log;
    EXPECT_TRUE(contains(r.log, "**Alert** cannot compare the revert record of account " + e2e::subId(1))) << r.log;
    EXPECT_FALSE(contains(r.log, "still holds the switched folder")) << r.log;
    // The local record went; the later account was still taken.
    EXPECT_FALSE(fs::exists(c.revertRecord()));
    EXPECT_NE(r.log.find("revert.json NOT found for account " + e2e::subId(7), failed), std::string::npos) << r.log;
    EXPECT_FALSE(contains(r.err, "error:")) << r.err;
}

// The copy never held the record (the forward run had no S3 option): an exact revert without S3
// options leaves S3 alone and ends 0 whatever S3 answers; where the copy cannot be read, a
// warning says exactly that.
TEST_F(RevertS3, AnExactRevertLeavesACopyWithoutTheRecordAlone) {
    struct Case {
        std::string name;
        std::function<void(SwitchCase&)> s3;
        std::string said;  // a line the revert must give, if any
    };
    const std::string unread = "**Alert** the S3 copy of account " + e2e::subId(1) + " cannot be read";
    const std::vector<Case> cases = {
        {"uploads-refused", [](SwitchCase& c) { c.cloud->injectFault(switchtest::refusal("PUT", "^/s3/")); }, ""},
        {"s3-answers-500",
         [](SwitchCase& c) {
             fakecloud::Fault f;
             f.pathRegex = "^/s3/";
             f.code = "InternalError";
             c.cloud->injectFault(f);
         },
         unread},
        {"no-aws-keys", [](SwitchCase& c) { c.env = {"AWS_ENDPOINT_URL=" + c.cloud->url() + "/s3"}; }, unread},
        {"no-bucket", [](SwitchCase& c) { c.yaml["aws"]["bucket"] = "tq-no-such-bucket"; }, ""},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        if (k.name == "no-aws-keys" && std::getenv("AWS_ACCESS_KEY_ID")) continue;
        SwitchCase c("exact-revert-" + k.name);
        c.useS3();
        ASSERT_EQ(c.run({}).status, 0);
        ASSERT_EQ(c.s3Keys(), std::vector<std::string>{});
        k.s3(c);
        const auto r = c.run({"--revert"});
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_FALSE(fs::exists(c.revertRecord())) << r.log;
        c.cloud->clearFaults();
        EXPECT_EQ(c.s3Keys(), std::vector<std::string>{}) << r.log;
        EXPECT_FALSE(contains(r.log, "still holds the switched folder")) << r.log;
        if (!k.said.empty()) {
            EXPECT_TRUE(contains(r.log, k.said)) << r.log;
        }
    }
}

// A bucket that does not exist holds no record: a forward run is not refused for it. An upload
// asked for still fails and says so, before the account's first change; its dry run ends the same.
TEST_F(RevertS3, ABucketThatDoesNotExistHoldsNoRecord) {
    SwitchCase c("no-bucket");
    c.useS3();
    c.yaml["aws"]["bucket"] = "tq-no-such-bucket";
    // The first object put is the mark that the record beside it is the early one.
    const std::string recordPut = "PUT /s3/tq-no-such-bucket/" + switchtest::kAccount + "/tq-records/revert.early";
    for (const bool dryRun : {true, false}) {
        SCOPED_TRACE(dryRun ? "dry run" : "run");
        c.cloud->clearRequests();
        c.cloud->controller().clearRequests();
        const auto backup = c.run(dryRun ? std::vector<std::string>{"--s3backup", "--dry_run"}
                                         : std::vector<std::string>{"--s3backup"});
        EXPECT_EQ(backup.status, 1) << backup.log;
        EXPECT_TRUE(contains(backup.log, "**Error** the revert record of account " + e2e::subId(1) +
                                             " cannot be put into its S3 copy before the first change"))
            << backup.log;
        EXPECT_TRUE(contains(backup.log, "does not exist -- account " + e2e::subId(1) + " not switched")) << backup.log;
        EXPECT_FALSE(contains(backup.log, "cannot tell whether")) << backup.log;
        EXPECT_EQ(switchtest::azureWrites(*c.cloud), dryRun ? std::vector<std::string>{} : std::vector<std::string>{recordPut})
            << backup.log;
        EXPECT_EQ(switchtest::controllerChanges(*c.cloud), std::vector<std::string>{}) << backup.log;
        EXPECT_FALSE(fs::exists(c.revertRecord())) << backup.log;
    }

    for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry_run"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const auto r = c.run(args);
        EXPECT_EQ(r.status, 0) << r.log;
        EXPECT_FALSE(contains(r.log, "cannot tell whether")) << r.log;
    }
    EXPECT_TRUE(fs::exists(c.revertRecord()));
}

}  // namespace
