// The revert record is one whole thing wherever it lies. A forward run killed mid-account
// leaves revert.json and the journal of its later checkpoints; the S3 copy that a revert which
// keeps the record makes of that folder holds the whole record, so that a second machine's
// --revert --s3download is exact, and a dry run of that revert says the copy holds a record
// instead of reading "nothing to revert". A journal beside a revert.json it does not extend is
// applied when revert.json holds the same record re-indented, and otherwise refuses the revert
// before any change; it is never dropped.
#include <gtest/gtest.h>

#include <csignal>

#include "Estates.h"
#include "Rehearsal.h"
#include "tq/arm/res/Globals.h"

// Its own namespace: the unity build puts the rehearsal files into one unit.
namespace rehearsal::copies {
namespace {

const std::vector<std::string> kAccounts = {"acct-one", "acct-two"};
const std::string kBucket = "tq-e2e";

std::string appGw() { return tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr(kLocation, "10.11.0.0/24"); }

Value withBucket(Value yaml) {
    yaml["aws"] = Value{{"bucket", kBucket}, {"region", "us-east-1"}};
    return yaml;
}

void writeYaml(const Stage& st, Value yaml) {
    yaml["nimbara"]["controller_ip"] = st.cloud->controllerAddress();
    e2e::writeYaml(st.dir / "switch.yaml", yaml);
}

bool s3HoldsRecord(const Value& dump, const std::string& account) {
    const std::string folder = account + "/" + tq::arm::res::Globals::RECORD_FOLDER + "/revert.";
    for (const auto& key : dump["s3"][kBucket])
        if (key.get<std::string>().find(folder) != std::string::npos) return true;
    return false;
}

fs::path journalOf(const Stage& st, const std::string& account) {
    return st.account(account) / tq::arm::res::Globals::RECORD_FOLDER / "revert.journal";
}

// The wide YAML with the bucket and acct-one alone.
Value accountOneYaml() {
    Value yaml = withBucket(wideYaml());
    Value one = Value::array();
    for (const auto& account : yaml["account_info"])
        if (account["subscription_id"] == e2e::subId(1)) one.push_back(account);
    yaml["account_info"] = one;
    return yaml;
}

// An entry acct-one's record lacks, added by hand to the journal: the folder's record is then
// another one than the copy's.
const std::string kHandEntry =
    "{\"section\":\"peerings\",\"key\":\"" + e2e::subId(1) + ":spoke-by-hand\",\"entry\":[]}\n";

class RecordCopies : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<e2e::Scenario>("rehearsal-record-copies");
        prepared_ = std::make_unique<Prepared>(prepare(*scenario_, wideEstate(), wideYaml()));
        if (prepared_->applied.is_null()) return;
        prepared_->applied["s3"] = Value{{"access_key", {{"id", "AKIDE2E"}, {"secret", "e2e-aws-secret"}}},
                                         {"buckets", {{kBucket, Value::object()}}}};
        // spoke-app's gateway advertises many ranges before the switch-over: the record's first
        // store is then most of it, and the journal stays smaller than the record.
        Value many = Value::array();
        for (int i = 0; i < 400; ++i) many.push_back("10.9." + std::to_string(i / 250) + "." + std::to_string(i % 250) + "/32");
        prepared_->applied["controller"]["advertised_cidrs"][appGw()] = many;
        // The writes and the record of a clean forward run.
        Stage st(*prepared_, "clean");
        st.sharedEnv = s3Env(st);
        writeYaml(st, withBucket(wideYaml()));
        const RunResult r = st.switchTraffic({});
        if (r.status != 0) ADD_FAILURE() << "the clean forward run failed:\n" << r.out;
        // Right after spoke-data's peering is gone (both ends): acct-one's record is then
        // revert.json and the journal of its later checkpoints.
        for (const auto& w : st.cloud->writes())
            if (w["target"].get<std::string>().ends_with("/virtualNetworks/hub-er/virtualNetworkPeerings/er-to-data"))
                killAt_ = w["n"].get<long>();
        const auto records = st.revertRecords("acct-one");
        if (records.size() == 1) recordSize_ = fs::file_size(records[0]);
    }
    static void TearDownTestSuite() {
        prepared_.reset();
        scenario_.reset();
    }
    static std::map<std::string, std::string> s3Env(const Stage& st) {
        return {{"AWS_ENDPOINT_URL", st.cloud->url() + "/s3"},
                {"AWS_ACCESS_KEY_ID", "AKIDE2E"},
                {"AWS_SECRET_ACCESS_KEY", "e2e-aws-secret"}};
    }

