// A switch-over that fails, or is killed, at any one of its writes leaves a revert record
// from which the first revert restores the estate and the controller exactly. The writes are
// those of a clean forward run on the small estate: Azure PUT/DELETE/POST actions and changing
// controller actions, numbered by the fake cloud. A revert whose Azure write fails after Azure
// accepted it keeps its record for a second revert, and one killed after any of its own writes
// is finished by the next.
//
// The loops over the writes run in shards, each a test of its own (and so a process of its own
// under ctest), so that the positions run side by side; every shard counts the writes of its
// own clean run and takes its share of the same numbering.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

#include "Estates.h"
#include "Rehearsal.h"
#include "Shards.h"

namespace rehearsal {
namespace {

TEST(EveryWritePositions, ShardsTakeEachPositionExactlyOnce) {
    for (long n = 0; n <= 4 * kShards + 3; ++n) {
        std::vector<int> taken(n + 1, 0);
        for (int shard = 0; shard < kShards; ++shard)
            for (long k : shardPositions(shard, n)) {
                ASSERT_GE(k, 1) << "n " << n << ", shard " << shard;
                ASSERT_LE(k, n) << "n " << n << ", shard " << shard;
                ++taken[k];
            }
        for (long k = 1; k <= n; ++k) EXPECT_EQ(taken[k], 1) << "position " << k << " of " << n;
    }
}

class EveryWrite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<e2e::Scenario>("rehearsal-every-write");
        prepared_ = std::make_unique<Prepared>(prepare(*scenario_, smallEstate(), smallYaml()));
        if (::testing::Test::HasFailure()) return;
        Stage st(*prepared_, "clean");
        const RunResult r = st.switchTraffic({});
        if (r.status != 0) ADD_FAILURE() << "the clean forward run failed:\n" << r.out;
        writes_ = st.cloud->writes();
    }
    static void TearDownTestSuite() {
        prepared_.reset();
        scenario_.reset();
        revertWrites_ = Value();
    }
    static std::string describe(long k) {
        const Value& w = writes_[k - 1];
        return "write " + std::to_string(k) + " (" + w["service"].get<std::string>() + " " + w["method"].get<std::string>() +
               " " + w["target"].get<std::string>() + ")";
    }
    // How well a revert (and, when it kept its record after a failed restore, a second one)
    // brought the estate back to `before`.
    struct Restore {
        bool exact = false;         // after the first revert, field by field
        bool exactLoose = false;    // the same but for the propagation flag of tables the apply made
        bool secondExact = false;   // after a second revert, field by field
        bool needed2 = false;       // the first revert kept its record
    };
    static Restore revertRestores(const Stage& st, const Value& before, const std::string& what) {
        Restore out;
        const RunResult rev = st.switchTraffic({"--revert"});
        const Value after = st.cloud->estate();
        const std::string diff = joinLines(estateDifferences(before, after));
        out.exact = rev.status == 0 && diff.empty();
        out.exactLoose = rev.status == 0 && estateDifferences(before, after, prepared_->createdTables).empty();
        // The first revert is exact, the propagation flag of every table included.
        EXPECT_EQ(rev.status, 0) << what << "\n" << rev.out;
        EXPECT_EQ(diff, "") << what << "\n" << rev.out;
        if (rev.status == 0) {
            EXPECT_TRUE(st.recordFilesGone("acct-one")) << what;
            return out;
        }
        // The record stays for a second revert, which must finish the job.
        out.needed2 = true;
        EXPECT_EQ(rev.status, 1) << what << "\n" << rev.out;
        EXPECT_NE(rev.out.find("revert incomplete for account"), std::string::npos) << what << "\n" << rev.out;
        EXPECT_EQ(st.revertRecords("acct-one").size(), 1u) << what;
        const RunResult again = st.switchTraffic({"--revert"});
        EXPECT_EQ(again.status, 0) << what << " (second revert)\n" << again.out;
        const std::string secondDiff = joinLines(estateDifferences(before, st.cloud->estate()));
        EXPECT_EQ(secondDiff, "") << what << " (second revert)\n" << again.out;
        EXPECT_TRUE(st.recordFilesGone("acct-one")) << what;
        out.secondExact = again.status == 0 && secondDiff.empty();
        return out;
    }
    struct Tally {
        long exact = 0, exactLoose = 0, needed2 = 0, secondExact = 0;
        std::string looseAt, secondAt;  // the writes k where the first revert was not exact
        void add(long k, const Restore& r) {
            exact += r.exact;
            exactLoose += r.exactLoose;
            needed2 += r.needed2;
            secondExact += r.secondExact;
            if (!r.exact && r.exactLoose) looseAt += " " + std::to_string(k);
            if (r.needed2) secondAt += " " + std::to_string(k);
        }
        std::string text(long n) const {
            return "restores exact " + std::to_string(exact) + "/" + std::to_string(n) + ", exact but for the propagation flag of unused tables the apply made " +
                   std::to_string(exactLoose) + "/" + std::to_string(n) + ", second revert needed " + std::to_string(needed2) +
                   " (exact after it " + std::to_string(secondExact) + "); flag only at k =" + looseAt + "; second revert at k =" +
                   secondAt;
        }
    };

