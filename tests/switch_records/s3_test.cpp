// The switch-over's S3 side: the input YAML fetched (with a role assumed through STS), the
// revert record's object deleted under the key the upload wrote, the record one whole object in
// the copy, and a dry run that changes nothing in the bucket or the account folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>

#include "FakeS3.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/S3Store.h"
#include "tq/CrossCloudBasekit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/aws.h"
#include "tq/record_files.h"
#include "tq/log/Capture.h"

namespace fs = std::filesystem;
using tq::Value;

namespace {

constexpr const char* kRole = "arn:aws:iam::111122223333:role/tq-reader";

class SwitchS3 : public ::testing::Test {
protected:
    void SetUp() override {
        tqtest::startFakeS3(cloud, "AKIDSWITCH");
        setenv("AWS_ENDPOINT_URL_STS", (cloud.url() + "/sts").c_str(), 1);
        dir = fs::temp_directory_path() / ("tq-switch-s3-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        savedYamlPath = tq::Aws::DOWNLOADED_YAML;
        tq::Aws::DOWNLOADED_YAML = (dir / "discovery.yaml").string();
        tq::Aws::resetForTests();
        store().buckets["tq-backup"];
        store().roles.insert(kRole);
    }
    void TearDown() override {
        tq::Aws::DOWNLOADED_YAML = savedYamlPath;
        tq::Aws::resetForTests();
        tq::arm::res::Globals::resetForTests();
        fs::remove_all(dir);
        for (const char* v : {"AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_STS", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"}) unsetenv(v);
    }
    fakecloud::S3Store& store() { return cloud.state<fakecloud::S3Store>("s3"); }
    size_t changingRequests() const {
        size_t n = 0;
        for (const auto& r : cloud.requests()) n += (r.method == "PUT" || r.method == "DELETE") ? 1 : 0;
        return n;
    }
    // An account folder as the switch-over leaves it: a VNet file and the revert record.
    std::string account() {
        const Value data = {{"terraform", {{"terraform_output", dir.string()}}}};
        const fs::path acct = dir / "acct-1";
        tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", acct.string());
        fs::create_directories(tq::arm::res::Globals::getTmpPath());
        std::ofstream(acct / "vnet-a.tf") << "module \"vnet-a\" {}\n";
        std::ofstream(fs::path(tq::arm::res::Globals::getTmpPath()) / "revert.json") << "{}\n";
        return acct.string();
    }

    fakecloud::FakeCloud cloud;
    fs::path dir;
    std::string savedYamlPath;
    const Value data = {{"aws", {{"bucket", "tq-backup"}, {"prefix", "runs"}}}};
};

}  // namespace

TEST_F(SwitchS3, YamlOfTheAccountIsFetchedWithTheAssumedRole) {
    store().buckets["tq-backup"]["migr/acct-1/tq-records/in.yaml"].body = "label: AZURE\n";
    store().buckets["tq-backup"]["migr/acct-1/vnet-a.tf"].body = "module {}\n";
    store().buckets["tq-backup"]["migr/acct-2/tq-records/other.yaml"].body = "label: AZURE\nother: 1\n";
    std::ofstream(tq::Aws::DOWNLOADED_YAML) << "stale\n";  // an earlier run's file of this user

    ASSERT_TRUE(tq::Aws::downloadS3Yaml("111122223333,tq-reader,tq-backup/migr,acct-1"));
    EXPECT_EQ(tq::arm::tf::readFile(tq::Aws::DOWNLOADED_YAML), "label: AZURE\n");
    struct stat st {};
    ASSERT_EQ(::stat(tq::Aws::DOWNLOADED_YAML.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(store().assumedRoles, std::vector<std::string>{kRole});
    EXPECT_EQ(store().refused, 0);  // the object reads were signed with the session's key

    // Without a role the environment's credentials read the bucket directly.
    ASSERT_TRUE(tq::Aws::downloadS3Yaml(",,tq-backup/migr/,acct-2"));
    EXPECT_EQ(tq::arm::tf::readFile(tq::Aws::DOWNLOADED_YAML), "label: AZURE\nother: 1\n");
    EXPECT_EQ(store().assumedRoles.size(), 1u);
}

TEST_F(SwitchS3, AnythingButOneYamlOrAGrantedRoleIsRefused) {
    store().buckets["tq-backup"]["acct-1/tq-records/a.yaml"].body = "label: AZURE\n";
    store().buckets["tq-backup"]["acct-1/tq-records/b.yml"].body = "label: AZURE\n";
    store().buckets["tq-backup"]["acct-3/tq-records/c.yaml"].body = "label: AZURE\n";
    tq::log::LogCapture capture("tq");
    struct Case {
        const char* spec;
        const char* says;
    };
    const Case cases[] = {
        {",,tq-backup,acct-1", "found 2"},
        {",,tq-backup,acct-9", "found 0"},
        {"111122223333,tq-writer,tq-backup,acct-3", "tq-writer"},  // role not granted
        {"tq-backup,acct-1", "four"},
        {",,tq-backup,../acct-1", "../acct-1"},
        {"", "four"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(tq::Aws::downloadS3Yaml(c.spec)) << c.spec;
        ASSERT_FALSE(capture.messages().empty());
        EXPECT_NE(capture.messages().back().find(c.says), std::string::npos) << c.spec << ": " << capture.messages().back();
    }
    EXPECT_FALSE(fs::exists(tq::Aws::DOWNLOADED_YAML));
    for (const auto& m : capture.messages()) EXPECT_EQ(m.find("not-a-real-secret"), std::string::npos) << m;
}

TEST_F(SwitchS3, TheDownloadTargetIsNeverFollowedOrTakenFromSomeoneElse) {
    const std::string target = tq::Aws::DOWNLOADED_YAML;
    const fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep\n";
    fs::create_symlink(victim, target);
    EXPECT_FALSE(tq::Aws::writePrivateFile(target, "label: AZURE\n"));
    EXPECT_EQ(tq::arm::tf::readFile(victim), "keep\n");
    fs::remove(target);

    fs::create_directory(target);
    EXPECT_FALSE(tq::Aws::writePrivateFile(target, "x"));
    fs::remove(target);

    if (::geteuid() == 0) {  // only root can give a file away
        std::ofstream(target) << "theirs\n";
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(tq::Aws::writePrivateFile(target, "x"));
        EXPECT_EQ(tq::arm::tf::readFile(target), "theirs\n");
        fs::remove(target);
    }
    EXPECT_TRUE(tq::Aws::writePrivateFile(target, "label: AZURE\n"));
    EXPECT_EQ(tq::arm::tf::readFile(target), "label: AZURE\n");
}

TEST_F(SwitchS3, TheRevertDeletesExactlyTheObjectsTheUploadWrote) {
    const std::string acct = account();
    tq::Aws::uploadAllFiles("switch", data, acct);
    auto& objects = store().buckets["tq-backup"];
    ASSERT_EQ(objects.count("runs/acct-1/tq-records/revert.json"), 1u);
    EXPECT_EQ(objects.at("runs/acct-1/tq-records/revert.json").metadata.at("x-amz-meta-tq-run"), "switch");

    objects["runs/acct-1/terraform-import-associations.sh"].body = "#!/usr/bin/env bash\n";
    tq::Aws::deleteBucketObj(data, acct, "terraform-import-associations.sh");
    tq::Aws::deleteBucketObj(data, acct, tq::arm::res::Globals::getRelativeTmpPath() + "/revert.json");
    EXPECT_EQ(objects.count("runs/acct-1/tq-records/revert.json"), 0u);
    EXPECT_EQ(objects.count("runs/acct-1/terraform-import-associations.sh"), 0u);
    EXPECT_EQ(objects.count("runs/acct-1/vnet-a.tf"), 1u);
    for (const char* bad : {"../acct-2/revert.json", "/etc/passwd", ""})
        EXPECT_THROW(tq::Aws::deleteBucketObj(data, acct, bad), tq::ValueError) << bad;
}

TEST_F(SwitchS3, WithoutABucketARevertHasNothingToDeleteAndAnEmptyPrefixIsNone) {
    const std::string acct = account();
    const size_t writesBefore = changingRequests();
    // A revert makes these calls whether or not the YAML configures S3.
    for (const Value& noS3 : {Value::object(), Value{{"aws", nullptr}}}) {
        EXPECT_NO_THROW(tq::Aws::deleteBucketObj(noS3, acct, "terraform-import-associations.sh")) << noS3.dump();
        EXPECT_NO_THROW(tq::Aws::deleteBucketObj(noS3, acct, "tq-records/revert.json")) << noS3.dump();
    }
    EXPECT_EQ(changingRequests(), writesBefore);
    EXPECT_THROW(tq::Aws::deleteBucketObj(Value::object(), acct, "../acct-2/revert.json"), tq::ValueError);

    const Value emptyPrefix = {{"aws", {{"bucket", "tq-backup"}, {"prefix", nullptr}}}};
    EXPECT_EQ(tq::Aws::objectKey(emptyPrefix, acct, "tq-records/revert.json"), "acct-1/tq-records/revert.json");
    tq::Aws::uploadAllFiles("switch", emptyPrefix, acct);
    auto& objects = store().buckets["tq-backup"];
    ASSERT_EQ(objects.count("acct-1/tq-records/revert.json"), 1u);
    tq::Aws::deleteBucketObj(emptyPrefix, acct, "tq-records/revert.json");
    EXPECT_EQ(objects.count("acct-1/tq-records/revert.json"), 0u);
}

TEST_F(SwitchS3, DryRunChangesNeitherTheBucketNorTheAccountFolder) {
    const std::string acct = account();
    tq::Aws::uploadAllFiles("switch", data, acct);
    store().buckets["tq-backup"]["runs/acct-1/tq-records/extra.json"].body = "{\"from\": \"s3\"}\n";
    const auto bucketBefore = store().buckets["tq-backup"].size();
    const size_t writesBefore = changingRequests();
    std::map<std::string, std::string> folderBefore;
    for (const auto& e : fs::recursive_directory_iterator(acct))
        if (e.is_regular_file()) folderBefore[e.path().string()] = tq::arm::tf::readFile(e.path());

    tq::RunMode::decide({.dryRun = true});
    tq::log::LogCapture capture("tq");
    EXPECT_EQ(tq::Aws::createBucketIfneeded(Value{{"aws", {{"bucket", "tq-new-bucket"}}}}), std::optional<bool>(true));
    tq::Aws::downloadAllFiles(data, acct);
    tq::Aws::uploadAllFiles("switch", data, acct);
    tq::Aws::deleteBucketObj(data, acct, "tq-records/revert.json");

    EXPECT_EQ(changingRequests(), writesBefore);
    EXPECT_EQ(store().buckets["tq-backup"].size(), bucketBefore);
    EXPECT_EQ(store().buckets.count("tq-new-bucket"), 0u);
    std::map<std::string, std::string> folderAfter;
    for (const auto& e : fs::recursive_directory_iterator(acct))
        if (e.is_regular_file()) folderAfter[e.path().string()] = tq::arm::tf::readFile(e.path());
    EXPECT_EQ(folderAfter, folderBefore);
    bool saidDelete = false;
    for (const auto& m : capture.messages()) saidDelete = saidDelete || m.find("would delete runs/acct-1/tq-records/revert.json") != std::string::npos;
    EXPECT_TRUE(saidDelete);
}

// The revert record is one thing in every copy: an upload puts revert.json holding the whole
// record (its journal applied) and never the journal apart, a download brings back whatever
// the copy holds (the record's files owner-only), the S3 check sees any of its files, a stale
// journal object goes with the copy's revert.json, and a record that cannot be read whole
// uploads nothing.
TEST_F(SwitchS3, TheRecordIsOneWholeObjectInTheCopy) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    const std::string recordText = "{\n  \"peerings\": {}\n}\n";
    const std::string line = "{\"section\":\"peerings\",\"key\":\"sub:vnet-a\",\"entry\":[{\"name\":\"p\"}]}\n";
    std::ofstream(records / "revert.json", std::ios::trunc) << recordText;
    std::ofstream(records / "revert.journal") << tq::record_files::journalHeader(recordText) << line;
    const Value whole = tq::record_files::read(records);
    ASSERT_EQ(whole, Value::parse("{\"peerings\": {\"sub:vnet-a\": [{\"name\": \"p\"}]}}"));

    auto& objects = store().buckets["tq-backup"];
    objects["runs/acct-1/tq-records/revert.journal"].body = "a journal of an earlier copy\n";
    EXPECT_EQ(tq::Aws::heldObject(data, acct, tq::record_files::relativePaths("tq-records")),
              std::optional<std::string>("tq-records/revert.journal"));
    tq::Aws::uploadAllFiles("switch", data, acct);
    ASSERT_EQ(objects.count("runs/acct-1/tq-records/revert.json"), 1u);
    EXPECT_EQ(Value::parse(objects.at("runs/acct-1/tq-records/revert.json").body), whole);
    EXPECT_EQ(objects.at("runs/acct-1/tq-records/revert.journal").body, "a journal of an earlier copy\n")
        << "an upload writes no journal";
    tq::Aws::deleteStaleObjects(data, acct);
    EXPECT_EQ(objects.count("runs/acct-1/tq-records/revert.journal"), 0u);

    // Another machine: the copy as it is, the record's files owner-only.
    objects["runs/acct-1/tq-records/revert.journal"].body = tq::record_files::journalHeader(recordText) + line;
    fs::remove_all(acct);
    fs::create_directories(acct);
    tq::RunMode::decide({.dryRun = true});
    const std::vector<std::string> differ = tq::Aws::downloadAllFiles(data, acct);
    EXPECT_EQ(std::set<std::string>(differ.begin(), differ.end()),
              (std::set<std::string>{"tq-records/revert.json", "tq-records/revert.journal", "vnet-a.tf"}));
    EXPECT_TRUE(fs::is_empty(acct));
    tq::Aws::resetForTests();
    EXPECT_TRUE(tq::Aws::downloadAllFiles(data, acct).empty());
    EXPECT_EQ(tq::record_files::read(records), whole);
    for (const char* name : {"revert.json", "revert.journal"}) {
        struct stat st {};
        ASSERT_EQ(::stat((records / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 07777, 0600u) << name;
    }

    // A journal that refuses the record: nothing is uploaded.
    std::ofstream(records / "revert.journal", std::ios::trunc) << tq::record_files::journalHeader("{}") << "{\"section\":\n";
    const size_t writesBefore = changingRequests();
    EXPECT_THROW(tq::Aws::uploadAllFiles("switch", data, acct), tq::Error);
    EXPECT_EQ(changingRequests(), writesBefore);
}

// A copy stopped part-way never holds the run's files without its record: the record's object
// is the upload's first.
TEST_F(SwitchS3, TheRecordIsTheFirstObjectAnUploadPuts) {
    const std::string acct = account();
    std::ofstream(fs::path(acct) / "a-first-by-name.tf") << "module \"a\" {}\n";
    tq::Aws::uploadAllFiles("switch", data, acct);
    std::vector<std::string> puts;
    for (const auto& r : cloud.requests())
        if (r.method == "PUT" && r.path.find("/runs/acct-1/") != std::string::npos) puts.push_back(r.path);
    ASSERT_EQ(puts.size(), 3u);
    EXPECT_TRUE(puts.front().ends_with("/runs/acct-1/tq-records/revert.json")) << puts.front();
}

// Over a folder that holds a record, a download takes the copy's record only when it is the same
// record (the folder's read with its journal applied): it is then put in place and the journal it
// absorbed goes, and a dry run previews from the folder. Another record, or one that cannot be
// read, stops the download before anything is written, dry run or not; an upload says so instead
// of putting the folder over it.
TEST_F(SwitchS3, ADownloadOverTheFoldersRecordTakesOnlyTheSameRecord) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    const std::string recordText = "{\n  \"peerings\": {}\n}\n";
    const std::string header = tq::record_files::journalHeader(recordText);
    const std::string line = "{\"section\":\"peerings\",\"key\":\"sub:vnet-a\",\"entry\":[{\"name\":\"p\"}]}\n";
    const auto writeLocal = [&](const std::string& journal) {
        std::ofstream(records / "revert.json", std::ios::trunc) << recordText;
        std::ofstream(records / "revert.journal", std::ios::trunc) << journal;
    };
    writeLocal(header + line);
    const Value whole = tq::record_files::read(records);
    EXPECT_EQ(tq::Aws::otherRecordInCopy(data, acct), std::nullopt) << "the copy holds no record yet";
    tq::Aws::uploadAllFiles("switch", data, acct);
    auto& objects = store().buckets["tq-backup"];
    const std::string copied = objects.at("runs/acct-1/tq-records/revert.json").body;
    ASSERT_NE(copied, recordText);
    objects["runs/acct-1/vnet-a.tf"].body = "module \"vnet-a\" { from = \"s3\" }\n";
    EXPECT_EQ(tq::Aws::otherRecordInCopy(data, acct), std::nullopt);

    const std::string other = "{\"section\":\"peerings\",\"key\":\"sub:vnet-b\",\"entry\":[]}\n";
    const struct {
        const char* name;
        std::string journal;
        const char* said;
    } refused[] = {
        {"another record", header + line + other, "holds a revert record (tq-records/revert.json) other than the one in"},
        {"a record that cannot be read", header + "{\"section\":\n{}\n", "cannot be read"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        writeLocal(c.journal);
        std::map<std::string, std::string> before;
        for (const auto& e : fs::recursive_directory_iterator(acct))
            if (e.is_regular_file()) before[e.path().string()] = tq::arm::tf::readFile(e.path());
        for (const bool dryRun : {true, false}) {
            tq::RunMode::decide({.dryRun = dryRun});
            try {
                tq::Aws::downloadAllFiles(data, acct);
                ADD_FAILURE() << "downloaded over " << c.name << (dryRun ? " (dry run)" : "");
            } catch (const tq::Aws::RecordConflict& e) {
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            }
            tq::Aws::resetForTests();
        }
        std::map<std::string, std::string> after;
        for (const auto& e : fs::recursive_directory_iterator(acct))
            if (e.is_regular_file()) after[e.path().string()] = tq::arm::tf::readFile(e.path());
        EXPECT_EQ(after, before);
        const size_t writesBefore = changingRequests();
        const auto said = tq::Aws::otherRecordInCopy(data, acct);
        ASSERT_TRUE(said.has_value());
        EXPECT_NE(said->find(c.said), std::string::npos) << *said;
        EXPECT_EQ(changingRequests(), writesBefore);
    }

    // The same record: the dry run previews from the folder; the download puts the copy's whole
    // record in place and drops the journal.
    writeLocal(header + line);
    tq::RunMode::decide({.dryRun = true});
    EXPECT_EQ(tq::Aws::downloadAllFiles(data, acct), std::vector<std::string>{"vnet-a.tf"});
    EXPECT_TRUE(fs::exists(records / "revert.journal"));
    tq::Aws::resetForTests();
    EXPECT_TRUE(tq::Aws::downloadAllFiles(data, acct).empty());
    EXPECT_EQ(tq::arm::tf::readFile(records / "revert.json"), copied);
    EXPECT_FALSE(fs::exists(records / "revert.journal"));
    EXPECT_EQ(tq::record_files::read(records), whole);
    EXPECT_EQ(tq::arm::tf::readFile(fs::path(acct) / "vnet-a.tf"), "module \"vnet-a\" { from = \"s3\" }\n");
}

// A journal without its revert.json is a record that cannot be made whole: an upload copies
// nothing of the folder, and its error says that a journal is what lies there.
TEST_F(SwitchS3, AJournalWithoutItsRevertJsonIsNotUploaded) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    fs::remove(records / "revert.json");
    std::ofstream(records / "revert.journal") << tq::record_files::journalHeader("{}\n")
                                              << "{\"section\":\"peerings\",\"key\":\"sub:vnet-a\",\"entry\":[]}\n";
    const size_t writesBefore = changingRequests();
    try {
        tq::Aws::uploadAllFiles("switch", data, acct);
        ADD_FAILURE() << "uploaded";
    } catch (const tq::Error& e) {
        EXPECT_NE(std::string(e.what()).find("revert journal " + (records / "revert.journal").string() +
                                             " lies there without revert.json"),
                  std::string::npos)
            << e.what();
    }
    EXPECT_EQ(changingRequests(), writesBefore);
}

// Into a folder without a record, a copy's record lands only when a reader can use it: a journal
// without its revert.json (or a damaged one) stops the download before anything is written, dry
// run or not, instead of leaving a record that refuses every later run there.
TEST_F(SwitchS3, ACopysRecordThatCannotBeUsedIsNotDownloadedIntoAFolderWithoutOne) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    fs::remove(records / "revert.json");
    auto& objects = store().buckets["tq-backup"];
    objects["runs/acct-1/vnet-a.tf"].body = "module \"vnet-a\" { from = \"s3\" }\n";
    const std::string line = "{\"section\":\"peerings\",\"key\":\"sub:vnet-a\",\"entry\":[]}\n";
    const struct {
        const char* name;
        std::map<std::string, std::string> copy;  // the record's objects by file name
        const char* said;
    } cases[] = {
        {"a journal alone", {{"revert.journal", tq::record_files::journalHeader("{}\n") + line}}, "revert.journal"},
        {"a damaged revert.json", {{"revert.json", "{\"peerings\":"}}, "revert.json"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"revert.json", "revert.journal"}) objects.erase(std::string("runs/acct-1/tq-records/") + name);
        for (const auto& [name, text] : c.copy) objects["runs/acct-1/tq-records/" + name].body = text;
        for (const bool dryRun : {true, false}) {
            tq::RunMode::decide({.dryRun = dryRun});
            try {
                tq::Aws::downloadAllFiles(data, acct);
                ADD_FAILURE() << "downloaded " << c.name << (dryRun ? " (dry run)" : "");
            } catch (const tq::Aws::RecordConflict& e) {
                EXPECT_NE(std::string(e.what()).find("the revert record the S3 copy holds (tq-records/revert.json) cannot be used ("),
                          std::string::npos)
                    << e.what();
                EXPECT_NE(std::string(e.what()).find(c.said), std::string::npos) << e.what();
            }
            tq::Aws::resetForTests();
        }
        EXPECT_TRUE(fs::is_empty(records));
        EXPECT_EQ(tq::arm::tf::readFile(fs::path(acct) / "vnet-a.tf"), "module \"vnet-a\" {}\n");
    }
}

// A download stopped part-way leaves no revert.json without the entries its journal adds: the
// journal is put in place first.
TEST_F(SwitchS3, ADownloadPutsTheJournalInPlaceBeforeItsRevertJson) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    fs::remove(records / "revert.json");
    const std::string recordText = "{\n  \"peerings\": {}\n}\n";
    auto& objects = store().buckets["tq-backup"];
    objects["runs/acct-1/tq-records/revert.json"].body = recordText;
    objects["runs/acct-1/tq-records/revert.journal"].body =
        tq::record_files::journalHeader(recordText) + "{\"section\":\"peerings\",\"key\":\"sub:vnet-a\",\"entry\":[]}\n";

    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, records.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE), 0);
    tq::Aws::downloadAllFiles(data, acct);
    std::vector<std::string> placed;  // the record's files in the order they appeared
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
        for (char* at = buffer; at < buffer + n;) {
            const auto* event = reinterpret_cast<const inotify_event*>(at);
            const std::string name = event->len ? event->name : "";
            if (tq::record_files::isRecordFile(name) && std::find(placed.begin(), placed.end(), name) == placed.end())
                placed.push_back(name);
            at += sizeof(inotify_event) + event->len;
        }
    }
    ::close(watch);
    EXPECT_EQ(placed, (std::vector<std::string>{"revert.journal", "revert.json"}));
}