    // Another machine takes over from the S3 copy: its dry run says the copy holds a record it
    // cannot show without downloading it (status 1, nothing written, no folder made), and its
    // revert restores the estate exactly and deletes the record everywhere.
    static void secondMachineRevertsExactly(Stage& st, const Value& before) {
        for (const auto& account : kAccounts) fs::remove_all(st.account(account));
        writeYaml(st, withBucket(wideYaml()));
        st.cloud->clearWriteFault();
        const RunResult dry = st.switchTraffic({"--revert", "--s3download", "--dry_run"});
        EXPECT_EQ(dry.status, 1) << dry.out;
        EXPECT_NE(dry.out.find("**Error** the S3 copy of account " + e2e::subId(1) + " holds a revert record ("),
                  std::string::npos)
            << dry.out;
        EXPECT_EQ(dry.out.find("revert.json NOT found for account " + e2e::subId(1)), std::string::npos) << dry.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << dry.out;
        for (const auto& account : kAccounts) EXPECT_FALSE(fs::exists(st.account(account))) << account;

        const RunResult revert = st.switchTraffic({"--revert", "--s3download"});
        EXPECT_EQ(revert.status, 0) << revert.out;
        const Value after = st.cloud->estate();
        EXPECT_EQ(joinLines(estateDifferences(before, after)), "") << revert.out;
        for (const auto& account : kAccounts) {
            EXPECT_TRUE(st.recordFilesGone(account)) << account;
            EXPECT_FALSE(s3HoldsRecord(after, account)) << account;
        }
    }

    // A forward run without --s3backup killed mid-account: acct-one holds revert.json and the
    // journal of its later checkpoints, the bucket no copy of it.
    static void killForward(Stage& st) {
        writeYaml(st, withBucket(wideYaml()));
        const long k = killAt_;
        const RunResult killed = st.switchTraffic({}, [&](pid_t pid) {
            st.cloud->setWriteFault(Value{{"killAt", k}, {"pid", static_cast<int>(pid)}});
        });
        ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
        ASSERT_TRUE(fs::exists(journalOf(st, "acct-one"))) << "killed after write " << k << "\n" << killed.out;
        st.cloud->clearWriteFault();
    }
    // Run again with --s3backup, the forward run is refused for the record and copies the folder.
    static void refusedForwardCopiesTheRecord(Stage& st) {
        writeYaml(st, accountOneYaml());
        const RunResult refused = st.switchTraffic({"--s3backup"});
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_NE(refused.out.find("revert.json found for account " + e2e::subId(1)), std::string::npos) << refused.out;
        ASSERT_TRUE(s3HoldsRecord(st.cloud->estate(), "acct-one")) << refused.out;
        st.cloud->clearWriteFault();
    }

    static std::unique_ptr<e2e::Scenario> scenario_;
    static std::unique_ptr<Prepared> prepared_;
    static long killAt_;
    static uintmax_t recordSize_;
};
std::unique_ptr<e2e::Scenario> RecordCopies::scenario_;
std::unique_ptr<Prepared> RecordCopies::prepared_;
long RecordCopies::killAt_ = 0;
uintmax_t RecordCopies::recordSize_ = 0;

