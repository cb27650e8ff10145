// What the program writes and locks, driven through the program: files fetched from S3 written
// whole with their modes and only inside the account folder, a log that cannot be written never
// ending a run, a folder lock that fails refusing only its account, an undo-import script that
// fails keeping the record, and the run's table writes ended before the controller changes
// those tables.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "FakeTerraform.h"
#include "switch_program/SwitchRuns.h"
#include "tq/core/FolderLock.h"
#include "tq/core/StaleTemporaries.h"

namespace {

using namespace switchtest;

class RunIo : public switchtest::AppliedDemoTest {};

const std::vector<std::string> kIoVnets = {"spoke-app", "spoke-data", "spoke-vpn"};

mode_t modeOf(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// What a revert must give back exactly: the VNet files, every subnet's table, the controller's
// attachments and advertisements, the peerings.
struct Baseline {
    std::map<std::string, std::string> vnetFiles;
    std::map<std::string, std::map<std::string, std::string>> tables;
    Value attachments, advertised;
    std::map<std::string, size_t> peerings;

    static Baseline of(SwitchCase& c) {
        Baseline b;
        const auto folder = snapshot(c.account());
        for (const auto& v : kIoVnets) {
            b.vnetFiles[v] = folder.count(v + ".tf") ? folder.at(v + ".tf") : "<none>";
            b.tables[v] = c.subnetTables(v);
        }
        const Value controller = c.cloud->controller().dump();
        b.attachments = controller["attachments"];
        b.advertised = controller["advertised_cidrs"];
        std::lock_guard guard(c.cloud->mutex());
        for (const auto& v : {"spoke-app", "spoke-data", "hub-vnet"}) {
            const std::string rg = std::string(v) == "hub-vnet" ? "rg-hub" : kRg;
            b.peerings[v] = c.cloud->estate().children(vnetIdOf(rg, v), "virtualNetworkPeerings").size();
        }
        return b;
    }
    void expectEqual(const Baseline& o) const {
        EXPECT_EQ(vnetFiles, o.vnetFiles);
        EXPECT_EQ(tables, o.tables);
        EXPECT_EQ(attachments, o.attachments);
        EXPECT_EQ(advertised, o.advertised);
        EXPECT_EQ(peerings, o.peerings);
    }
};

// The program under a file-size limit, with the signal that limit sends left as the shell
// leaves it; `signaled` tells a run that was killed (an abort included) from one that ended.
struct LimitedRun {
    bool signaled = false;
    int status = -1;
};
LimitedRun runUnderFileSizeLimit(SwitchCase& c, const std::vector<std::string>& args, rlim_t bytes) {
    const std::string cmd = c.commandLine(args);
    const pid_t pid = fork();
    if (pid == 0) {
        rlimit limit{bytes, bytes};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int raw = 0;
    waitpid(pid, &raw, 0);
    return {WIFSIGNALED(raw), WIFEXITED(raw) ? WEXITSTATUS(raw) : -1};
}

TEST_F(RunIo, ALogThatCannotBeWrittenNeverEndsTheRunAndItsRevertIsExact) {
    SwitchCase c("log-limit");
    const Baseline before = Baseline::of(c);
    // Room for every file the run writes, but the log is nearly full when it starts.
    const rlim_t limit = 64 * 1024;
    const fs::path log = c.dir / "out" / "log" / "tq.log";
    fs::create_directories(log.parent_path());
    std::ofstream(log) << std::string(limit - 1024, '#') << "\n";
    const LimitedRun forward = runUnderFileSizeLimit(c, {}, limit);
    const std::string err = e2e::slurp(c.dir / "err.txt");
    EXPECT_FALSE(forward.signaled) << err;
    EXPECT_EQ(forward.status, 1) << err;
    EXPECT_EQ(fs::file_size(log), limit) << "the log filled up to the limit";
    const std::string said = "tq: error: cannot write log file " + (fs::path("out") / "log" / "tq.log").string();
    const size_t first = err.find(said);
    EXPECT_NE(first, std::string::npos) << err;
    EXPECT_EQ(err.find(said, first + 1), std::string::npos) << "said once\n" << err;
    // Every VNet was switched and recorded.
    ASSERT_TRUE(fs::exists(c.revertRecord())) << err;
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    for (const auto& v : kIoVnets) EXPECT_TRUE(record["vnetid-tf-size"].contains(v + ".tf")) << v;
    EXPECT_TRUE(c.cloud->controller().dump()["advertised_cidrs"][kAppGw] != before.advertised[kAppGw]);

    fs::remove(log);
    const auto revert = c.run({"--revert"});
    ASSERT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_FALSE(fs::exists(c.revertRecord()));
    Baseline::of(c).expectEqual(before);
}

TEST_F(RunIo, S3DownloadWritesWholeFilesWithTheirModesAndOnlyInsideTheAccountFolder) {
    SwitchCase c("s3-download");
    c.useS3();
    ASSERT_EQ(c.run({"--s3backup"}).status, 0);
    const std::string recordText = e2e::slurp(c.revertRecord());

    // Another machine: the account folder as the copy holds it, and objects that would land
    // outside of it or on the lock.
    fs::remove_all(c.account());
    fs::create_directories(c.account());
    fs::create_directories(c.dir / "elsewhere");
    fs::create_directory_symlink(c.dir / "elsewhere", c.account() / "linked");
    {
        std::lock_guard guard(c.cloud->mutex());
        auto& objects = c.cloud->state<fakecloud::S3Store>("s3").buckets["tq-e2e"];
        objects[kAccount + "/../escaped.tf"].body = "x";
        objects[kAccount + "/linked/escaped.tf"].body = "x";
        objects[kAccount + "/linked/deeper/escaped.tf"].body = "x";
        objects[kAccount + "/" + tq::FolderLock::LOCK_FILE].body = "x";
    }
    // The revert cannot give the advertisement back: the record stays as downloaded.
    fakecloud::ControllerFault refused;
    refused.action = "edit_gw_adv_cidr";
    refused.reason = "refused for the test";
    c.cloud->controller().injectFault(refused);
    const auto r = c.run({"--revert", "--s3download"});
    EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;

    ASSERT_TRUE(fs::exists(c.revertRecord())) << r.log;
    EXPECT_EQ(e2e::slurp(c.revertRecord()), recordText);
    EXPECT_EQ(modeOf(c.revertRecord()), 0600u);
    for (const char* script : {"terraform-import-subnets.sh", "terraform-undo-import-associations.sh"}) {
        ASSERT_TRUE(fs::exists(c.account() / script)) << script;
        EXPECT_EQ(modeOf(c.account() / script) & 0100, 0100u) << script;
    }
    for (const auto& key : {"../escaped.tf", "linked/escaped.tf", "linked/deeper/escaped.tf", tq::FolderLock::LOCK_FILE.c_str()})
        EXPECT_TRUE(contains(r.log, "**Error** S3 object " + kAccount + "/" + key)) << key << "\n" << r.log;
    EXPECT_FALSE(fs::exists(c.dir / "out" / "terraform" / "escaped.tf"));
    // Nothing made outside of the folder either: the key is checked before its folders are made.
    EXPECT_TRUE(fs::is_empty(c.dir / "elsewhere"));
    EXPECT_EQ(e2e::slurp(c.account() / tq::FolderLock::LOCK_FILE), "");
    // Written whole: no temporary file left behind.
    for (const auto& e : fs::recursive_directory_iterator(c.account()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".") &&
                     e.path().filename() != tq::FolderLock::LOCK_FILE)
            << e.path();
}

TEST_F(RunIo, AFolderLockThatFailsRefusesItsAccountAndTheRunGoesOn) {
    const std::string other = e2e::subId(7);
    // An earlier account, in a subscription without VNets.
    SwitchCase c("lock-fails", [&](Value& estate) {
        Value sub = estate["subscriptions"][0];
        sub["subscriptionId"] = other;
        sub["resourceGroups"] = Value::array();
        estate["subscriptions"].push_back(sub);
    });
    Value account = e2e::accountEntry(other, "other-prod", Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24")}));
    account["vwan"] = nullptr;
    c.yaml["account_info"].insert(c.yaml["account_info"].begin(), account);
    const fs::path otherFolder = c.dir / "out" / "terraform" / "other-prod";
    {
        SCOPED_TRACE("dry run, the earlier account's folder missing: handled as the real run handles it");
        const auto r = c.run({"--dry_run"});
        // Its YAML names a VNet its subscription does not hold: said, and the run ends with 1.
        EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;
        EXPECT_TRUE(contains(r.log, "**Error** vnet spoke-app of the YAML is not a VNet Azure lists in subscription " + other))
            << r.log;
        EXPECT_FALSE(fs::exists(otherFolder));
        EXPECT_TRUE(contains(r.log, "- Configure " + kAppGw)) << "the demo account was taken\n" << r.log;
        EXPECT_FALSE(contains(r.err, "error:")) << r.err;
    }
    // Its lock cannot be taken: the lock file is a folder, or a FIFO (on which a read-only open
    // would wait for a writer). A dry run refuses the account as the real run does, at once.
    const fs::path lockFile = otherFolder / tq::FolderLock::LOCK_FILE;
    const std::string refused = "**Error** cannot lock account folder out/terraform/other-prod: ";
    struct Run {
        std::vector<std::string> args;
        bool recorded;  // the demo account's record after the run
    };
    const std::vector<Run> runs = {
        {{"--dry_run"}, false}, {{}, true}, {{"--revert", "--dry_run"}, true}, {{"--revert"}, false}};
    for (const std::string kind : {"a folder", "a FIFO"}) {
        fs::remove_all(lockFile);
        if (kind == "a folder") fs::create_directories(lockFile);
        else ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0);
        for (const Run& run : runs) {
            SCOPED_TRACE(kind + " " + ::testing::PrintToString(run.args));
            const auto r = c.run(run.args);
            EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;
            const size_t at = r.log.find(refused);
            ASSERT_NE(at, std::string::npos) << r.log;
            const std::string line = r.log.substr(at, r.log.find('\n', at) - at);
            EXPECT_TRUE(contains(line, "is " + kind + ", not a regular file -- account " + other + " skipped")) << r.log;
            EXPECT_FALSE(contains(r.err, "error:")) << r.err;
            // The demo account was switched, then reverted.
            EXPECT_EQ(fs::exists(c.revertRecord()), run.recorded) << r.log;
        }
    }
}

TEST_F(RunIo, AFailedUndoImportScriptKeepsTheRecordAndNamesTheScript) {
    SwitchCase c("undo-fails");
    c.yaml["switch_traffic"]["manage_terraform_import"] = true;
    const fs::path bin = c.dir / "bin";
    tqtest::writeFakeTerraform(bin);
    c.env.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
    ASSERT_EQ(c.run({}).status, 0);
    const std::string state = e2e::slurp(bin / "state");
    ASSERT_FALSE(state.empty());

    // Terraform's state cannot be read: the undo script ends with a status other than 0.
    fs::rename(bin / "state", bin / "state.kept");
    const auto failed = c.run({"--revert"});
    EXPECT_EQ(failed.status, 1) << failed.out << failed.err << failed.log;
    EXPECT_TRUE(contains(failed.log, "**Error** revert incomplete for account " + e2e::subId(1) + ": revert.json kept"))
        << failed.log;
    EXPECT_TRUE(contains(failed.log, "**Error** terraform-undo-import-associations.sh failed: before the next terraform "
                                     "apply in " + c.account().lexically_relative(c.dir).string() + ", run it there"))
        << failed.log;
    EXPECT_TRUE(fs::exists(c.revertRecord()));

    // With the state back, a second revert finishes the work.
    fs::rename(bin / "state.kept", bin / "state");
    const auto again = c.run({"--revert"});
    EXPECT_EQ(again.status, 0) << again.out << again.err << again.log;
    EXPECT_FALSE(fs::exists(c.revertRecord()));
    EXPECT_EQ(e2e::slurp(bin / "state"), "");
}

// Routes the controller programmed into a table (see fakecloud/ControllerState.h).
std::vector<std::string> tablesWithControllerRoutes(SwitchCase& c) {
    std::vector<std::string> out;
    std::lock_guard guard(c.cloud->mutex());
    for (const Value* t : c.cloud->estate().ofType(e2e::subId(1), "", "Microsoft.Network/routeTables"))
        for (const auto& r : t->value(Value::json_pointer("/properties/routes"), Value::array()))
            if (r.value("name", "").starts_with("nimbara-ctrl-")) out.push_back(t->value("name", ""));
    return out;
}

TEST_F(RunIo, TableWritesEndBeforeTheControllerChangesThoseTables) {
    SwitchCase c("writes-before-detach");
    c.yaml["switch_traffic"]["manage_propagate_gateway_routes"] = true;
    const Baseline before = Baseline::of(c);
    ASSERT_EQ(c.run({}).status, 0);
    ASSERT_FALSE(tablesWithControllerRoutes(c).empty()) << "the attachment programmed its tables";
    // Azure takes its time over every write: the revert's propagation writes are still under
    // way when it detaches the spoke gateway, which takes the controller's routes out.
    c.cloud->options().lroDurationMs = 150;
    const auto r = c.run({"--revert"});
    ASSERT_EQ(r.status, 0) << r.out << r.err << r.log;
    EXPECT_EQ(tablesWithControllerRoutes(c), std::vector<std::string>{});
    Baseline::of(c).expectEqual(before);
}

}  // namespace

// A VNet of the YAML whose entries in the record are its subnets' earlier route tables alone is
// left as it is, and the revert names the true reason.
TEST_F(RunIo, ARecordedVnetWithOnlyItsSubnetsTablesIsNamedWithTheTrueReason) {
    SwitchCase c("subnet-tables-only");
    ASSERT_EQ(c.run({}).status, 0);
    Value record = Value::parse(e2e::slurp(c.revertRecord()));
    ASSERT_TRUE(record.contains("subnet_rtb"));
    for (auto& [section, entries] : record.items()) {
        if (section == "subnet_rtb" || !entries.is_object()) continue;
        for (const std::string& key : {std::string("spoke-data.tf"), e2e::subId(1) + ":spoke-data"}) entries.erase(key);
    }
    e2e::spit(c.revertRecord(), record.dump(2) + "\n");
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_TRUE(contains(r.log, "recorded VNets not reverted: spoke-data (revert.json holds only its subnets' earlier "
                                "route tables) -- revert.json kept"))
        << r.log;
}

namespace {

// The writers' temporary files in the account folder and its record folder.
std::vector<std::string> temporariesIn(const fs::path& account) {
    std::vector<std::string> out;
    for (const auto& folder : {account, account / tq::arm::res::Globals::RECORD_FOLDER})
        for (const auto& e : fs::directory_iterator(folder))
            if (e.path().filename().string().starts_with(tq::kTemporaryMark)) out.push_back(e.path().string());
    return out;
}

}  // namespace

// A switch-over killed part-way leaves a temporary file; the revert that follows removes it and
// keeps an operator's hidden copies, the hand copy of the revert record among them.
TEST_F(RunIo, AKilledRunsTemporaryFileGoesAndAnOperatorsCopiesStay) {
    SwitchCase c("leftovers");
    for (int n = 1; n <= 10 && temporariesIn(c.account()).empty(); ++n) {
        c.env = {"TQ_KILL_BEFORE_FILE_REPLACEMENT=" + std::to_string(n)};
        const auto killed = c.run({});
        c.env.clear();
        ASSERT_NE(killed.status, 0) << killed.log;
        if (!temporariesIn(c.account()).empty()) break;
        ASSERT_EQ(c.run({"--revert"}).status, 0);
    }
    ASSERT_FALSE(temporariesIn(c.account()).empty());
    const fs::path records = c.account() / tq::arm::res::Globals::RECORD_FOLDER;
    const std::map<fs::path, std::string> copies = {
        {c.account() / ".main.tf.backup", "a hand copy of main.tf\n"},
        {c.account() / ".spoke-app.tf.before", "a hand copy of spoke-app.tf\n"},
        {records / ".revert.json.backup", fs::exists(c.revertRecord()) ? e2e::slurp(c.revertRecord()) : "{}\n"}};
    for (const auto& [path, text] : copies) e2e::spit(path, text);

    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_EQ(temporariesIn(c.account()), std::vector<std::string>{});
    EXPECT_TRUE(contains(revert.log, "the temporary file of a run that was stopped")) << revert.log;
    const auto forward = c.run({});
    EXPECT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    for (const auto& [path, text] : copies) {
        EXPECT_EQ(e2e::slurp(path), text) << path;
        EXPECT_TRUE(contains(forward.log, "left as they are: ") && contains(forward.log, path.filename().string())) << forward.log;
    }
}