// The copy's record and the folder's are compared as JSON values: a revert.json that a tool
// re-serialised with its keys sorted is still the record the copy holds, and a download goes on;
// a changed value is another record.
TEST_F(SwitchS3, TheCopysRecordIsTheFoldersWhateverItsKeyOrder) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    const Value record = Value::parse(
        R"({"vnetid-tf-size": {"vnet-b.tf": 12, "vnet-a.tf": 9}, "peerings": {"sub:vnet-a": [{"name": "p", "id": "x"}]},)"
        R"( "record_write": {"id": "0123456789abcdef0123456789abcdef"}})");
    std::ofstream(records / "revert.json", std::ios::trunc) << record.dump(2) << "\n";
    tq::Aws::uploadAllFiles("switch", data, acct);
    std::ofstream(records / "revert.json", std::ios::trunc) << nlohmann::json(record).dump(2) << "\n";
    EXPECT_EQ(tq::Aws::otherRecordInCopy(data, acct), std::nullopt);
    EXPECT_NO_THROW((void)tq::Aws::downloadAllFiles(data, acct));
    tq::Aws::resetForTests();

    Value changed = record;
    changed["vnetid-tf-size"]["vnet-a.tf"] = 10;
    std::ofstream(records / "revert.json", std::ios::trunc) << nlohmann::json(changed).dump(2) << "\n";
    const auto said = tq::Aws::otherRecordInCopy(data, acct);
    ASSERT_TRUE(said.has_value());
    EXPECT_NE(said->find("holds a revert record (tq-records/revert.json) other than the one in"), std::string::npos) << *said;
}

