// What tq-switch-traffic does with input it cannot take as it is: YAML values, a missing
// account folder, a missing VNet file, a missing client secret and a record it cannot store.
#include <gtest/gtest.h>

#include <fstream>

#include "switch_program/SwitchRuns.h"
#include "tq/arm/terraform/FileWriter.h"

namespace {

using namespace switchtest;

class SwitchInput : public switchtest::AppliedDemoTest {};

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The search resumes one character past each match, so overlapping matches count: "aa" occurs 3
// times in "aaaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every folder and file below `root`, folders marked.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> out;
    // A missing root gives an empty map, so a folder that was absent before a run and is still
    // absent after it compares equal.
    if (!fs::exists(root)) return out;
    // Keys are paths relative to the root, and a folder maps to "<dir>", so a new empty folder
    // shows up as a difference just as a changed file does.
    for (const auto& e : fs::recursive_directory_iterator(root))
        out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : e2e::slurp(e.path());
    return out;
}

// The line of the YAML file (written as JSON) that holds the key `key` (1-based; 0 when none).
int lineOf(const fs::path& yaml, const std::string& key) {
    std::ifstream in(yaml);
    std::string line;
    // Counting starts at 1 so that 0 can mean the key is on no line.
    for (int n = 1; std::getline(in, line); ++n)
        if (holds(line, "\"" + key + "\":")) return n;
    return 0;
}

TEST_F(SwitchInput, DeletePeeringNoInAnyDocumentedSpellingKeepsThePeerings) {
    for (const Value& no : {Value("No"), Value("false"), Value("NO")}) {
        SCOPED_TRACE(no.dump());
        // The folder name carries the spelling, so "No" and "NO" get separate cases.
        SwitchCase c("peering-no-" + no.get<std::string>());
        c.yaml["switch_traffic"]["delete_peering"] = no;
        auto peerings = [&c] {
            // The estate is read while holding the fake cloud's mutex.
            std::lock_guard guard(c.cloud->mutex());
            return c.cloud->estate().children(SwitchCase::vnetId("spoke-app"), "virtualNetworkPeerings").size();
        };
        const size_t before = peerings();
        ASSERT_GT(before, 0u);
        const auto r = c.run({});
        ASSERT_EQ(r.status, 0) << r.out << r.err << r.log;
        EXPECT_EQ(peerings(), before);
        // An empty peerings object means the record holds no peering for a revert to restore.
        EXPECT_EQ(Value::parse(e2e::slurp(c.revertRecord()))["peerings"], Value::object());
    }
}

