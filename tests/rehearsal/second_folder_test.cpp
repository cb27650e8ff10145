// One revert record per account, whichever folder or machine runs. Folders A and B are two
// copies of the same discovery output. A switches the estate; B's forward run (dry or not) is
// refused before any change, with the S3 copy holding A's record as without S3, and A's revert
// is exact afterwards; a third folder's revert, finding no record anywhere on the switched
// estate, names its VNets. A copy holding a journal alone is never written into a folder, and the
// copy a revert without --s3backup leaves is one the next --s3download runs use, their dry runs
// ending as the runs do.
#include <gtest/gtest.h>

#include <csignal>

#include "Estates.h"
#include "Rehearsal.h"
#include "tq/CrossCloudBasekit.h"
#include "tq/S3Client.h"
#include "tq/arm/res/Globals.h"

// Its own namespace: the unity build puts the rehearsal files into one unit.
namespace rehearsal::secondfolder {
namespace {

const std::vector<std::string> kAccounts = {"acct-one", "acct-two"};
const std::vector<std::string> kVnetFiles = {"acct-one/spoke-app.tf", "acct-one/spoke-data.tf", "acct-one/spoke-vpn.tf",
                                             "acct-two/spoke-two.tf"};
const std::string kBucket = "tq-e2e";

std::string recordKey(const std::string& account, const std::string& file = "revert.json") {
    return account + "/" + tq::arm::res::Globals::RECORD_FOLDER + "/" + file;
}

void writeYaml(const Stage& st, Value yaml, bool withBucket) {
    if (withBucket) yaml["aws"] = Value{{"bucket", kBucket}, {"region", "us-east-1"}};
    yaml["nimbara"]["controller_ip"] = st.cloud->controllerAddress();
    e2e::writeYaml(st.dir / "switch.yaml", yaml);
}

// Every file below the Terraform output, the lock files aside (a real run makes its lock).
std::map<std::string, std::string> folderFiles(const Stage& st) {
    std::map<std::string, std::string> out = snapshotFiles(st.terraformOutput());
    std::erase_if(out, [](const auto& entry) { return entry.first.ends_with(".tq-lock"); });
    return out;
}

class SecondFolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<e2e::Scenario>("rehearsal-second-folder");
        prepared_ = std::make_unique<Prepared>(prepare(*scenario_, wideEstate(), wideYaml()));
        if (prepared_->applied.is_null()) return;
        prepared_->applied["s3"] = Value{{"access_key", {{"id", "AKIDE2E"}, {"secret", "e2e-aws-secret"}}},
                                         {"buckets", {{kBucket, Value::object()}}}};
    }
    static void TearDownTestSuite() {
        prepared_.reset();
        scenario_.reset();
    }
    void SetUp() override { ASSERT_FALSE(prepared_->applied.is_null()); }

    static std::map<std::string, std::string> s3Env(const Stage& st) {
        return {{"AWS_ENDPOINT_URL", st.cloud->url() + "/s3"},
                {"AWS_ACCESS_KEY_ID", "AKIDE2E"},
                {"AWS_SECRET_ACCESS_KEY", "e2e-aws-secret"}};
    }
    // The bucket as the programs reach it, for reading and placing objects.
    static tq::S3 bucket(const Stage& st) {
        tq::S3 s3;
        s3.bucket = kBucket;
        s3.region = "us-east-1";
        s3.endpoint = st.cloud->url() + "/s3";
        s3.keyId = "AKIDE2E";
        s3.secret = "e2e-aws-secret";
        return s3;
    }
    // Places an object as an upload of the programs would.
    static bool put(const Stage& st, const std::string& key, const std::string& body) {
        const auto r = bucket(st).send("PUT", key, "", body, {{"Content-Type", "application/octet-stream"}});
        EXPECT_TRUE(r.ok()) << key << ": " << r.status << " " << r.body;
        return r.ok();
    }
    // Every object of the bucket and its bytes.
    static std::map<std::string, std::string> objects(const Stage& st) {
        std::map<std::string, std::string> out;
        const tq::S3 s3 = bucket(st);
        const Value dump = st.cloud->estate();
        for (const auto& key : dump["s3"][kBucket]) {
            const auto r = s3.send("GET", key.get<std::string>());
            EXPECT_TRUE(r.ok()) << key;
            out[key.get<std::string>()] = r.body;
        }
        return out;
    }