// Killed mid-account, then a revert that keeps its record (a VNet left out of its YAML)
// copies the folder with --s3backup: the copy holds what the journal adds to revert.json.
TEST_F(RecordCopies, KilledRunThenAPartialRevertWithS3BackupLeavesACopyASecondMachineRevertsExactly) {
    ASSERT_GT(killAt_, 0);
    Stage st(*prepared_, "killed");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    writeYaml(st, withBucket(wideYaml()));
    const long k = killAt_;
    const RunResult killed = st.switchTraffic({"--s3backup"}, [&](pid_t pid) {
        st.cloud->setWriteFault(Value{{"killAt", k}, {"pid", static_cast<int>(pid)}});
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    ASSERT_TRUE(fs::exists(journalOf(st, "acct-one"))) << "killed after write " << k << "\n" << killed.out;
    st.cloud->clearWriteFault();

    Value partial = withBucket(wideYaml());
    for (auto& account : partial["account_info"]) {
        Value kept = Value::array();
        for (const auto& v : account["vnets"])
            if (v["vnet_name"] != "spoke-data") kept.push_back(v);
        account["vnets"] = kept;
    }
    writeYaml(st, partial);
    const RunResult kept = st.switchTraffic({"--revert", "--s3backup"});
    ASSERT_EQ(kept.status, 1) << kept.out;
    ASSERT_NE(kept.out.find("spoke-data (not in the YAML) -- revert.json kept"), std::string::npos) << kept.out;
    ASSERT_TRUE(s3HoldsRecord(st.cloud->estate(), "acct-one"));

    // This machine's dry run of the revert from the copy: the folder holds the same record in
    // two files, so it previews from the folder and ends as the run would.
    writeYaml(st, withBucket(wideYaml()));
    st.cloud->clearWriteFault();
    const auto folder = snapshotFiles(st.account("acct-one"));
    const RunResult dry = st.switchTraffic({"--revert", "--s3download", "--dry_run"});
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_EQ(dry.out.find("holds a revert record"), std::string::npos) << dry.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << dry.out;
    EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << dry.out;

    secondMachineRevertsExactly(st, before);
}

// Killed without --s3backup, the run leaves its record in the folder alone. A revert there
// without the record says which VNet files are marked switched and fails; a forward run with
// --s3backup, refused for the record, copies the folder, record included, but never over
// another record; a second machine then reverts exactly from the copy.
TEST_F(RecordCopies, ARefusedForwardRunWithS3BackupCopiesItsRecordASecondMachineRevertsExactly) {
    ASSERT_GT(killAt_, 0);
    Stage st(*prepared_, "refused-copies");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    killForward(st);
    if (HasFatalFailure()) return;

    const fs::path records = st.account("acct-one") / tq::arm::res::Globals::RECORD_FOLDER;
    const fs::path aside = st.dir / "records-aside";
    fs::rename(records, aside);
    writeYaml(st, accountOneYaml());
    const RunResult lost = st.switchTraffic({"--revert"});
    fs::rename(aside, records);
    EXPECT_EQ(lost.status, 1) << lost.out;
    EXPECT_NE(lost.out.find("**Error** revert.json NOT found for account " + e2e::subId(1) + ", but "), std::string::npos)
        << lost.out;
    EXPECT_NE(lost.out.find("holds VNet files marked switched over (switch_traffic = true): spoke-app.tf"),
              std::string::npos)
        << lost.out;
    EXPECT_EQ(lost.out.find("nothing to revert"), std::string::npos) << lost.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << lost.out;

    refusedForwardCopiesTheRecord(st);
    if (HasFatalFailure()) return;
    // The folder's record changed by hand: the copy's record is another one and stays.
    const std::string journal = e2e::slurp(journalOf(st, "acct-one"));
    e2e::spit(journalOf(st, "acct-one"), journal + kHandEntry);
    const RunResult kept = st.switchTraffic({"--s3backup"});
    EXPECT_EQ(kept.status, 1) << kept.out;
    EXPECT_NE(kept.out.find("**Error** account " + e2e::subId(1) + ": the S3 copy holds a revert record (" +
                            tq::arm::res::Globals::RECORD_FOLDER + "/revert.json) other than the one in "),
              std::string::npos)
        << kept.out;
    EXPECT_NE(kept.out.find("-- S3 copy not overwritten"), std::string::npos) << kept.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << kept.out;
    e2e::spit(journalOf(st, "acct-one"), journal);

    secondMachineRevertsExactly(st, before);
}

// On the machine that holds the record in two files, a download of the copy takes the copy's
// record only where it is the same: another record refuses the account (dry run or not) with
// nothing written; the same one is put in place whole and the revert is exact.
TEST_F(RecordCopies, ADownloadOverTheFoldersRecordAndJournalTakesOnlyTheSameRecord) {
    ASSERT_GT(killAt_, 0);
    Stage st(*prepared_, "download-over");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    killForward(st);
    if (HasFatalFailure()) return;
    refusedForwardCopiesTheRecord(st);
    if (HasFatalFailure()) return;

    const std::string journal = e2e::slurp(journalOf(st, "acct-one"));
    e2e::spit(journalOf(st, "acct-one"), journal + kHandEntry);
    const auto folder = snapshotFiles(st.account("acct-one"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--revert", "--s3download", "--dry_run"},
                                                 std::vector<std::string>{"--revert", "--s3download"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("**Error** account " + e2e::subId(1) + ": the S3 copy holds a revert record (" +
                             tq::arm::res::Globals::RECORD_FOLDER + "/revert.json) other than the one in "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("-- nothing downloaded, account skipped"), std::string::npos) << r.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
        EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << r.out;
    }

    e2e::spit(journalOf(st, "acct-one"), journal);
    const RunResult dry = st.switchTraffic({"--revert", "--s3download", "--dry_run"});
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << dry.out;
    const RunResult revert = st.switchTraffic({"--revert", "--s3download"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
    EXPECT_TRUE(st.recordFilesGone("acct-one"));
    EXPECT_FALSE(s3HoldsRecord(st.cloud->estate(), "acct-one"));
}

// A partial revert's upload killed right after its first object: that object is the record, so
// a second machine reverts from the copy, which ends 1 keeping the record where the copy lacks
// a file, and never reads as "nothing to revert".
TEST_F(RecordCopies, AnUploadKilledAfterItsFirstObjectLeavesTheRecordInTheCopy) {
    ASSERT_GT(killAt_, 0);
    Value partial = withBucket(wideYaml());
    for (auto& account : partial["account_info"]) {
        Value kept = Value::array();
        for (const auto& v : account["vnets"])
            if (v["vnet_name"] != "spoke-data") kept.push_back(v);
        account["vnets"] = kept;
    }
    long firstPut = 0;
    {
        Stage st(*prepared_, "upload-writes");
        st.sharedEnv = s3Env(st);
        killForward(st);
        if (HasFatalFailure()) return;
        writeYaml(st, partial);
        const RunResult kept = st.switchTraffic({"--revert", "--s3backup"});
        ASSERT_EQ(kept.status, 1) << kept.out;
        for (const auto& w : st.cloud->writes())
            if (firstPut == 0 && w["service"] == "s3" && w["method"] == "PUT") firstPut = w["n"].get<long>();
    }
    ASSERT_GT(firstPut, 0);

    Stage st(*prepared_, "upload-killed");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    killForward(st);
    if (HasFatalFailure()) return;
    writeYaml(st, partial);
    const RunResult killed = st.switchTraffic({"--revert", "--s3backup"}, [&](pid_t pid) {
        st.cloud->setWriteFault(Value{{"killAt", firstPut}, {"pid", static_cast<int>(pid)}});
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    st.cloud->clearWriteFault();
    EXPECT_TRUE(s3HoldsRecord(st.cloud->estate(), "acct-one"));

    for (const auto& account : kAccounts) fs::remove_all(st.account(account));
    writeYaml(st, withBucket(wideYaml()));
    const RunResult revert = st.switchTraffic({"--revert", "--s3download"});
    EXPECT_EQ(revert.out.find("revert.json NOT found for account " + e2e::subId(1)), std::string::npos) << revert.out;
    if (revert.status == 0) {
        EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
    } else {
        EXPECT_EQ(revert.status, 1) << revert.out;
        EXPECT_FALSE(st.recordFilesGone("acct-one")) << revert.out;
    }
}

// The whole record write at the account's end fails as on a full disk (the journal's lines
// still fit): the run ends with status 1, and the copy it makes holds the whole record.
TEST_F(RecordCopies, AFullDiskAtTheWholeRecordWriteStillLeavesACopyASecondMachineRevertsExactly) {
    ASSERT_GT(recordSize_, 0u);
    Stage st(*prepared_, "full-disk");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    writeYaml(st, withBucket(wideYaml()));
    st.fileSizeLimit = static_cast<rlim_t>(recordSize_) - 1;
    const RunResult forward = st.switchTraffic({"--s3backup"});
    st.fileSizeLimit = 0;
    EXPECT_EQ(forward.status, 1) << forward.out;
    EXPECT_NE(forward.out.find("**Error** Failed to store revert.json for account " + e2e::subId(1)), std::string::npos)
        << forward.out;
    ASSERT_TRUE(fs::exists(journalOf(st, "acct-one"))) << forward.out;
    ASSERT_TRUE(s3HoldsRecord(st.cloud->estate(), "acct-one")) << forward.out;

    secondMachineRevertsExactly(st, before);
}

TEST_F(RecordCopies, AJournalBesideARevertJsonItDoesNotExtendIsAppliedOrRefusedNeverDropped) {
    ASSERT_GT(killAt_, 0);
    Stage st(*prepared_, "journal");
    const Value before = st.cloud->estate();
    const RunResult killed = st.switchTraffic({}, [&](pid_t pid) {
        st.cloud->setWriteFault(Value{{"killAt", killAt_}, {"pid", static_cast<int>(pid)}});
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    st.cloud->clearWriteFault();
    const fs::path journal = journalOf(st, "acct-one");
    const auto records = st.revertRecords("acct-one");
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(fs::exists(journal));
    const std::string recordText = e2e::slurp(records[0]), journalText = e2e::slurp(journal);

    // A journal of another run: tied to another revert.json, with entries this one lacks.
    const std::string other = "{\"extends_sha256\":\"" + std::string(64, '0') + "\"}" +
                              journalText.substr(journalText.find('\n'));
    e2e::spit(journal, other);
    const auto folder = snapshotFiles(st.account("acct-one"));
    const RunResult refused = st.switchTraffic({"--revert"});
    EXPECT_EQ(refused.status, 1) << refused.out;
    EXPECT_NE(refused.out.find("**Error** revert.json of account " + e2e::subId(1) + " cannot be used: revert journal " +
                               (fs::path("out") / "terraform" / "acct-one" / "tq-records" / "revert.journal").string() +
                               " does not extend this revert.json"),
              std::string::npos)
        << refused.out;
    EXPECT_EQ(st.cloud->writes(), Value::array()) << refused.out;
    EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << refused.out;

    // The journal of this run beside its revert.json re-indented: the same record, applied.
    e2e::spit(journal, journalText);
    e2e::spit(records[0], Value::parse(recordText).dump(4) + "\n");
    ASSERT_NE(e2e::slurp(records[0]), recordText);
    const RunResult revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
    EXPECT_TRUE(st.recordFilesGone("acct-one"));
}

}  // namespace
}  // namespace rehearsal::copies