TEST_F(SwitchInput, UnreadableSettingsRefuseTheRunBeforeAnythingChanges) {
    struct Case {
        std::string name;
        std::function<void(Value& yaml)> change;
        std::string key;    // the key the error line points at
        std::string error;
    };
    // The three cases cover a string outside the allowed words, a list where a word belongs, and
    // null where a list of VNets belongs.
    const std::vector<Case> cases = {
        {"peering-maybe", [](Value& y) { y["switch_traffic"]["delete_peering"] = "maybe"; }, "delete_peering",
         "**Error** YAML switch_traffic.delete_peering: 'maybe' is not one of yes, no, all, true, false"},
        {"peering-list", [](Value& y) { y["switch_traffic"]["delete_peering"] = Value::array({"no"}); }, "delete_peering",
         "**Error** YAML switch_traffic.delete_peering: ['no'] is not one of yes, no, all, true, false"},
        {"vnets-null", [](Value& y) { y["account_info"][0]["vnets"] = nullptr; }, "vnets",
         "**Error** YAML account_info[0] (subscription " + e2e::subId(1) + ").vnets: empty is not a list of VNets"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SwitchCase c("refused-" + k.name);
        k.change(c.yaml);
        // The terraform folder is captured before the run so the check at the end proves the
        // refusal wrote nothing there.
        const auto before = tree(c.dir / "out" / "terraform");
        const auto r = c.run({});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const int line = lineOf(c.dir / "switch.yaml", k.key);
        ASSERT_GT(line, 0);
        EXPECT_TRUE(holds(r.log, k.error + " (switch.yaml, line " + std::to_string(line) + ")")) << r.log;
        EXPECT_EQ(switchtest::azureWrites(*c.cloud), std::vector<std::string>{});
        // No controller request at all, so the YAML is refused before the run even logs in.
        EXPECT_EQ(c.cloud->controller().requests().size(), 0u) << "not even a login";
        EXPECT_TRUE(tree(c.dir / "out" / "terraform") == before);
    }
}

TEST_F(SwitchInput, DryRunMakesNoFolder) {
    SwitchCase c("dry-no-folder");
    // With the account folder gone no VNet file can be read, and the dry run must not create the
    // folder again.
    fs::remove_all(c.account());
    const auto before = tree(c.dir / "out" / "terraform");
    const auto r = c.run({"--dry_run"});
    EXPECT_EQ(r.status, 1) << "no VNet file can be read";
    EXPECT_FALSE(fs::exists(c.account()));
    EXPECT_TRUE(tree(c.dir / "out" / "terraform") == before);
    EXPECT_EQ(switchtest::azureWrites(*c.cloud), std::vector<std::string>{});
}

TEST_F(SwitchInput, MissingVnetFileIsOneErrorAndTheOtherVnetsSwitch) {
    SwitchCase c("missing-tf");
    fs::remove(c.account() / "spoke-data.tf");
    const auto appTables = c.subnetTables("spoke-app");
    const auto dataTables = c.subnetTables("spoke-data");
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1);
    // Exactly one error, so the missing file does not lead to more errors for spoke-data or for
    // the other VNets.
    EXPECT_EQ(occurrences(r.log, "**Error**"), 1u) << r.log;
    EXPECT_TRUE(holds(r.log, "spoke-data.tf cannot be read")) << r.log;
    EXPECT_FALSE(holds(r.log, "already set to true")) << r.log;
    EXPECT_EQ(c.subnetTables("spoke-data"), dataTables);
    // spoke-app's tables do change, which shows that the other VNets are still switched.
    EXPECT_NE(c.subnetTables("spoke-app"), appTables);
}

TEST_F(SwitchInput, MissingClientSecretSkipsTheAccountBeforeItsFolderIsTouched) {
    SwitchCase c("no-secret");
    c.yaml["switch_traffic"]["manage_terraform_import"] = true;
    // What an earlier forward run left: the revert would run the undo script and remove these.
    e2e::spit(c.account() / tq::arm::tf::FileWriter::ASSOCIATIONS_TF, "# earlier associations\n");
    e2e::spit(c.account() / tq::arm::tf::FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT, "exit 3\n");
    // The variable is set to an empty value, and the expected message calls it not set, so an
    // empty secret counts as missing.
    c.env.push_back("E2E_ARM_CLIENT_SECRET=");
    const auto before = tree(c.account());
    // Both a forward run and a revert are checked against the same starting tree.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"--revert"}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        // Requests are cleared on each pass, so the empty check covers only the run just made.
        c.cloud->clearRequests();
        const auto r = c.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(holds(r.log, "**Error** environment variable E2E_ARM_CLIENT_SECRET (client secret of app e2e-app) is "
                                 "not set for subscription " + e2e::subId(1) + " -- account skipped"))
            << r.log;
        EXPECT_TRUE(tree(c.account()) == before);
        EXPECT_TRUE(c.cloud->requests().empty());
    }
}

TEST_F(SwitchInput, VnetFileIsMarkedOnlyOnceTheRecordIsStored) {
    SwitchCase c("record-unwritable");
    // A file where the record folder belongs: no record can be stored.
    fs::remove_all(c.account() / tq::arm::res::Globals::RECORD_FOLDER);
    e2e::spit(c.account() / tq::arm::res::Globals::RECORD_FOLDER, "not a folder\n");
    const auto before = switchtest::snapshot(c.account());
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The whole account folder, VNet files included, must be unchanged when the record cannot be
    // stored.
    EXPECT_TRUE(switchtest::snapshot(c.account()) == before) << r.log;
}

}  // namespace