    // Folder A is the Terraform output; B waits beside it, a copy made before any run.
    static void keepSecondFolder(const Stage& st) {
        fs::copy(st.terraformOutput(), st.dir / "folder-b", fs::copy_options::recursive);
    }
    // Puts the other folder in place: A goes aside as B comes in, and back.
    static void swapFolders(const Stage& st) {
        const fs::path aside = st.dir / "folder-aside";
        fs::rename(st.terraformOutput(), aside);
        fs::rename(st.dir / "folder-b", st.terraformOutput());
        fs::rename(aside, st.dir / "folder-b");
    }

    // B's dry run and run, each refused before any change with `said` for every account: no
    // write to Azure, the controller or S3, and no file of B's folder written.
    static void secondFolderRefused(Stage& st, const std::vector<std::string>& said) {
        const auto folder = folderFiles(st);
        const auto bucketBefore = objects(st);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--dry_run"}, std::vector<std::string>{}}) {
            SCOPED_TRACE(::testing::PrintToString(args));
            st.cloud->clearWriteFault();
            const RunResult r = st.switchTraffic(args);
            EXPECT_EQ(r.status, 1) << r.out;
            for (const std::string& line : said) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
            EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
            EXPECT_EQ(folderFiles(st), folder) << r.out;
            EXPECT_EQ(objects(st), bucketBefore) << r.out;
            for (const auto& account : kAccounts) EXPECT_TRUE(st.recordFilesGone(account)) << account;
        }
    }

    static std::unique_ptr<e2e::Scenario> scenario_;
    static std::unique_ptr<Prepared> prepared_;
};
std::unique_ptr<e2e::Scenario> SecondFolder::scenario_;
std::unique_ptr<Prepared> SecondFolder::prepared_;

