// When an account keeps a revert record and when it is cleared, driven through the program: a
// second machine clears the record of a partial copy once Azure is exact, an account where
// nothing changed keeps none, and a VNet file marked switched in any spelling Terraform takes
// refuses a revert that finds no record.
#include <gtest/gtest.h>

#include "switch_program/SwitchRuns.h"

namespace record_lifecycle {

using namespace switchtest;

class RecordLifecycle : public switchtest::AppliedDemoTest {};

const std::vector<std::string> kVnets = {"spoke-app", "spoke-data", "spoke-vpn"};

void writeBytes(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

std::string accountKey(const std::string& rel) { return switchtest::kAccount + "/" + rel; }
const std::string kRecordDir = tq::arm::res::Globals::RECORD_FOLDER;

bool s3Holds(SwitchCase& c, const std::string& key) {
    const auto keys = c.s3Keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// The VNet file with its mark spelt as `mark` (in place of "switch_traffic = false").
void spellMark(const fs::path& file, const std::string& mark) {
    std::string text = e2e::slurp(file);
    const size_t at = text.find("switch_traffic = false");
    ASSERT_NE(at, std::string::npos) << text;
    writeBytes(file, text.replace(at, 22, mark));
}

// A forward run with --s3backup stopped part-way left a copy without spoke-data.tf. A second
// machine reverts from that copy: Azure is put back exactly, the absent file has no mark to take
// back, and the record goes here and in S3, so the account can be switched again.
TEST_F(RecordLifecycle, ASecondMachineClearsTheRecordOfAPartialCopyOnceAzureIsExact) {
    SwitchCase c("partial-copy");
    c.useS3();
    std::map<std::string, std::map<std::string, std::string>> tables;
    for (const auto& v : kVnets) tables[v] = c.subnetTables(v);
    const Value advertised = c.cloud->controller().dump()["advertised_cidrs"];
    const auto forward = c.run({"--s3backup"});
    ASSERT_EQ(forward.status, 0) << forward.log;
    {
        std::lock_guard guard(c.cloud->mutex());
        c.cloud->state<fakecloud::S3Store>("s3").buckets["tq-e2e"].erase(accountKey("spoke-data.tf"));
    }
    // The second machine has the folder as discovery left it, and the copy.
    for (const auto& file : {kRecordDir + "/revert.json", std::string("spoke-data.tf")}) fs::remove(c.account() / file);

    const auto revert = c.run({"--revert", "--s3download", "--s3backup"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_TRUE(contains(revert.log, "**Alert** " + (fs::path("out/terraform") / kAccount / "spoke-data.tf").string() +
                                         " not found: it carries no switch_traffic mark -- nothing to restore in it"))
        << revert.log;
    for (const auto& v : kVnets) EXPECT_EQ(c.subnetTables(v), tables[v]) << v;
    EXPECT_EQ(c.cloud->controller().dump()["advertised_cidrs"], advertised);
    EXPECT_FALSE(fs::exists(c.revertRecord()));
    EXPECT_FALSE(s3Holds(c, accountKey(kRecordDir + "/revert.json")));

    // Nothing is left to revert, and the account can be switched again.
    const auto again = c.run({"--revert", "--s3download"});
    EXPECT_EQ(again.status, 0) << again.log;
    EXPECT_TRUE(contains(again.log, "**Alert** revert.json NOT found for account " + e2e::subId(1) +
                                        ", nothing to revert for this account."))
        << again.log;
}

// Every VNet refused before any change (each file already says switched): nothing of the account
// changed, so it keeps no record and its copy gets none; once the files are right, the next
// forward run switches the account instead of asking for a revert first.
TEST_F(RecordLifecycle, AnAccountWhoseEveryVnetWasRefusedKeepsNoRecord) {
    SwitchCase c("all-refused");
    c.useS3();
    std::map<std::string, std::string> texts;
    for (const auto& v : kVnets) {
        const fs::path file = c.account() / (v + ".tf");
        texts[v] = e2e::slurp(file);
        spellMark(file, "switch_traffic = true");
    }
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--s3backup"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(::testing::PrintToString(args));
        c.cloud->clearRequests();
        const auto refused = c.run(args);
        EXPECT_EQ(refused.status, 1) << refused.log;
        for (const auto& v : kVnets)
            EXPECT_TRUE(contains(refused.log, "**Error** Cannot perform tq.arm.switch_traffic for " + v +
                                                  " because the switch_traffic attribute is already set to true"))
                << refused.log;
        EXPECT_FALSE(contains(refused.log, "revert.json found")) << refused.log;
        EXPECT_TRUE(contains(refused.log, "nothing of account " + e2e::subId(1) + " was changed: no revert record kept"))
            << refused.log;
        std::vector<std::string> azure;
        for (const auto& w : azureWrites(*c.cloud))
            if (!contains(w, " /s3/")) azure.push_back(w);
        EXPECT_EQ(azure, std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(c.revertRecord().parent_path() / "revert.json"));
        EXPECT_FALSE(fs::exists(c.revertRecord().parent_path() / "revert.journal"));
        EXPECT_FALSE(s3Holds(c, accountKey(kRecordDir + "/revert.json")));
    }
    for (const auto& v : kVnets) writeBytes(c.account() / (v + ".tf"), texts[v]);
    const auto forward = c.run({});
    EXPECT_EQ(forward.status, 0) << forward.log;
    EXPECT_TRUE(fs::exists(c.revertRecord()));
}

// A revert without a record over VNet files marked switched is no "nothing to revert", in every
// spelling of the mark Terraform takes as true.
TEST_F(RecordLifecycle, AMarkInAnySpellingRefusesARevertWithoutARecord) {
    SwitchCase c("spelt-marks");
    const std::vector<std::pair<std::string, std::string>> spellings = {
        {"spoke-app", "switch_traffic = true # switched by hand"},
        {"spoke-data", "switch_traffic = \"true\""},
        {"spoke-vpn", "switch_traffic = (true)"},
    };
    for (const auto& [vnet, mark] : spellings) spellMark(c.account() / (vnet + ".tf"), mark);
    const auto r = expectNoChange(c, {"--revert"});
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_TRUE(contains(r.log, "holds VNet files marked switched over (switch_traffic = true): spoke-app.tf, spoke-data.tf, "
                                "spoke-vpn.tf -- their revert record is elsewhere or lost: revert from the folder that "
                                "switched them, or use --s3download -- account " + e2e::subId(1) + " not reverted"))
        << r.log;
    EXPECT_FALSE(contains(r.log, "nothing to revert for this account")) << r.log;
}

}  // namespace record_lifecycle