    // The writes of a revert after a clean forward run, numbered from 1 as the faults count them.
    static const Value& revertWrites() {
        if (!revertWrites_.is_null()) return revertWrites_;
        Stage st(*prepared_, "revert-writes");
        const RunResult fwd = st.switchTraffic({});
        EXPECT_EQ(fwd.status, 0) << fwd.out;
        st.cloud->clearWriteFault();  // the numbering starts again for the revert
        const RunResult rev = st.switchTraffic({"--revert"});
        EXPECT_EQ(rev.status, 0) << rev.out;
        revertWrites_ = fwd.status == 0 && rev.status == 0 ? st.cloud->writes() : Value::array();
        return revertWrites_;
    }

    // The account folder's Terraform files, which a revert marks back and cuts to their size
    // before the switch-over.
    static std::map<std::string, std::string> terraformFiles(const Stage& st) {
        std::map<std::string, std::string> out;
        for (const auto& [rel, text] : snapshotFiles(st.account("acct-one")))
            if (rel.ends_with(".tf")) out[rel] = text;
        return out;
    }

    static std::unique_ptr<e2e::Scenario> scenario_;
    static std::unique_ptr<Prepared> prepared_;
    static Value writes_;
    static Value revertWrites_;
};

std::unique_ptr<e2e::Scenario> EveryWrite::scenario_;
std::unique_ptr<Prepared> EveryWrite::prepared_;
Value EveryWrite::writes_;
Value EveryWrite::revertWrites_;

TEST_F(EveryWrite, CleanRunMakesEveryKindOfWrite) {
    ASSERT_TRUE(writes_.is_array());
    std::set<std::string> kinds;
    for (const auto& w : writes_) {
        // The numbering the loops below use, for their messages' readers.
        const std::string target = w["target"];
        const auto cut = target.size() > 70 ? target.substr(target.size() - 70) : target;
        std::cout << "[ write    ] " << w["n"] << " " << w["service"].get<std::string>() << " " << w["method"].get<std::string>()
                  << " ..." << cut << "\n";
        const std::string method = w["method"];
        if (w["service"] == "controller") kinds.insert(method);
        else if (target.find("/locks/") != std::string::npos) kinds.insert(method + " lock");
        else if (target.find("/hubVirtualNetworkConnections/") != std::string::npos) kinds.insert(method + " hub connection");
        else if (target.find("/virtualNetworkPeerings/") != std::string::npos) kinds.insert(method + " peering");
        else if (target.find("/subnets/") != std::string::npos) kinds.insert(method + " subnet");
        else if (target.find("/routeTables/") != std::string::npos) kinds.insert(method + " route table");
    }
    const std::set<std::string> expected = {"DELETE lock", "PUT route table", "PUT subnet", "attach_spoke_to_transit_gw",
                                            "edit_gw_adv_cidr", "PUT peering", "DELETE peering", "DELETE hub connection"};
    for (const auto& k : expected) EXPECT_TRUE(kinds.count(k)) << k;
}

// The loops over every write, each run in kShards shards.
class EveryWriteShard : public EveryWrite, public ::testing::WithParamInterface<int> {
protected:
    std::vector<long> positions(long n) const { return shardPositions(GetParam(), n); }
    std::string shard() const { return "shard " + std::to_string(GetParam() + 1) + "/" + std::to_string(kShards); }
};