// A switches with --s3backup; B, without --s3download, is refused for the copy's record (its
// dry run too), A's record in S3 stays as it was, and A's revert is exact.
TEST_F(SecondFolder, TheCopysRecordRefusesASecondFoldersForwardRunBeforeAnyChange) {
    Stage st(*prepared_, "copy-holds-record");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    keepSecondFolder(st);
    writeYaml(st, wideYaml(), true);
    const RunResult forward = st.switchTraffic({"--s3backup"});
    ASSERT_EQ(forward.status, 0) << forward.out;
    const auto records = objects(st);
    for (const auto& account : kAccounts) ASSERT_TRUE(records.count(recordKey(account))) << account;

    swapFolders(st);
    std::vector<std::string> said;
    for (int sub : {1, 2})
        said.push_back("**Error** the S3 copy of account " + e2e::subId(sub) + " holds a revert record (" +
                       tq::arm::res::Globals::RECORD_FOLDER + "/revert.json). Please revert first");
    secondFolderRefused(st, said);
    if (HasFailure()) return;

    swapFolders(st);
    st.cloud->clearWriteFault();
    const RunResult revert = st.switchTraffic({"--revert", "--s3backup"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
    for (const auto& account : kAccounts) EXPECT_FALSE(objects(st).count(recordKey(account))) << account;
}

// Without S3, B finds every VNet on the tables the switch-over moved it to and no record of its
// own: refused before any change, dry or not, and A's revert is exact.
TEST_F(SecondFolder, WithoutS3ASwitchedEstateRefusesASecondFoldersForwardRunBeforeAnyChange) {
    Stage st(*prepared_, "no-s3");
    const Value before = st.cloud->estate();
    keepSecondFolder(st);
    writeYaml(st, wideYaml(), false);
    const RunResult forward = st.switchTraffic({});
    ASSERT_EQ(forward.status, 0) << forward.out;

    swapFolders(st);
    std::vector<std::string> said;
    for (const std::string& vnet : {"spoke-app", "spoke-data", "spoke-vpn", "spoke-two"})
        said.push_back("**Error** " + vnet +
                       " already switched over, but its revert record is not here: revert from the folder that "
                       "switched it, or use --s3download");
    secondFolderRefused(st, said);
    if (HasFailure()) return;

    swapFolders(st);
    st.cloud->clearWriteFault();
    const RunResult revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
}

// A forward run with --s3backup killed before acct-one's end-of-account upload leaves acct-one's
// whole record in its own folder alone; the copy holds only the record put there before the first
// change, marked so. A third folder's revert finds no record of its own on an estate switched
// over: dry or not, it names each switched VNet and where its record may be; with --s3download it
// refuses the early record and points to the folder that ran it. Each ends 1 and changes nothing.
// From the folder that switched it, the revert is exact and the copy's record goes with the mark.
TEST_F(SecondFolder, ARevertFindingNoRecordOnASwitchedEstateNamesItsVnetsAndChangesNothing) {
    // Where the kill falls: after acct-one's last change, before its end-of-account upload (the
    // record put into the copy before the first change comes earlier and is passed over).
    long killAt = 0;
    {
        Stage clean(*prepared_, "killed-before-upload-clean");
        clean.sharedEnv = s3Env(clean);
        writeYaml(clean, wideYaml(), true);
        ASSERT_EQ(clean.switchTraffic({"--s3backup"}).status, 0);
        for (const auto& w : clean.cloud->writes()) {
            const bool toAcctOne = w["target"].get<std::string>().find("acct-one/") != std::string::npos;
            if (w["service"] == "s3" && toAcctOne && killAt > 0) break;
            if (w["service"] != "s3") killAt = w["n"].get<long>();
        }
    }
    ASSERT_GT(killAt, 0);

    Stage st(*prepared_, "killed-before-upload");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    keepSecondFolder(st);
    writeYaml(st, wideYaml(), true);
    const RunResult killed = st.switchTraffic({"--s3backup"}, [&](pid_t pid) {
        st.cloud->setWriteFault(Value{{"killAt", killAt}, {"pid", static_cast<int>(pid)}});
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    ASSERT_FALSE(st.recordFilesGone("acct-one"));
    // The copy holds the record stored before the first change, marked as such.
    ASSERT_TRUE(objects(st).count(recordKey("acct-one")));
    ASSERT_TRUE(objects(st).count(recordKey("acct-one", "revert.early")));

    swapFolders(st);
    const auto folder = folderFiles(st);
    const auto bucketBefore = objects(st);
    const std::string sub = e2e::subId(1);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--revert", "--dry_run"}, std::vector<std::string>{"--revert"},
          std::vector<std::string>{"--revert", "--s3download", "--dry_run"},
          std::vector<std::string>{"--revert", "--s3download"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        st.cloud->clearWriteFault();
        const RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 1) << r.out;
        const bool fromCopy = std::find(args.begin(), args.end(), "--s3download") != args.end();
        if (fromCopy)
            EXPECT_NE(r.out.find("**Error** account " + sub +
                                 ": the S3 copy holds the revert record a forward run put there before its first "
                                 "change (" + tq::arm::res::Globals::RECORD_FOLDER + "/revert.early); that run's "
                                 "whole record is in the folder that ran it: revert from there -- account not "
                                 "reverted, nothing changed"),
                      std::string::npos)
                << r.out;
        for (const std::string& vnet : {"spoke-app", "spoke-data", "spoke-vpn"})
            if (!fromCopy)
                EXPECT_NE(r.out.find("**Error** " + vnet +
                                     " already switched over, but its revert record is not here: revert from the "
                                     "folder that switched it, or use --s3download -- account " + sub + " not reverted"),
                          std::string::npos)
                    << vnet << "\n" << r.out;
        EXPECT_EQ(r.out.find("revert.json NOT found for account " + sub + ", nothing to revert"), std::string::npos) << r.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
        EXPECT_EQ(folderFiles(st), folder) << r.out;
        EXPECT_EQ(objects(st), bucketBefore) << r.out;
    }
    if (HasFailure()) return;

    swapFolders(st);
    st.cloud->clearWriteFault();
    const RunResult revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
    for (const std::string name : {"revert.json", "revert.journal", "revert.early"})
        EXPECT_FALSE(objects(st).count(recordKey("acct-one", name))) << name;
}

// A copy that holds a journal without its revert.json could only be refused once downloaded:
// it is read first, and nothing of it lands in the folder, dry run or not.
TEST_F(SecondFolder, ACopyHoldingAJournalAloneIsNotWrittenIntoTheFolder) {
    Stage st(*prepared_, "journal-alone");
    st.sharedEnv = s3Env(st);
    const std::string journal = "{\"extends_sha256\":\"" + std::string(64, '0') + "\"}\n";
    ASSERT_TRUE(put(st, recordKey("acct-one", "revert.journal"), journal));
    writeYaml(st, wideYaml(), true);
    const auto folder = folderFiles(st);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--revert", "--s3download", "--dry_run"},
                                                 std::vector<std::string>{"--revert", "--s3download"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        st.cloud->clearWriteFault();
        const RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("**Error** account " + e2e::subId(1) + ": the revert record the S3 copy holds (" +
                             tq::arm::res::Globals::RECORD_FOLDER + "/revert.json) cannot be used ("),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("-- nothing downloaded, account skipped"), std::string::npos) << r.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
        EXPECT_EQ(folderFiles(st), folder) << r.out;
    }
    EXPECT_TRUE(st.recordFilesGone("acct-one"));
}

// A forward run with --s3backup, then a revert without it: the copy loses the record and gets
// the VNet files back unmarked, so the next --revert --s3download and --s3download forward run
// (each dry run first) take the account as not switched, and end as their dry runs do.
TEST_F(SecondFolder, ARevertWithoutS3BackupLeavesACopyTheNextS3DownloadRunsUse) {
    Stage st(*prepared_, "revert-unmarks-copy");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    writeYaml(st, wideYaml(), true);
    ASSERT_EQ(st.switchTraffic({"--s3backup"}).status, 0);
    for (const auto& file : kVnetFiles)
        ASSERT_TRUE(tq::CrossCloudBasekit::Common::isMarkedSwitched(objects(st)[file])) << file;
    const RunResult revert = st.switchTraffic({"--revert"});
    ASSERT_EQ(revert.status, 0) << revert.out;
    ASSERT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;

    const auto copy = objects(st);
    for (const auto& account : kAccounts) {
        EXPECT_FALSE(copy.count(recordKey(account))) << account;
        EXPECT_FALSE(copy.count(recordKey(account, "revert.journal"))) << account;
    }
    for (const auto& file : kVnetFiles) {
        ASSERT_TRUE(copy.count(file)) << file;
        EXPECT_EQ(copy.at(file), e2e::slurp(st.terraformOutput() / file)) << file;
        EXPECT_FALSE(tq::CrossCloudBasekit::Common::isMarkedSwitched(copy.at(file))) << file;
    }

    // Another machine, from the copy alone.
    for (const auto& account : kAccounts) fs::remove_all(st.account(account));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--revert", "--s3download", "--dry_run"},
                                                 std::vector<std::string>{"--revert", "--s3download"},
                                                 std::vector<std::string>{"--s3download", "--dry_run"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        st.cloud->clearWriteFault();
        const RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
    }
    const RunResult again = st.switchTraffic({"--s3download"});
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out.find("already set to true"), std::string::npos) << again.out;
    const RunResult back = st.switchTraffic({"--revert"});
    EXPECT_EQ(back.status, 0) << back.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << back.out;
}

// A copy an earlier version's revert left: its VNet files marked, no record. The dry runs read
// the copy's files where the download would replace the folder's, and end as the runs do.
TEST_F(SecondFolder, DryRunsFromACopyWithMarkedVnetFilesEndAsTheRuns) {
    Stage st(*prepared_, "marked-copy");
    st.sharedEnv = s3Env(st);
    writeYaml(st, wideYaml(), true);
    ASSERT_EQ(st.switchTraffic({"--s3backup"}).status, 0);
    const auto marked = objects(st);
    ASSERT_EQ(st.switchTraffic({"--revert"}).status, 0);
    // The copy as an earlier version's revert left it.
    for (const auto& file : kVnetFiles) ASSERT_TRUE(put(st, file, marked.at(file))) << file;
    const auto folder = folderFiles(st);
    const fs::path saved = st.dir / "folder-saved";
    fs::copy(st.terraformOutput(), saved, fs::copy_options::recursive);

    struct Case {
        std::vector<std::string> args;
        std::string said;
    };
    const Case cases[] = {
        {{"--revert", "--s3download"}, "**Error** revert.json NOT found for account " + e2e::subId(1) + ", but "},
        {{"--s3download"}, "**Error** Cannot perform tq.arm.switch_traffic for spoke-app because the switch_traffic "
                           "attribute is already set to true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.args));
        std::vector<std::string> dryArgs = c.args;
        dryArgs.push_back("--dry_run");
        st.cloud->clearWriteFault();
        const RunResult dry = st.switchTraffic(dryArgs);
        EXPECT_EQ(dry.status, 1) << dry.out;
        EXPECT_NE(dry.out.find(c.said), std::string::npos) << dry.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << dry.out;
        EXPECT_EQ(folderFiles(st), folder) << dry.out;
        const RunResult real = st.switchTraffic(c.args);
        EXPECT_EQ(real.status, 1) << real.out;
        EXPECT_NE(real.out.find(c.said), std::string::npos) << real.out;
        // The download marked the folder's VNet files: the next case starts from the folder as it was.
        fs::remove_all(st.terraformOutput());
        fs::copy(saved, st.terraformOutput(), fs::copy_options::recursive);
    }
}

// The copy holds a record other than the folder's (changed by hand here): a revert from the
// folder's record changes nothing, neither the estate nor the copy's record, with or without
// --s3backup, and says which record is the account's (status 1; its dry run ends the same).
TEST_F(SecondFolder, ARevertLeavesACopyHoldingAnotherRecordAsItIs) {
    Stage st(*prepared_, "copy-other-record");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    writeYaml(st, wideYaml(), true);
    ASSERT_EQ(st.switchTraffic({"--s3backup"}).status, 0);
    Value other = Value::parse(objects(st).at(recordKey("acct-one")));
    other["peerings"][e2e::subId(1) + ":spoke-by-hand"] = Value::array();
    ASSERT_TRUE(put(st, recordKey("acct-one"), other.dump(2) + "\n"));
    const fs::path saved = st.dir / "folder-saved";
    fs::copy(st.terraformOutput(), saved, fs::copy_options::recursive);
    const auto ofAccountOne = [&st] {
        auto all = objects(st);
        std::erase_if(all, [](const auto& entry) { return !entry.first.starts_with("acct-one/"); });
        return all;
    };
    const auto copyBefore = ofAccountOne();
    const auto folderBefore = snapshotFiles(st.account("acct-one"));
    Value accountOne = wideYaml();
    accountOne["account_info"].erase(1);
    writeYaml(st, accountOne, true);
    const std::string said = "**Error** account " + e2e::subId(1) + ": the S3 copy holds a revert record (" +
                             tq::arm::res::Globals::RECORD_FOLDER + "/revert.json) other than the one in ";
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--revert", "--dry_run"},
                                                 std::vector<std::string>{"--revert"},
                                                 std::vector<std::string>{"--revert", "--s3backup"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        st.cloud->clearWriteFault();
        const RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find(said), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("(switch_traffic --revert --s3download"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("-- account not reverted, nothing changed"), std::string::npos) << r.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
        EXPECT_EQ(ofAccountOne(), copyBefore) << r.out;
        EXPECT_EQ(snapshotFiles(st.account("acct-one")), folderBefore) << r.out;
        fs::remove_all(st.terraformOutput());
        fs::copy(saved, st.terraformOutput(), fs::copy_options::recursive);
    }
}

// Machine 1 switches with --s3backup; machine 2 reverts from the copy and switches again onto
// another transit, so the copy holds machine 2's record. Machine 1's revert from its stale record
// would undo a part of machine 2's switch-over: it changes nothing, dry run or not, keeps its
// record and says the copy's is the account's. Machine 2's revert is exact.
TEST_F(SecondFolder, ARevertFromAStaleRecordChangesNothing) {
    Stage st(*prepared_, "stale-record");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    keepSecondFolder(st);
    const Value firstYaml = oneAccountYaml(e2e::subId(1), Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24"),
                                                                        e2e::vnetEntry("spoke-data", "10.20.255.0/24")}));
    writeYaml(st, firstYaml, true);
    ASSERT_EQ(st.switchTraffic({"--s3backup"}).status, 0);

    // Machine 2, from the copy; then onto the peer transit for spoke-app.
    swapFolders(st);
    const RunResult back = st.switchTraffic({"--revert", "--s3download", "--s3backup"});
    ASSERT_EQ(back.status, 0) << back.out;
    Value secondYaml = firstYaml;
    secondYaml["config"]["configure_gw_name"] = true;
    for (auto& v : secondYaml["account_info"][0]["vnets"]) {
        v["spoke_gw_name"] = tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr(kLocation, v["nbra_cidr"].get<std::string>());
        v["transit_gw_name"] = v["vnet_name"] == "spoke-app" ? peerTransitName() : transitName();
    }
    writeYaml(st, secondYaml, true);
    const RunResult again = st.switchTraffic({"--s3backup"});
    ASSERT_EQ(again.status, 0) << again.out;
    const Value switchedAgain = st.cloud->estate();
    const auto copy = objects(st);
    ASSERT_TRUE(copy.count(recordKey("acct-one")));

    // Machine 1.
    swapFolders(st);
    writeYaml(st, firstYaml, true);
    const auto folder = snapshotFiles(st.account("acct-one"));
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--revert", "--dry_run"},
                                                 std::vector<std::string>{"--revert"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        st.cloud->clearWriteFault();
        const RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 1) << r.out;
        EXPECT_NE(r.out.find("**Error** account " + e2e::subId(1) + ": the S3 copy holds a revert record (" +
                             tq::arm::res::Globals::RECORD_FOLDER + "/revert.json) other than the one in "),
                  std::string::npos)
            << r.out;
        EXPECT_NE(r.out.find("the account's revert record is the S3 copy's"), std::string::npos) << r.out;
        EXPECT_EQ(st.cloud->writes(), Value::array()) << r.out;
        EXPECT_EQ(snapshotFiles(st.account("acct-one")), folder) << r.out;
        EXPECT_EQ(objects(st), copy) << r.out;
    }
    EXPECT_EQ(joinLines(estateDifferences(switchedAgain, st.cloud->estate())), "");

    // Machine 2 reverts its own switch-over.
    swapFolders(st);
    writeYaml(st, secondYaml, true);
    st.cloud->clearWriteFault();
    const RunResult last = st.switchTraffic({"--revert", "--s3backup"});
    EXPECT_EQ(last.status, 0) << last.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << last.out;
}