TEST(FakeS3Estate, RolesAndObjectsComeFromTheEstateFile) {
    const Value estate = {{"s3",
                           {{"access_key", {{"id", "AKIDANY"}, {"secret", "not-a-real-secret"}}},
                            {"roles", {kRole}},
                            {"buckets", {{"tq-backup", {{"acct-7/tq-records/in.yaml", "label: AZURE\n"}}}}}}}};
    fakecloud::FakeCloud cloud(estate);
    cloud.start();
    setenv("AWS_ENDPOINT_URL", (cloud.url() + "/s3").c_str(), 1);
    setenv("AWS_ENDPOINT_URL_STS", (cloud.url() + "/sts").c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", "AKIDANY", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "not-a-real-secret", 1);
    const fs::path dir = fs::temp_directory_path() / ("tq-s3-estate-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string saved = tq::Aws::DOWNLOADED_YAML;
    tq::Aws::DOWNLOADED_YAML = (dir / "discovery.yaml").string();
    EXPECT_TRUE(tq::Aws::downloadS3Yaml("111122223333,tq-reader,tq-backup,acct-7"));
    EXPECT_EQ(tq::arm::tf::readFile(tq::Aws::DOWNLOADED_YAML), "label: AZURE\n");
    EXPECT_THROW(fakecloud::FakeCloud(Value{{"s3", {{"roles", {1}}}}}), std::runtime_error);
    tq::Aws::DOWNLOADED_YAML = saved;
    fs::remove_all(dir);
    for (const char* v : {"AWS_ENDPOINT_URL", "AWS_ENDPOINT_URL_STS", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"}) unsetenv(v);
    cloud.stop();
}

// How a revert and an upload take the copy's record: the folder's when it is the same value (its
// keys in another order, another layout); the one a forward run put there before its first change
// (entries of the start sections alone, each in the folder's record); another record otherwise; no
// record where the bucket does not exist.
TEST_F(SwitchS3, TheCopysRecordIsTheFoldersByValue) {
    const std::string acct = account();
    const fs::path records = tq::arm::res::Globals::getTmpPath();
    const std::string folder = tq::arm::res::Globals::getRelativeTmpPath();
    const std::string key = "runs/acct-1/" + folder + "/revert.json";
    const Value ours = Value::parse(R"({"peerings": {"sub:vnet-a": [{"name": "p"}]},
                                        "rtb_propagation": {"sub:vnet-a": []},
                                        "gw_attachment": {"sub:vnet-a": {"spoke_gw": "s", "transit_gw": "t"}}})");
    std::ofstream(records / "revert.json", std::ios::trunc) << ours.dump(2) << "\n";
    using Kind = tq::Aws::CopyRecordState::Kind;
    const auto saved = tq::Aws::recordStartSections;
    tq::Aws::recordStartSections = {"gw_adv_cidr", "rtb_propagation", "gw_attachment"};
    const struct {
        const char* name;
        std::string copy;
        Kind kind;
    } cases[] = {
        {"keys sorted", nlohmann::json::parse(ours.dump()).dump(), Kind::Folders},
        {"before the first change",
         R"({"peerings": {}, "rtb_propagation": {"sub:vnet-a": []}, "gw_attachment": {"sub:vnet-a": {"transit_gw": "t", "spoke_gw": "s"}}})",
         Kind::Folders},
        {"another transit",
         R"({"peerings": {}, "rtb_propagation": {"sub:vnet-a": []}, "gw_attachment": {"sub:vnet-a": {"spoke_gw": "s", "transit_gw": "u"}}})",
         Kind::Other},
        {"a part of a change", R"({"peerings": {"sub:vnet-a": [{"name": "p"}]}})", Kind::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store().buckets["tq-backup"][key].body = c.copy;
        const auto state = tq::Aws::copyRecordState(data, acct, folder);
        EXPECT_EQ(state.kind, c.kind) << state.why;
        EXPECT_EQ(tq::Aws::otherRecordInCopy(data, acct).has_value(), c.kind == Kind::Other);
    }
    tq::Aws::recordStartSections = saved;

    Value missing = data;
    missing["aws"]["bucket"] = "tq-no-such-bucket";
    EXPECT_EQ(tq::Aws::copyRecordState(data, acct, folder).kind, Kind::Other);
    EXPECT_EQ(tq::Aws::copyRecordState(missing, acct, folder).kind, Kind::None);
    EXPECT_EQ(tq::Aws::otherRecordInCopy(missing, acct), std::nullopt);
    EXPECT_EQ(tq::Aws::heldObject(missing, acct, tq::record_files::relativePaths(folder)), std::nullopt);
}