TEST_P(EveryWriteShard, FailureAtAnyWriteEndsWithStatusOneAndTheRevertRestores) {
    const long n = static_cast<long>(writes_.size());
    ASSERT_GE(n, kShards) << "fewer writes than shards";
    const std::vector<long> ks = positions(n);
    Tally tally;
    for (long k : ks) {
        const std::string what = "failure at " + describe(k);
        Stage st(*prepared_, "fail-" + std::to_string(k));
        const Value before = st.cloud->estate();
        st.cloud->setWriteFault(Value{{"failAt", k}});
        const RunResult fwd = st.switchTraffic({});
        EXPECT_EQ(fwd.status, 1) << what << "\n" << fwd.out;
        const Value tried = st.cloud->writes();
        ASSERT_GE(static_cast<long>(tried.size()), k) << what;
        EXPECT_TRUE(tried[k - 1]["failed"].get<bool>()) << what;
        EXPECT_EQ(st.revertRecords("acct-one").size(), 1u) << what;
        st.cloud->clearWriteFault();
        tally.add(k, revertRestores(st, before, what));
    }
    std::cout << "[ figures  ] failure at write k =" << positionsText(ks) << " (" << shard() << " of 1.." << n
              << "): " << tally.text(static_cast<long>(ks.size())) << std::endl;
}

TEST_P(EveryWriteShard, KillRightAfterAnyWriteLeavesARecordTheRevertRestoresFrom) {
    const long n = static_cast<long>(writes_.size());
    ASSERT_GE(n, kShards) << "fewer writes than shards";
    const std::vector<long> ks = positions(n);
    Tally tally;
    for (long k : ks) {
        const std::string what = "kill after " + describe(k);
        Stage st(*prepared_, "kill-" + std::to_string(k));
        const Value before = st.cloud->estate();
        const RunResult fwd = st.switchTraffic({}, [&](pid_t pid) {
            st.cloud->setWriteFault(Value{{"killAt", k}, {"pid", static_cast<int>(pid)}});
        });
        EXPECT_EQ(fwd.signal, SIGKILL) << what << "\n" << fwd.out;
        EXPECT_EQ(static_cast<long>(st.cloud->writes().size()), k) << what;
        st.cloud->clearWriteFault();
        tally.add(k, revertRestores(st, before, what));
    }
    std::cout << "[ figures  ] kill after write k =" << positionsText(ks) << " (" << shard() << " of 1.." << n
              << "): " << tally.text(static_cast<long>(ks.size())) << std::endl;
}

// Every Azure write of a revert (after a clean forward run) in turn is accepted and then fails
// as an operation: the revert says it is incomplete, keeps its record and ends with status 1,
// and a second revert brings the estate back exactly.
TEST_P(EveryWriteShard, RevertWriteFailingAfterAcceptanceKeepsTheRecord) {
    const Value& revertWrites = EveryWrite::revertWrites();
    const long n = static_cast<long>(revertWrites.size());
    ASSERT_GE(n, kShards) << "fewer writes than shards";
    const std::vector<long> ks = positions(n);
    long operations = 0, kept = 0;
    for (long k : ks) {
        if (revertWrites[k - 1]["service"] != "azure") continue;
        const std::string what = "revert write " + std::to_string(k) + " (" + revertWrites[k - 1]["method"].get<std::string>() +
                                 " " + revertWrites[k - 1]["target"].get<std::string>() + ") failing after acceptance";
        Stage st(*prepared_, "accept-fail-" + std::to_string(k));
        const Value before = st.cloud->estate();
        const RunResult fwd = st.switchTraffic({});
        ASSERT_EQ(fwd.status, 0) << what << "\n" << fwd.out;
        st.cloud->setWriteFault(Value{{"failAfterAcceptAt", k}});
        const RunResult rev = st.switchTraffic({"--revert"});
        bool failed = false;
        for (const auto& r : st.cloud->requests()) failed |= r["outcome"] == "Failed";
        // Only a long-running write has an operation that can fail.
        if (!failed) continue;
        ++operations;
        EXPECT_EQ(rev.status, 1) << what << "\n" << rev.out;
        EXPECT_NE(rev.out.find("revert incomplete for account"), std::string::npos) << what << "\n" << rev.out;
        const bool recordKept = st.revertRecords("acct-one").size() == 1u;
        EXPECT_TRUE(recordKept) << what;
        kept += recordKept && rev.status == 1;
        st.cloud->clearWriteFault();
        const RunResult again = st.switchTraffic({"--revert"});
        EXPECT_EQ(again.status, 0) << what << " (second revert)\n" << again.out;
        EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << what << " (second revert)\n" << again.out;
        EXPECT_TRUE(st.recordFilesGone("acct-one")) << what;
    }
    // Every shard's share holds a long-running write.
    EXPECT_GT(operations, 0) << shard() << ", revert writes" << positionsText(ks);
    std::cout << "[ figures  ] revert writes failing after acceptance, k =" << positionsText(ks) << " (" << shard()
              << " of 1.." << n << "): record kept with status 1 at " << kept << "/" << operations
              << " long-running writes (of " << ks.size() << " revert writes)" << std::endl;
}