// With --s3backup the copy holds the record from before the account's first change: a second
// folder's forward run started after that change (the first run killed right after it here) is
// refused before any change, dry or not; the first folder's revert is exact and takes the
// record out of the copy.
TEST_F(SecondFolder, TheRecordIsInTheCopyBeforeTheFirstChange) {
    Stage st(*prepared_, "record-first");
    st.sharedEnv = s3Env(st);
    const Value before = st.cloud->estate();
    keepSecondFolder(st);
    writeYaml(st, oneAccountYaml(e2e::subId(1), Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24"),
                                                              e2e::vnetEntry("spoke-data", "10.20.255.0/24")})),
              true);
    const RunResult killed = st.switchTraffic({"--s3backup"}, [&](pid_t pid) {
        st.cloud->setWriteFault(Value{{"killAt", 3}, {"pid", static_cast<int>(pid)}});
    });
    ASSERT_EQ(killed.signal, SIGKILL) << killed.out;
    const Value writes = st.cloud->writes();
    ASSERT_EQ(writes.size(), 3u) << writes.dump();
    EXPECT_EQ(writes[0]["service"], "s3") << writes.dump();
    EXPECT_EQ(writes[1]["service"], "s3") << writes.dump();
    EXPECT_NE(writes[2]["service"], "s3") << writes.dump();
    // The copy holds the record stored before the first change, marked as such.
    ASSERT_TRUE(objects(st).count(recordKey("acct-one")));
    ASSERT_TRUE(objects(st).count(recordKey("acct-one", "revert.early")));

    swapFolders(st);
    secondFolderRefused(st, {"**Error** the S3 copy of account " + e2e::subId(1) + " holds a revert record (" +
                             tq::arm::res::Globals::RECORD_FOLDER + "/revert.json). Please revert first"});
    if (HasFailure()) return;

    swapFolders(st);
    st.cloud->clearWriteFault();
    const RunResult revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "") << revert.out;
    EXPECT_FALSE(objects(st).count(recordKey("acct-one")));
}

}  // namespace
}  // namespace rehearsal::secondfolder
