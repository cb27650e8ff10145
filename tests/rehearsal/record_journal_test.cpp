// revert.json and its journal are one record only when the journal extends that very write of
// revert.json. Every forward run on an estate writes the same first record, so the journal of
// one run beside the revert.json of another is refused; a run killed between a whole write that
// took in a full journal and that journal's removal is reverted exactly; and a journal without
// its revert.json is a record that neither a forward run nor a revert takes for none.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <map>
#include <memory>

#include "Estates.h"
#include "Rehearsal.h"
#include "tq/arm/res/Globals.h"
#include "tq/record_files.h"

// Its own namespace: the unity build puts the rehearsal files into one unit.
namespace rehearsal::journals {
namespace {

fs::path journalOf(const Stage& st) { return st.account("acct-one") / tq::arm::res::Globals::RECORD_FOLDER / "revert.journal"; }
fs::path recordOf(const Stage& st) { return st.account("acct-one") / tq::arm::res::Globals::RECORD_FOLDER / "revert.json"; }
std::string shownPath(const std::string& file) {
    return (fs::path("out") / "terraform" / "acct-one" / tq::arm::res::Globals::RECORD_FOLDER / file).string();
}

// The small estate with `count` more VNets peered with spoke-app: its peering list grows with
// each deletion, and the journal that holds each longer list fills up before the account ends.
Value manyPeeringsEstate(int count) {
    Value estate = smallEstate();
    const std::string s1 = e2e::subId(1);
    const std::string app = vnetId(s1, "rg-spokes", "spoke-app");
    for (auto& group : estate["subscriptions"][0]["resourceGroups"]) {
        if (group["name"] == "rg-hub") {
            for (int i = 0; i < count; ++i) {
                const std::string net = "10." + std::to_string(60 + i) + ".";
                group["resources"].push_back(vnet("peer-" + std::to_string(i), Value::array({net + "0.0/16"}),
                                                  Value::array({subnet("s", net + "1.0/24")}),
                                                  Value::array({peering("peer-to-app", app, true, false)})));
            }
        }
        if (group["name"] != "rg-spokes") continue;
        for (auto& r : group["resources"]) {
            if (r["name"] != "spoke-app") continue;
            for (int i = 0; i < count; ++i)
                r["properties"]["virtualNetworkPeerings"].push_back(
                    peering("app-to-peer-" + std::to_string(i), vnetId(s1, "rg-hub", "peer-" + std::to_string(i)), false, false));
        }
    }
    return estate;
}

// The journal's entries by section and key, each with its last value.
std::map<std::pair<std::string, std::string>, Value> lastJournalValues(const std::string& journal) {
    std::map<std::pair<std::string, std::string>, Value> out;
    size_t at = journal.find('\n') + 1;
    for (size_t end; (end = journal.find('\n', at)) != std::string::npos; at = end + 1) {
        const Value line = Value::parse(journal.substr(at, end - at));
        out[{line["section"].get<std::string>(), line["key"].get<std::string>()}] = line["entry"];
    }
    return out;
}

class RecordJournal : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<e2e::Scenario>("rehearsal-record-journal");
        small_ = std::make_unique<Prepared>(prepare(*scenario_, smallEstate(), smallYaml()));
    }
    static void TearDownTestSuite() {
        small_.reset();
        scenario_.reset();
    }

    // A forward run killed by the fake cloud at its k-th write to Azure or the controller.
    static RunResult forwardKilledAtWrite(const Stage& st, long k) {
        st.cloud->clearWriteFault();
        const RunResult r = st.switchTraffic({}, [&](pid_t pid) {
            st.cloud->setWriteFault(Value{{"killAt", k}, {"pid", static_cast<int>(pid)}});
        });
        st.cloud->clearWriteFault();
        return r;
    }

    static void revertsExactly(const Stage& st, const Value& before, const std::string& what) {
        const RunResult rev = st.switchTraffic({"--revert"});
        EXPECT_EQ(rev.status, 0) << what << "\n" << rev.out;
        EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << what << "\n" << rev.out;
        EXPECT_TRUE(st.recordFilesGone("acct-one")) << what;
    }

    static std::unique_ptr<e2e::Scenario> scenario_;
    static std::unique_ptr<Prepared> small_;
};
std::unique_ptr<e2e::Scenario> RecordJournal::scenario_;
std::unique_ptr<Prepared> RecordJournal::small_;