// A revert killed right after any one of its own writes leaves its record, and the next
// revert finishes the job: the estate exactly as before the forward run, the account's
// Terraform files as they were, the record gone.
TEST_P(EveryWriteShard, RevertKilledAfterAnyOfItsWritesIsFinishedByTheNextRevert) {
    const Value& revertWrites = EveryWrite::revertWrites();
    const long n = static_cast<long>(revertWrites.size());
    ASSERT_GE(n, kShards) << "fewer writes than shards";
    const std::vector<long> js = positions(n);
    long exact = 0;
    std::string inexactAt;
    for (long j : js) {
        const Value& w = revertWrites[j - 1];
        const std::string what = "revert killed after its write " + std::to_string(j) + " (" + w["service"].get<std::string>() +
                                 " " + w["method"].get<std::string>() + " " + w["target"].get<std::string>() + ")";
        Stage st(*prepared_, "revert-kill-" + std::to_string(j));
        const Value before = st.cloud->estate();
        const auto tfBefore = terraformFiles(st);
        ASSERT_FALSE(tfBefore.empty()) << what;
        const RunResult fwd = st.switchTraffic({});
        ASSERT_EQ(fwd.status, 0) << what << "\n" << fwd.out;
        st.cloud->clearWriteFault();
        const RunResult killed = st.switchTraffic({"--revert"}, [&](pid_t pid) {
            st.cloud->setWriteFault(Value{{"killAt", j}, {"pid", static_cast<int>(pid)}});
        });
        EXPECT_EQ(killed.signal, SIGKILL) << what << "\n" << killed.out;
        EXPECT_EQ(static_cast<long>(st.cloud->writes().size()), j) << what;
        st.cloud->clearWriteFault();
        const RunResult again = st.switchTraffic({"--revert"});
        const std::string diff = joinLines(estateDifferences(before, st.cloud->estate()));
        const bool recordGone = st.recordFilesGone("acct-one");
        const bool filesBack = terraformFiles(st) == tfBefore;
        EXPECT_EQ(again.status, 0) << what << " (second revert)\n" << killed.out << "\n---\n" << again.out;
        EXPECT_EQ(diff, "") << what << " (second revert)\n" << again.out;
        EXPECT_TRUE(recordGone) << what;
        EXPECT_TRUE(filesBack) << what << ": the account's Terraform files differ from those before the forward run";
        if (again.status == 0 && diff.empty() && recordGone && filesBack) ++exact;
        else inexactAt += " " + std::to_string(j);
    }
    std::cout << "[ figures  ] revert killed after its write j =" << positionsText(js) << " (" << shard() << " of 1.." << n
              << "): the next revert restores exactly " << exact << "/" << js.size() << "; not at j =" << inexactAt
              << std::endl;
}

INSTANTIATE_TEST_SUITE_P(, EveryWriteShard, ::testing::Range(0, kShards), [](const ::testing::TestParamInfo<int>& info) {
    return "shard" + std::to_string(info.param + 1) + "of" + std::to_string(kShards);
});

// Azure ids compare without letter case, so an operator may spell the subscription id
// otherwise in the revert's YAML than in the forward run's: the revert still finds every entry
// of the record and restores exactly.
TEST_F(EveryWrite, RevertWithTheSubscriptionIdSpeltOtherwiseRestoresExactly) {
    Stage st(*prepared_, "respelt");
    const Value before = st.cloud->estate();
    const RunResult fwd = st.switchTraffic({});
    ASSERT_EQ(fwd.status, 0) << fwd.out;
    Value yaml = st.yaml();
    yaml["account_info"][0]["subscription_id"] = e2e::subId(1);
    ASSERT_NE(st.yaml()["account_info"][0]["subscription_id"], yaml["account_info"][0]["subscription_id"]);
    e2e::writeYaml(st.dir / "switch.yaml", yaml);
    const RunResult rev = st.switchTraffic({"--revert"});
    EXPECT_EQ(rev.status, 0) << rev.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << rev.out;
    EXPECT_TRUE(st.recordFilesGone("acct-one"));
}

}  // namespace
}  // namespace rehearsal
