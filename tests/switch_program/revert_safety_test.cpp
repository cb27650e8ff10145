// What keeps a revert safe, driven through the program: the record read whole before anything
// changes, one run per account folder, a VNet file changed since the switch-over reported while
// the rest is restored, the switch mark in any form the reader accepts, and the association
// import undone from the account folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <regex>

#include "FakeTerraform.h"
#include "switch_program/SwitchRuns.h"
#include "tq/core/FolderLock.h"

namespace revert_safety {

using namespace switchtest;

// Adds nothing to AppliedDemoTest, so each test here starts from the estate that fixture sets up
// and works on its own SwitchCase.
class RevertSafety : public switchtest::AppliedDemoTest {};

// Opens in binary so bytes such as the \r\n the tests write land unchanged, and truncates so a
// shorter text leaves no tail of the old contents.
void writeBytes(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

Value hubConnection(SwitchCase& c, const std::string& name) {
    std::lock_guard guard(c.cloud->mutex());
    const Value* p = c.cloud->estate().find(switchtest::virtualHubId() + "/hubVirtualNetworkConnections/" + name);
    return p ? c.cloud->estate().render(*p) : Value();
}

TEST_F(RevertSafety, ADamagedRecordChangesAndDeletesNothing) {
    SwitchCase c("damaged-record");
    // The forward run must succeed first, so that a revert record exists to be damaged.
    ASSERT_EQ(c.run({}).status, 0);
    // The association files a revert deletes are there to be kept.
    ASSERT_TRUE(fs::exists(c.account() / "subnet-route-table-associations.tf"));
    const std::string good = e2e::slurp(c.revertRecord());
    const fs::path record = c.revertRecord();
    // The copy holds the intact record, so the symbolic link case points at a readable, valid
    // record and only the link itself can be the reason for the refusal.
    const fs::path copy = c.dir / "record-copy.json";
    writeBytes(copy, good);
    // Parses the intact record, applies one damage and writes it out again with two-space indents,
    // so each case carries exactly one fault.
    auto without = [&](const std::function<void(Value&)>& damage) {
        Value r = Value::parse(good);
        damage(r);
        return r.dump(2);
    };
    // Peerings are keyed by "<subscription>:<vnet>", here the spoke-app VNet of the first account.
    const std::string appKey = e2e::subId(1) + ":spoke-app";
    // name labels the trace, make puts the damaged record in place, and named is the fragment the
    // single error line must contain.
    struct Damage {
        std::string name;
        std::function<void()> make;
        std::string named;
    };
    const std::vector<Damage> damages = {
        {"truncated", [&] { writeBytes(record, good.substr(0, good.size() / 2)); }, " is not valid JSON"},
        {"null", [&] { writeBytes(record, "null\n"); }, " is not a mapping"},
        {"a missing section", [&] { writeBytes(record, without([](Value& r) { r.erase("vhc_list"); })); },
         "section 'vhc_list' is missing"},
        {"an entry without a key",
         [&] { writeBytes(record, without([&](Value& r) { r["peerings"][appKey][0].erase("remotePeering"); })); },
         "peerings[\"" + appKey + "\"][0]: 'remotePeering' is missing"},
        {"a symbolic link", [&] { fs::create_symlink(copy, record); }, " is a symbolic link -- refused"},
        {"a dangling symbolic link", [&] { fs::create_symlink(c.dir / "gone.json", record); }, " is a symbolic link -- refused"},
        {"a folder", [&] { fs::create_directory(record); }, " is not a regular file"},
    };
    for (const auto& d : damages) {
        SCOPED_TRACE(d.name);
        fs::remove(record);
        d.make();
        const auto r = expectNoChange(c, {"--revert"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // Each refusal is expected to start with this fixed text, which names the account.
        const std::string head = "**Error** revert.json of account " + e2e::subId(1) + " cannot be used: ";
        const size_t at = r.log.find(head);
        ASSERT_NE(at, std::string::npos) << r.log;
        // The line is cut at the next newline, so both the damage and " -- nothing reverted or
        // deleted" must be on that one line; with no newline the rest of the log is taken.
        const std::string line = r.log.substr(at, r.log.find('\n', at) - at);
        EXPECT_TRUE(contains(line, d.named)) << line;
        EXPECT_TRUE(contains(line, " -- nothing reverted or deleted")) << line;
    }
    fs::remove(record);
    writeBytes(record, good);
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    // A revert that succeeds deletes the record, so the refusals above must have left it usable.
    EXPECT_FALSE(fs::exists(record));
}

TEST_F(RevertSafety, ASecondRunOnALockedAccountFolderIsRefused) {
    SwitchCase c("locked");
    {
        // Another run holds the folder.
        auto held = tq::FolderLock::tryLock(c.account().string());
        ASSERT_TRUE(held);
        const auto r = expectNoChange(c, {});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.log, " is in use by another run -- account " + e2e::subId(1) + " skipped")) << r.log;
        // No record shows that the refused forward run switched nothing.
        EXPECT_FALSE(fs::exists(c.revertRecord()));
    }
    // The lock is released by now, so the same forward run goes ahead.
    const auto forward = c.run({});
    EXPECT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    {
        auto held = tq::FolderLock::tryLock(c.account().string());
        ASSERT_TRUE(held);
        const auto r = expectNoChange(c, {"--revert"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // The refused revert leaves the record in place for a later attempt.
        EXPECT_TRUE(fs::exists(c.revertRecord()));
    }
    EXPECT_EQ(c.run({"--revert"}).status, 0);
}

// A VNet file edited since the switch-over keeps the operator's edits and loses what the
// switch-over changed; a VNet file that is gone has nothing to give back. The revert is whole and
// the record goes.
TEST_F(RevertSafety, AVnetFileEditedOrGoneSinceTheSwitchOverIsGivenBackAndTheRecordCleared) {
    SwitchCase c("tf-changed");
    // Tables and advertisements are captured before the switch-over so the revert can be compared
    // with them.
    const auto appTables = c.subnetTables("spoke-app");
    const auto dataTables = c.subnetTables("spoke-data");
    const Value advertised = c.cloud->controller().dump()["advertised_cidrs"];
    const fs::path appFile = c.account() / "spoke-app.tf";
    const std::string appBefore = e2e::slurp(appFile);
    ASSERT_EQ(c.run({}).status, 0);

    // terraform fmt aligns the appended attachment block, a comment line goes on top and the mark
    // is re-spaced by hand; spoke-data's file is gone.
    std::string edited = e2e::slurp(appFile);
    // The searched text is 20 characters long, so only that prefix is replaced and the attribute
    // loses the alignment padding before "=".
    const size_t at = edited.find("  spoke_gw_name   = ");
    ASSERT_NE(at, std::string::npos) << edited;
    edited.replace(at, 20, "  spoke_gw_name = ");
    // "  switch_traffic = true\n" is 24 characters; replacing 23 keeps its newline and puts the
    // re-spaced mark with a trailing comment in place of the rest.
    const size_t mark = edited.find("  switch_traffic = true\n");
    ASSERT_NE(mark, std::string::npos) << edited;
    edited.replace(mark, 23, "  switch_traffic   =   true # switched");
    edited = "# the app team's spoke\n" + edited;
    writeBytes(appFile, edited);
    fs::remove(c.account() / "spoke-data.tf");

    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    // The program names files by this path relative to its working folder.
    const std::string shown = (fs::path("out/terraform") / switchtest::kAccount).string();
    EXPECT_TRUE(contains(r.log, "**Alert** " + shown + "/spoke-app.tf changed since the switch-over: switch_traffic set back to "
                                "false, resource \"nimbara_spoke_transit_attachment\" \"spoke-app\" removed"))
        << r.log;
    EXPECT_TRUE(contains(r.log, "**Alert** " + shown + "/spoke-data.tf not found: it carries no switch_traffic mark -- nothing "
                                "to restore in it"))
        << r.log;
    EXPECT_FALSE(fs::exists(c.revertRecord()));
    std::string expected = appBefore;
    // The expected text is the pre-switch text with the operator's spacing and comment kept and
    // only the value set back to false; "  switch_traffic = false" is 24 characters. The
    // spoke_gw_name edit sits in the attachment block the revert removes, so it does not appear.
    expected.replace(expected.find("  switch_traffic = false"), 24, "  switch_traffic   =   false # switched");
    EXPECT_EQ(e2e::slurp(appFile), "# the app team's spoke\n" + expected);
    // A file that is gone stays gone: the revert does not recreate it.
    EXPECT_FALSE(fs::exists(c.account() / "spoke-data.tf"));
    // Azure and the controller are back.
    EXPECT_EQ(c.subnetTables("spoke-app"), appTables);
    EXPECT_EQ(c.subnetTables("spoke-data"), dataTables);
    // The data spoke's hub connection is back, even though its VNet file is missing.
    EXPECT_FALSE(hubConnection(c, "conn-data").is_null());
    EXPECT_EQ(c.cloud->controller().dump()["advertised_cidrs"], advertised);
}

TEST_F(RevertSafety, TheSwitchMarkInAnyFormIsSwitchedAndGivenBackByteForByte) {
    SwitchCase c("tf-forms");
    const fs::path app = c.account() / "spoke-app.tf", data = c.account() / "spoke-data.tf", vpn = c.account() / "spoke-vpn.tf";
    const std::string vpnText = e2e::slurp(vpn);
    {
        SCOPED_TRACE("a file without a mark refuses the account before anything changes");
        // Removes the mark line in any spacing; the match takes both of its newlines, so one
        // newline is put back to join the neighbouring lines.
        writeBytes(vpn, std::regex_replace(vpnText, std::regex("\n *switch_traffic *= *false *\n"), "\n"));
        const auto r = expectNoChange(c, {});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // The message gives the module's name and line, and the line it must be given.
        EXPECT_TRUE(contains(r.log, "spoke-vpn.tf has no switch_traffic attribute in module \"spoke-vpn\" (line 3): its module "
                                    "block needs one line 'switch_traffic = false' (or true) to mark -- account " +
                                    e2e::subId(1) + " not switched"))
            << r.log;
        EXPECT_FALSE(fs::exists(c.revertRecord()));
        // The vpn file gets its mark back before the runs that must succeed.
        writeBytes(vpn, vpnText);
    }
    // The app mark has no spaces around "=".
    const std::string appText = std::regex_replace(e2e::slurp(app), std::regex("switch_traffic = false"), "switch_traffic=false");
    // Every newline of the data file becomes \r\n first; then the mark, with its leading spaces,
    // is rewritten with tabs.
    const std::string dataText = std::regex_replace(
        std::regex_replace(e2e::slurp(data), std::regex("\n"), "\r\n"), std::regex(" *switch_traffic = false"), "\tswitch_traffic\t= false");
    writeBytes(app, appText);
    writeBytes(data, dataText);
    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    const auto revert = c.run({"--revert"});
    ASSERT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    // The three files must be identical to their texts before the switch-over, byte for byte,
    // whatever form the mark took.
    EXPECT_EQ(e2e::slurp(app), appText);
    EXPECT_EQ(e2e::slurp(data), dataText);
    EXPECT_EQ(e2e::slurp(vpn), vpnText);
}

TEST_F(RevertSafety, AssociationImportsAreUndoneFromTheAccountFolderOrTheRevertSaysWhatToRun) {
    {
        SCOPED_TRACE("manage_terraform_import: both scripts run, with the example's relative terraform_output");
        SwitchCase c("import-scripts");
        // The check is only meaningful with a relative terraform_output, as in the example
        // configuration.
        ASSERT_FALSE(fs::path(c.yaml["terraform"]["terraform_output"].get<std::string>()).is_absolute());
        c.yaml["switch_traffic"]["manage_terraform_import"] = true;
        const fs::path bin = c.dir / "bin";
        tqtest::writeFakeTerraform(bin);
        // Putting the fake's folder first on PATH makes the program's terraform calls reach the
        // fake, which keeps its state under bin.
        c.env.push_back("PATH=" + bin.string() + ":" + std::getenv("PATH"));
        const auto forward = c.run({});
        ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
        const auto imported = tqtest::stateAddresses(bin / "state");
        EXPECT_FALSE(imported.empty());
        // The spoke-app attachment must be among the addresses imported by the forward run.
        EXPECT_NE(std::find(imported.begin(), imported.end(), "nimbara_spoke_transit_attachment.spoke-app"), imported.end());
        const auto revert = c.run({"--revert"});
        ASSERT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
        EXPECT_EQ(tqtest::stateAddresses(bin / "state"), std::vector<std::string>{});
        // The scripts ran, so the revert does not tell the operator to run one.
        EXPECT_FALSE(contains(revert.log, "before the next terraform apply")) << revert.log;
    }
    {
        SCOPED_TRACE("without it: the revert's closing lines name the script");
        SwitchCase c("undo-named");
        ASSERT_EQ(c.run({}).status, 0);
        const auto revert = c.run({"--revert"});
        ASSERT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
        EXPECT_TRUE(contains(revert.log, "**Alert** before the next terraform apply in ")) << revert.log;
        EXPECT_TRUE(contains(revert.log, ", run terraform-undo-import-associations.sh there")) << revert.log;
        // Without manage_terraform_import, the named script is left in the account folder for the
        // operator to run.
        EXPECT_TRUE(fs::exists(c.account() / "terraform-undo-import-associations.sh"));
    }
}

}  // namespace revert_safety
