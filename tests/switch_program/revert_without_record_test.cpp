// A revert that finds no record for the account, driven through the program on the demo estate
// as the apply left it (not switched over): a VNet file it cannot tell unswitched ends the
// account with status 1 before any change, dry run or not, naming the VNet, and so does an Azure
// that cannot tell; a folder whose files and subnets tell nothing switched is nothing to revert
// (status 0).
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "switch_program/SwitchRuns.h"

namespace revert_without_record {

using namespace switchtest;

// Adds nothing to AppliedDemoTest; the account folder and estate are as the apply left them, with
// nothing switched over.
class RevertWithoutRecord : public switchtest::AppliedDemoTest {};

// Writes exactly the given bytes, replacing any earlier contents of the file.
void writeBytes(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

// Replaces only the first match. A missing text is a non-fatal failure that returns the text
// unchanged, so the remaining checks still run and show what followed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no '" << from << "' in\n" << text;
        return text;
    }
    text.replace(at, from.size(), to);
    return text;
}

TEST_F(RevertWithoutRecord, AVnetFileThatCannotBeToldUnswitchedIsNamedAndNothingChanges) {
    SwitchCase c("revert-without-record");
    const fs::path file = c.account() / "spoke-app.tf";
    const std::string original = e2e::slurp(file);
    // The same file, marked as switched over, with no record to revert it.
    const std::string marked = replaced(original, "switch_traffic = false", "switch_traffic = true");
    const std::string shown = (fs::path("out/terraform") / kAccount / "spoke-app.tf").string();
    const std::string sub = e2e::subId(1);
    const std::string nothingToRevert = "**Alert** revert.json NOT found for account " + sub + ", nothing to revert";
    // Ending shared by refusals of a file that cannot be read at all.
    const std::string notHere = ", but its revert record is not here: revert from the folder that switched it, or use "
                                "--s3download -- account " + sub + " not reverted";
    // status and said must hold for both the dry run and the real run; fault is put in place
    // before them.
    struct Case {
        std::string name;
        std::function<void()> make;
        int status;
        std::string said;
        std::optional<fakecloud::Fault> fault = std::nullopt;  // what Azure refuses meanwhile
    };
    const std::vector<Case> cases = {
        {"the folder as discovery left it", [] {}, 0, nothingToRevert},
        {"the VNet file gone", [&] { fs::remove(file); }, 0, nothingToRevert},
        {"marked, with a syntax error further down", [&] { writeBytes(file, marked + "\nmodule \"broken\" {\n"); }, 1,
         "**Error** spoke-app: " + shown + " cannot be read as HCL (line "},
        {"not marked, with a syntax error", [&] { writeBytes(file, original + "}\n"); }, 1,
         "**Error** spoke-app: " + shown + " cannot be read as HCL (line "},
        {"a link to a marked file", [&] {
             // The marked file lives outside the account folder and the VNet file becomes a link
             // to it, so the marked contents are reached only through the link.
             writeBytes(c.dir / "marked-spoke-app.tf", marked);
             fs::remove(file);
             fs::create_symlink(c.dir / "marked-spoke-app.tf", file);
         }, 1, "holds VNet files marked switched over (switch_traffic = true): spoke-app.tf -- "},
        {"a link to nothing", [&] {
             fs::remove(file);
             // A link whose target does not exist.
             fs::create_symlink(c.dir / "gone.tf", file);
         }, 1, "**Error** spoke-app: " + shown + " cannot be read (a link to no regular file), so it cannot be told "
               "unswitched" + notHere},
        {"a folder in its place", [&] {
             fs::remove(file);
             // A folder in place of the VNet file.
             fs::create_directory(file);
         }, 1, "**Error** spoke-app: " + shown + " cannot be read (not a regular file), so it cannot be told unswitched" +
               notHere},
        {"Azure refusing the VNets' listing", [] {}, 1,
         "**Error** revert.json NOT found for account " + sub + ", and its VNets cannot be listed to tell whether they "
         "are switched over -",
         refusal("GET", "/providers/Microsoft.Network/virtualNetworks$")},
        {"Azure refusing the route tables' listing", [] {}, 1,
         "**Error** cannot tell whether spoke-app is switched over (", refusal("GET", "/providers/Microsoft.Network/routeTables$")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // remove_all also clears a folder left by an earlier case, and for a link it removes the
        // link itself, not its target.
        fs::remove_all(file);
        writeBytes(file, original);
        k.make();
        // Faults are cleared each time so an earlier case's refusal cannot reach the next case.
        c.cloud->clearFaults();
        if (k.fault) c.cloud->injectFault(*k.fault);
        for (const std::vector<std::string>& args : {std::vector<std::string>{"--revert", "--dry_run"},
                                                     std::vector<std::string>{"--revert"}}) {
            SCOPED_TRACE(::testing::PrintToString(args));
            const auto r = expectNoChange(c, args);
            EXPECT_EQ(r.status, k.status) << r.log << r.err;
            EXPECT_TRUE(contains(r.log, k.said)) << r.log;
            // A refused account must not also be reported as having nothing to revert.
            if (k.status != 0) {
                EXPECT_FALSE(contains(r.log, nothingToRevert)) << r.log;
            }
        }
    }
}

}  // namespace revert_without_record