// Run A killed a third of the way, reverted; run B killed two thirds of the way: both wrote the
// same first revert.json. A's journal put beside B's revert.json is refused before any change
// (it would otherwise end 0 with what B switched beyond A left switched); B's own journal
// reverts exactly.
TEST_F(RecordJournal, AJournalOfAnotherRunIsRefusedBeforeAnyChange) {
    ASSERT_FALSE(small_->applied.is_null()) << "discovery or the apply failed";
    Stage st(*small_, "another-run");
    const Value before = st.cloud->estate();
    const RunResult clean = st.switchTraffic({});
    ASSERT_EQ(clean.status, 0) << clean.out;
    const long writes = static_cast<long>(st.cloud->writes().size());
    revertsExactly(st, before, "the clean run");

    const RunResult a = forwardKilledAtWrite(st, writes / 3);
    ASSERT_EQ(a.signal, SIGKILL) << a.out;
    const std::string journalOfA = e2e::slurp(journalOf(st));
    ASSERT_GE(std::count(journalOfA.begin(), journalOfA.end(), '\n'), 3) << journalOfA;
    revertsExactly(st, before, "run A");

    const RunResult b = forwardKilledAtWrite(st, 2 * writes / 3);
    ASSERT_EQ(b.signal, SIGKILL) << b.out;
    const std::string journalOfB = e2e::slurp(journalOf(st));
    e2e::spit(journalOf(st), journalOfA);
    const auto folder = snapshotFiles(st.account("acct-one"));
    st.cloud->clearWriteFault();  // the write log starts again
    const RunResult refused = st.switchTraffic({"--revert"});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("**Error** revert.json of account " + upperSubId(1) + " cannot be used: revert journal " +
                               shownPath("revert.journal") + " does not extend this revert.json and holds entries it lacks"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << refused.out;
    EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << refused.out;

    e2e::spit(journalOf(st), journalOfB);
    revertsExactly(st, before, "run B with its own journal");
}

// revert.json changed by hand after a run was killed, its write mark kept: the journal extends
// the text that write put there, not this one, and the revert refuses the two before any change
// (taking the journal, it would end 0 having put back the hand's value). The same record merely
// laid out anew still takes its journal, and reverts exactly.
TEST_F(RecordJournal, AHandEditedRevertJsonDoesNotTakeTheJournal) {
    ASSERT_FALSE(small_->applied.is_null()) << "discovery or the apply failed";
    Stage st(*small_, "hand-edited");
    const Value before = st.cloud->estate();
    const RunResult clean = st.switchTraffic({});
    ASSERT_EQ(clean.status, 0) << clean.out;
    const long writes = static_cast<long>(st.cloud->writes().size());
    revertsExactly(st, before, "the clean run");
    const RunResult killed = forwardKilledAtWrite(st, writes / 2);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    ASSERT_TRUE(fs::exists(journalOf(st)));
    const std::string record = e2e::slurp(recordOf(st));
    Value edited = Value::parse(record);
    ASSERT_TRUE(edited.contains(tq::record_files::WRITE_MARK_KEY)) << record;
    edited["gw_adv_cidr"]["gw-1app"] = Value::array({"10.99.0.0/16"});
    e2e::spit(recordOf(st), edited.dump(2) + "\n");
    const auto folder = snapshotFiles(st.account("acct-one"));

    st.cloud->clearWriteFault();
    const RunResult refused = st.switchTraffic({"--revert"});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("**Error** revert.json of account " + upperSubId(1) + " cannot be used: revert journal " +
                               shownPath("revert.journal") + " does not extend this revert.json and holds entries it lacks"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << refused.out;
    EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << refused.out;

    e2e::spit(recordOf(st), Value::parse(record).dump(4) + "\n");
    revertsExactly(st, before, "revert.json re-indented");
}

// revert.json re-serialised by a tool after a run was killed (keys sorted, layout changed,
// non-ASCII escaped): the same record, and the journal still extends it. The dry run and the
// revert end 0 and the revert is exact (the journal refused, the estate would stay switched
// with no way for the operator to put the original key order back).
TEST_F(RecordJournal, ARevertJsonReSerialisedWithItsKeysSortedKeepsItsJournal) {
    ASSERT_FALSE(small_->applied.is_null()) << "discovery or the apply failed";
    Stage st(*small_, "sorted-keys");
    const Value before = st.cloud->estate();
    const RunResult clean = st.switchTraffic({});
    ASSERT_EQ(clean.status, 0) << clean.out;
    const long writes = static_cast<long>(st.cloud->writes().size());
    revertsExactly(st, before, "the clean run");
    const struct {
        const char* tool;
        int indent;
        bool ascii;
    } tools[] = {{"jq -S", 2, false}, {"python -m json.tool --sort-keys", 4, true}};
    for (const auto& tool : tools) {
        SCOPED_TRACE(tool.tool);
        const RunResult killed = forwardKilledAtWrite(st, writes / 2);
        ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
        ASSERT_TRUE(fs::exists(journalOf(st)));
        const std::string record = e2e::slurp(recordOf(st));
        const std::string sorted = nlohmann::json::parse(record).dump(tool.indent, ' ', tool.ascii) + "\n";
        ASSERT_NE(sorted, record);
        e2e::spit(recordOf(st), sorted);

        st.cloud->clearWriteFault();
        const RunResult dry = st.switchTraffic({"--revert", "--dry_run"});
        EXPECT_EQ(dry.status, 0) << dry.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << dry.out;
        revertsExactly(st, before, std::string("revert.json as ") + tool.tool + " writes it");
    }
}

// A journal whose revert.json is gone (a hand, or a copy made part-way) holds what the run
// changed: the forward run refuses the account, and so does the revert, both saying that a
// journal lies there and changing nothing; with revert.json back the revert is exact.
TEST_F(RecordJournal, AJournalWithoutItsRevertJsonIsARecordThatIsRefused) {
    ASSERT_FALSE(small_->applied.is_null()) << "discovery or the apply failed";
    Stage st(*small_, "journal-alone");
    const Value before = st.cloud->estate();
    const RunResult clean = st.switchTraffic({});
    ASSERT_EQ(clean.status, 0) << clean.out;
    const long writes = static_cast<long>(st.cloud->writes().size());
    revertsExactly(st, before, "the clean run");
    const RunResult killed = forwardKilledAtWrite(st, writes / 2);
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    ASSERT_TRUE(fs::exists(journalOf(st)));
    const std::string record = e2e::slurp(recordOf(st));
    fs::remove(recordOf(st));
    const auto folder = snapshotFiles(st.account("acct-one"));

    struct Run {
        std::vector<std::string> args;
        std::string says;
    };
    const std::vector<Run> runs = {
        {{}, "**Alert** the journal revert.journal without revert.json found for account " + upperSubId(1) +
                 ". Please revert first"},
        {{"--revert"}, "**Error** revert.json of account " + upperSubId(1) + " cannot be used: revert journal " +
                           shownPath("revert.journal") + " lies there without revert.json"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.args.empty() ? "forward" : "revert");
        st.cloud->clearWriteFault();
        const RunResult refused = st.switchTraffic(r.args);
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_NE(refused.out.find(r.says), std::string::npos) << refused.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << refused.out;
        EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << refused.out;
    }
    e2e::spit(recordOf(st), record);
    revertsExactly(st, before, "revert.json put back");
}

// A forward run killed right after the whole write that a full journal forced, before that
// journal's removal: the journal holds an older value of an entry than revert.json (spoke-app's
// peering list, which grew since), and the revert is exact. The kill point is the first where
// revert.json says it took a journal in; every later one says so too, so it is searched for.
TEST_F(RecordJournal, AKillBetweenAWholeWriteAndTheRemovalOfTheJournalItTookInIsRevertedExactly) {
    e2e::Scenario scenario("rehearsal-journal-taken-in");
    const Prepared prepared = prepare(scenario, manyPeeringsEstate(20), smallYaml());
    ASSERT_FALSE(prepared.applied.is_null()) << "discovery or the apply failed";
    const auto tookIn = [](const Stage& st) {
        const fs::path record = recordOf(st);
        if (!fs::exists(record)) return false;
        const Value mark = Value::parse(e2e::slurp(record)).value(tq::record_files::WRITE_MARK_KEY, Value::object());
        return mark.contains("absorbs");
    };
    std::unique_ptr<Stage> at;
    Value before;
    long atK = 0;
    const auto probe = [&](long k) {
        at = std::make_unique<Stage>(prepared, "took-in-" + std::to_string(k));
        before = at->cloud->estate();
        atK = k;
        (void)at->switchTraffic({}, nullptr, {{"TQ_KILL_BEFORE_FILE_REPLACEMENT", std::to_string(k)}});
        return tookIn(*at);
    };
    long lo = 0, hi = 16;
    while (!probe(hi)) {
        lo = hi;
        hi *= 2;
        ASSERT_LT(hi, 10000) << "no whole write took a journal in";
    }
    while (hi - lo > 1) {
        const long mid = (lo + hi) / 2;
        (probe(mid) ? hi : lo) = mid;
    }
    if (atK != hi) probe(hi);
    Stage& st = *at;

    const std::string journal = e2e::slurp(journalOf(st));
    ASSERT_FALSE(journal.empty()) << "killed at " << hi << " with no journal left";
    const Value record = Value::parse(e2e::slurp(recordOf(st)));
    const Value header = Value::parse(journal.substr(0, journal.find('\n')));
    EXPECT_EQ(header["extends_write"], record[tq::record_files::WRITE_MARK_KEY]["absorbs"]);
    int older = 0;
    for (const auto& [where, entry] : lastJournalValues(journal))
        older += record[where.first].value(where.second, Value()) != entry ? 1 : 0;
    EXPECT_GT(older, 0) << "the journal holds no older value than revert.json";

    revertsExactly(st, before, "killed before file replacement " + std::to_string(hi));
}

}  // namespace
}  // namespace rehearsal::journals
