// A switch-over or a revert killed just before any one of its file replacements (the revert
// record stored, a VNet file marked or cut: every rename that puts a written file in place)
// leaves an account that the next revert restores exactly: the estate and the controller as
// before the switch-over, the account's Terraform files as they were, the record gone. The
// programs' test setting TQ_KILL_BEFORE_FILE_REPLACEMENT makes the kill.
//
// The small estate (one account, two VNets) and the wide one (two accounts, a VPN spoke, a
// second subscription). A shard takes every kShards-th position until a run ends before reaching
// it: the shards together take every position of the run without counting them first.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <tuple>

#include "Estates.h"
#include "Rehearsal.h"
#include "Shards.h"

namespace rehearsal {
namespace {

const std::string kKillBeforeReplacement = "TQ_KILL_BEFORE_FILE_REPLACEMENT";

class FileReplacementKill : public ::testing::Test {
protected:
    static void TearDownTestSuite() { prepared_.clear(); }

    // Discovery and the apply of an estate, once per test process, in a scenario folder that
    // lives as long as the suite.
    struct Estate {
        std::unique_ptr<e2e::Scenario> scenario;
        Prepared prepared;
    };
    static const Prepared& prepared(bool wide) {
        Estate& e = prepared_[wide];
        if (!e.scenario) {
            e.scenario = std::make_unique<e2e::Scenario>(wide ? "rehearsal-replacement-wide" : "rehearsal-replacement-small");
            e.prepared = wide ? prepare(*e.scenario, wideEstate(), wideYaml()) : prepare(*e.scenario, smallEstate(), smallYaml());
        }
        return e.prepared;
    }

    static std::map<std::string, std::string> killAt(long k) { return {{kKillBeforeReplacement, std::to_string(k)}}; }

    // The accounts' Terraform files, which a revert marks back and cuts to their size before
    // the switch-over.
    static std::map<std::string, std::string> terraformFiles(const Stage& st) {
        std::map<std::string, std::string> out;
        for (const auto& [rel, text] : snapshotFiles(st.terraformOutput()))
            if (rel.ends_with(".tf")) out[rel] = text;
        return out;
    }
    static bool recordsGone(const Stage& st) {
        return st.recordFilesGone("acct-one") && st.recordFilesGone("acct-two");
    }

    // The positions first, first + step, ..., each tried by `killedAt(k)` until it says the run
    // ended before reaching k; how many of those tried left an account restored exactly.
    struct Tally {
        long killed = 0, exact = 0, endedBefore = 0;
        std::string positions, inexactAt;
    };
    static Tally eachPosition(long first, long step, const std::function<bool(long, bool&)>& killedAt) {
        Tally t;
        for (long k = first;; k += step) {
            // Far more than a run of these estates replaces: a kill that never stops is a fault.
            if (k > 5000) {
                ADD_FAILURE() << "still killed before file replacement " << k;
                break;
            }
            bool exact = false;
            if (!killedAt(k, exact)) {
                t.endedBefore = k;
                break;
            }
            ++t.killed;
            t.positions += " " + std::to_string(k);
            if (exact) ++t.exact;
            else t.inexactAt += " " + std::to_string(k);
            if (::testing::Test::HasFatalFailure()) break;
        }
        return t;
    }

    // The revert that follows a killed run: it ends with 0 and gives back the estate, the
    // controller and the Terraform files exactly, and removes the record.
    static bool revertRestoresExactly(const Stage& st, const Value& before, const std::map<std::string, std::string>& tfBefore,
                                      const std::string& what, const RunResult& killed) {
        const RunResult rev = st.switchTraffic({"--revert"});
        const std::string diff = joinLines(estateDifferences(before, st.cloud->estate()));
        const bool recordGone = recordsGone(st);
        const bool filesBack = terraformFiles(st) == tfBefore;
        EXPECT_EQ(rev.status, 0) << what << "\n" << killed.out << "\n---\n" << rev.out;
        EXPECT_EQ(diff, "") << what << "\n" << rev.out;
        EXPECT_TRUE(recordGone) << what << "\n" << rev.out;
        EXPECT_TRUE(filesBack) << what << ": the account's Terraform files differ from those before the switch-over";
        return rev.status == 0 && diff.empty() && recordGone && filesBack;
    }

    static std::map<bool, Estate> prepared_;
};

std::map<bool, FileReplacementKill::Estate> FileReplacementKill::prepared_;

// The switch-over stores its record many times: its positions run in shards, per estate.
class FileReplacementKillShard : public FileReplacementKill, public ::testing::WithParamInterface<std::tuple<bool, int>> {
protected:
    bool wide() const { return std::get<0>(GetParam()); }
    int shardIndex() const { return std::get<1>(GetParam()); }
    std::string shard() const {
        return std::string(wide() ? "wide" : "small") + " estate, shard " + std::to_string(shardIndex() + 1) + "/" +
               std::to_string(kShards);
    }
};

TEST_P(FileReplacementKillShard, SwitchOverKilledBeforeAnyFileReplacementTheFirstRevertRestoresExactly) {
    const Prepared& p = prepared(wide());
    ASSERT_FALSE(p.applied.is_null()) << "discovery or the apply failed";
    const Tally t = eachPosition(shardIndex() + 1, kShards, [&](long k, bool& exact) {
        const std::string what = "switch-over killed before its file replacement " + std::to_string(k);
        Stage st(p, "forward-kill-" + std::to_string(k));
        const Value before = st.cloud->estate();
        const auto tfBefore = terraformFiles(st);
        const RunResult fwd = st.switchTraffic({}, nullptr, killAt(k));
        if (fwd.signal != SIGKILL) {
            // Fewer replacements than k: the run went to its end.
            EXPECT_EQ(fwd.status, 0) << what << "\n" << fwd.out;
            return false;
        }
        exact = revertRestoresExactly(st, before, tfBefore, what, fwd);
        return true;
    });
    EXPECT_GT(t.killed, 0) << shard();
    EXPECT_EQ(t.exact, t.killed) << "not exact at k =" << t.inexactAt;
    std::cout << "[ figures  ] switch-over killed before file replacement k =" << t.positions << " (" << shard()
              << "; the run ends before k = " << t.endedBefore << "): the first revert restores exactly " << t.exact << "/"
              << t.killed << std::endl;
}

// A revert replaces few files (each VNet file cut and marked back): one test per estate.
class FileReplacementKillEstate : public FileReplacementKill, public ::testing::WithParamInterface<bool> {};

TEST_P(FileReplacementKillEstate, RevertKilledBeforeAnyFileReplacementTheNextRevertRestoresExactly) {
    const Prepared& p = prepared(GetParam());
    ASSERT_FALSE(p.applied.is_null()) << "discovery or the apply failed";
    const Tally t = eachPosition(1, 1, [&](long k, bool& exact) {
        const std::string what = "revert killed before its file replacement " + std::to_string(k);
        Stage st(p, "revert-kill-" + std::to_string(k));
        const Value before = st.cloud->estate();
        const auto tfBefore = terraformFiles(st);
        const RunResult fwd = st.switchTraffic({});
        EXPECT_EQ(fwd.status, 0) << what << "\n" << fwd.out;
        const RunResult killed = st.switchTraffic({"--revert"}, nullptr, killAt(k));
        if (killed.signal != SIGKILL) {
            // Fewer replacements than k: this revert went to its end, and must be exact itself.
            EXPECT_EQ(killed.status, 0) << what << "\n" << killed.out;
            EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << what;
            EXPECT_EQ(terraformFiles(st), tfBefore) << what;
            return false;
        }
        exact = revertRestoresExactly(st, before, tfBefore, what, killed);
        return true;
    });
    // A VNet file cut and marked back, for each of the two VNets (small) or four (wide).
    EXPECT_GE(t.killed, GetParam() ? 8 : 4);
    EXPECT_EQ(t.exact, t.killed) << "not exact at k =" << t.inexactAt;
    std::cout << "[ figures  ] revert killed before file replacement k =" << t.positions << " (" << (GetParam() ? "wide" : "small")
              << " estate, of 1.." << t.killed << "): the next revert restores exactly " << t.exact << "/" << t.killed << std::endl;
}

INSTANTIATE_TEST_SUITE_P(, FileReplacementKillEstate, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "wide" : "small");
});

INSTANTIATE_TEST_SUITE_P(, FileReplacementKillShard, ::testing::Combine(::testing::Bool(), ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<bool, int>>& info) {
                             return std::string(std::get<0>(info.param) ? "wide" : "small") + "Shard" +
                                    std::to_string(std::get<1>(info.param) + 1) + "of" + std::to_string(kShards);
                         });

}  // namespace
}  // namespace rehearsal
