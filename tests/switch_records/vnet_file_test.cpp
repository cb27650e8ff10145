// The VNet file through a switch-over and its revert: the mark in whatever form the reader
// accepts, the kept part proved unchanged before anything is cut, and a file changed in between
// reported and left alone.
#include <gtest/gtest.h>

#include <functional>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/RevertRecord.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/AddressMoves.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/AtomicFile.h"
#include "tq/log/Capture.h"

namespace fs = std::filesystem;
using tq::Value;
using tq::arm::Terraform;
using tq::arm::res::RevertRecord;
using tq::arm::tf::readFile;

namespace {

const std::string kMarkedVnetTf =
    "module \"vnet-a\" {\n  source = \"../m\"\n\n  switch_traffic = false\n  vnet_name = \"vnet-a\"\n}\n";

struct Folder {
    fs::path root, acct, vnetFile;
    std::shared_ptr<RevertRecord> record = std::make_shared<RevertRecord>();
    explicit Folder(const std::string& text = kMarkedVnetTf) {
        root = fs::temp_directory_path() / ("tq-vnet-file-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::remove_all(root);
        acct = root / "acct";
        tq::CrossCloudBasekit::Common::setupTargetFolder({{"terraform", {{"terraform_output", root.string()}}}}, "in.yaml",
                                                         acct.string());
        vnetFile = acct / "vnet-a.tf";
        std::ofstream(vnetFile, std::ios::binary) << text;
        Terraform::resetForTests();
        auto writer = std::make_shared<tq::arm::tf::FileWriter>();
        writer->setSwitchTrafficTargetFolder();
        Terraform::setBackend(writer);
        tq::arm::res::Globals::setRevertInfo(record);
    }
    ~Folder() {
        Terraform::resetForTests();
        tq::arm::res::Globals::resetForTests();
        fs::remove_all(root);
    }
    // What a forward run does to the file, and the record it keeps (through JSON).
    Value forward(bool withImports = true) {
        Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
        Terraform::records().storeFileSize("vnet-a.tf", *record);
        if (withImports) {
            Terraform::backend().createImportAttachment(Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "s"}, {"transit_gw_name", "t"}});
            Terraform::backend().createDomainAssociation(Value{{"vnet_name", "vnet-a"}, {"attachment_name", "s"}, {"domain", "d"}});
            Terraform::backend().flushAccountFiles();  // the VNet's end
        }
        return record->toJson();
    }
    bool revert(const Value& stored) {
        if (!Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(stored))) return false;
        Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", false}});
        return true;
    }
    static inline int n = 0;
};

// The file's new bytes, read before it is opened for writing.
void rewrite(const fs::path& p, const std::function<std::string(std::string)>& change) {
    const std::string text = change(readFile(p));
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

}  // namespace

TEST(VnetFileMark, EveryFormTheReaderAcceptsIsMarkedAndGivenBackByteForByte) {
    const std::string cases[] = {
        kMarkedVnetTf,
        replaced(kMarkedVnetTf, "  switch_traffic = false", "  switch_traffic=false"),
        replaced(kMarkedVnetTf, "  switch_traffic = false", "\tswitch_traffic\t=\tfalse \t"),
        "module \"vnet-a\" {\r\n  source = \"../m\"\r\n  switch_traffic = false\r\n}\r\n",
        "module \"vnet-a\" {\n  switch_traffic = false\n}",  // no line end at the file's end
        replaced(kMarkedVnetTf, "  switch_traffic = false", "  switch_traffic = false # until the switch-over"),
        replaced(kMarkedVnetTf, "  switch_traffic = false", "  switch_traffic = /* set by the switch-over */ false"),
        "\xEF\xBB\xBF" + kMarkedVnetTf,  // a byte-order mark, which Terraform reads past
    };
    for (const auto& original : cases) {
        Folder f(original);
        EXPECT_EQ(Terraform::backend().vnetFileMarkProblem("vnet-a"), "") << original;
        const Value stored = f.forward();
        EXPECT_FALSE(tq::CrossCloudBasekit::Common::isBeforeSwitchTraffic(f.vnetFile.string())) << original;
        const std::string marked = readFile(f.vnetFile);
        EXPECT_EQ(marked.find("false"), std::string::npos) << marked;
        EXPECT_TRUE(f.revert(stored)) << original;
        EXPECT_EQ(readFile(f.vnetFile), original);
        EXPECT_TRUE(tq::CrossCloudBasekit::Common::isBeforeSwitchTraffic(f.vnetFile.string())) << original;
    }
}

// A mark Terraform takes as true, however it is spelt, is a switched VNet file: to the forward
// run's check and to the revert that finds no record. Files Terraform does not read are not
// VNet files.
TEST(VnetFileMark, EverySpellingTerraformTakesAsTrueIsSeenSwitched) {
    Folder f;
    const std::string bom = "\xEF\xBB\xBF";
    const auto moduleWith = [](const std::string& mark) { return "module \"m\" {\n  source = \"../m\"\n  " + mark + "\n}\n"; };
    struct Case {
        std::string file, text;
        bool switched;
    };
    const std::vector<Case> cases = {
        {"a-note.tf", moduleWith("switch_traffic = true # switched on the 3rd"), true},
        {"b-quoted.tf", moduleWith("switch_traffic = \"true\""), true},
        {"c-bracketed.tf", moduleWith("switch_traffic = (true)"), true},
        {"d-crlf.tf", "module \"m\" {\r\n  switch_traffic=true\r\n}\r\n", true},
        {"e-bom.tf", bom + moduleWith("switch_traffic = true"), true},
        {"f-block-comment.tf", moduleWith("switch_traffic = /* on */ true"), true},
        {"g-one.tf", moduleWith("switch_traffic = \"1\""), true},
        {"h-false.tf", moduleWith("switch_traffic = false # not yet"), false},
        {"i-expression.tf", moduleWith("switch_traffic = var.on"), false},
        {"j-commented.tf", moduleWith("# switch_traffic = true"), false},
        {"k-two-brackets.tf", moduleWith("switch_traffic = (true) && (false)"), false},
        {".hidden.tf", moduleWith("switch_traffic = true"), false},
        {"l-backup.tf~", moduleWith("switch_traffic = true"), false},
        {"m-json.tf.json", "{\"module\": {\"m\": {\"switch_traffic\": true}}}", false},
    };
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        std::ofstream(f.acct / c.file, std::ios::binary) << c.text;
        if (c.switched) expected.push_back(c.file);
        if (!c.file.ends_with(".tf") || c.file.front() == '.') continue;
        EXPECT_EQ(tq::CrossCloudBasekit::Common::isBeforeSwitchTraffic((f.acct / c.file).string()), !c.switched) << c.file;
    }
    // Terraform reads a link through: it is the file it leads to.
    fs::create_symlink(f.acct / "a-note.tf", f.acct / "n-link.tf");
    expected.push_back("n-link.tf");
    EXPECT_EQ(Terraform::backend().switchedVnetFiles(), expected);
}

// The labels the folder declares, for the associations' moves, are those of the files Terraform
// reads: a hidden copy, an editor's leftover or an override declares none.
TEST(VnetFileMark, TheFolderDeclaresWhatTheFilesTerraformReadsDeclare) {
    Folder f;
    const std::string type = "azurerm_subnet_route_table_association";
    const auto block = [&](const std::string& label) { return "resource \"" + type + "\" \"" + label + "\" {\n}\n"; };
    const std::vector<std::pair<std::string, std::string>> files = {
        {"associations.tf", block("kept")},
        {"bom.tf", "\xEF\xBB\xBF" + block("after-bom")},
        {".associations.tf", block("hidden")},
        {"associations.tf~", block("leftover")},
        {"associations_override.tf", block("override")},
    };
    for (const auto& [name, text] : files) std::ofstream(f.acct / name, std::ios::binary) << text;
    EXPECT_EQ(tq::arm::tf::declaredLabels(f.acct, type), (std::set<std::string>{"after-bom", "kept"}));
}

// A file that is not HCL is searched for the plain `resource "type" "label"` form, however long
// its text.
TEST(VnetFileMark, AFileThatIsNotHclIsSearchedForThePlainForm) {
    Folder f;
    const std::string type = "azurerm_subnet_route_table_association";
    const std::string q = "\"" + type + "\"";
    const std::string longLabel(200000, 'x');
    std::string manyHeads;
    for (int i = 0; i < 50000; ++i) manyHeads += "resource ";
    const std::vector<std::pair<std::string, std::set<std::string>>> cases = {
        {"resource " + q + " \"a\" {\n", {"a"}},
        {"resource\t" + q + " \t\"b\" {\n", {"b"}},
        {"resource" + q + " \"c\" {\n", {}},
        {"resource " + q + "\"c\" {\n", {}},
        {"resource " + q + " \"\" {\n", {}},
        {"resource \"other\" \"d\" {\n", {}},
        {"xresource " + q + " \"e\" {\n", {"e"}},
        {"resource " + q + " \"f\" resource " + q + " \"g\" {\n", {"f", "g"}},
        {"resource resource " + q + " \"h\" {\n", {"h"}},
        {"resource " + q + " \"" + longLabel + "\" {\nresource " + q + " \"i\" {\n", {longLabel, "i"}},
        {"resource " + q + " \"" + longLabel + "\n{\n", {}},
        {"resource \"" + longLabel + " " + longLabel + " {\n", {}},
        {manyHeads + q + " \"j\" {\n", {"j"}},
    };
    for (const auto& [text, labels] : cases) {
        std::ofstream(f.acct / "notes.tf", std::ios::binary) << text;
        EXPECT_EQ(tq::arm::tf::declaredLabels(f.acct, type), labels) << text.substr(0, 80);
    }
}

TEST(VnetFileMark, AFileWithoutAMarkIsNamedBeforeAnythingChanges) {
    const std::pair<std::string, std::string> cases[] = {
        {"module \"vnet-a\" {\n  vnet_name = \"vnet-a\"\n}\n", "has no switch_traffic attribute in module \"vnet-a\" (line 1)"},
        {"module \"vnet-a\" {\n  switch_traffic = var.flag\n}\n", "sets 'switch_traffic = var.flag' at line 2, which is not plainly true or false"},
        {"module \"vnet-a\" {\n  # switch_traffic = false\n}\n", "has no switch_traffic attribute in module \"vnet-a\" (line 1)"},
        {"module \"vnet-a\" {\n  switch_traffic = false\n  switch_traffic = false\n}\n",
         "sets switch_traffic more than once (lines 2 and 3)"},
        {"module \"vnet-a\" {\n  switch_traffic = false\n", "cannot be read as HCL (line 3: a block is not closed"},
    };
    for (const auto& [text, named] : cases) {
        Folder f(text);
        const std::string problem = Terraform::backend().vnetFileMarkProblem("vnet-a");
        EXPECT_EQ(problem.find(f.vnetFile.string() + " " + named), 0u) << problem;
        EXPECT_NE(problem.find(": its module block needs one line 'switch_traffic = false' (or true) to mark"), std::string::npos)
            << problem;
        EXPECT_THROW(Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}}), tq::KeyError);
        EXPECT_EQ(readFile(f.vnetFile), text);
    }
    Folder missing;
    fs::remove(missing.vnetFile);
    EXPECT_EQ(Terraform::backend().vnetFileMarkProblem("vnet-a"), "");  // the VNet's own check reports it
}

// An operator's edit after the forward run stays; what the switch-over changed goes: the mark
// set back to false (its value's bytes alone) and the blocks it appended taken out, wherever
// they now stand and however they are laid out.
TEST(VnetFileRevert, AHandEditedFileIsGivenBackWithTheEditsKept) {
    struct Case {
        std::string name;
        std::function<std::string(std::string)> change;  // of the switched file
        std::function<std::string(std::string)> expected;  // from the file before the switch-over
    };
    const auto same = [](std::string t) { return t; };
    const std::vector<Case> cases = {
        {"terraform fmt aligned the appended block",
         [](std::string t) { return replaced(t, "  spoke_gw_name   = ", "  spoke_gw_name = "); }, same},
        {"an edit in the kept part, same size", [](std::string t) { return replaced(t, "../m", "../n"); },
         [](std::string t) { return replaced(t, "../m", "../n"); }},
        {"a comment line added above the module",
         [](std::string t) { return "# spoke of the app team\n" + t; }, [](std::string t) { return "# spoke of the app team\n" + t; }},
        {"the mark re-spaced, with a comment after it",
         [](std::string t) { return replaced(t, "  switch_traffic = true", "  switch_traffic=true # switched"); },
         [](std::string t) { return replaced(t, "  switch_traffic = false", "  switch_traffic=false # switched"); }},
        {"a resource added after the appended blocks",
         [](std::string t) { return t + "\nresource \"x\" \"y\" {}\n"; },
         [](std::string t) { return t + "\nresource \"x\" \"y\" {}\n"; }},
        {"the kept part shortened", [](std::string t) { return replaced(t, "  source = \"../m\"\n", ""); },
         [](std::string t) { return replaced(t, "  source = \"../m\"\n", ""); }},
        {"the whole file in CRLF",
         [](std::string t) {
             std::string out;
             for (const char ch : t) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             return out;
         },
         [](std::string t) {
             std::string out;
             for (const char ch : t) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
             return out;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const std::string original = readFile(f.vnetFile);
        const Value stored = f.forward();
        rewrite(f.vnetFile, c.change);
        tq::log::LogCapture capture("tq");
        EXPECT_TRUE(f.revert(stored));
        EXPECT_EQ(readFile(f.vnetFile), c.expected(original));
        EXPECT_EQ(capture.messages(tq::log::Level::ERROR), std::vector<std::string>{});
        // Given back: the next revert finds nothing left to do.
        const std::string restored = readFile(f.vnetFile);
        EXPECT_TRUE(f.revert(stored));
        EXPECT_EQ(readFile(f.vnetFile), restored);
    }
}

// Where the mark cannot be set back plainly, nothing is written and the error line says what to
// put back: the file, the line and its text. Done by hand, the next revert takes the file.
TEST(VnetFileRevert, WhatCannotBeGivenBackPlainlyIsNamedAndLeftAsItIs) {
    struct Case {
        std::string name, from, to, named;
    };
    const std::vector<Case> cases = {
        {"a value that is not plainly true", "switch_traffic = true", "switch_traffic = var.switched",
         "sets 'switch_traffic = var.switched' at line 4, which is not plainly true or false"},
        {"the mark taken out", "  switch_traffic = true\n  vnet_name", "  vnet_name",
         "has no switch_traffic attribute in module \"vnet-a\" (line 1)"},
        {"the mark twice", "  switch_traffic = true\n", "  switch_traffic = true\n  switch_traffic = true\n",
         "sets switch_traffic more than once (lines 4 and 5)"},
        {"no HCL", "  vnet_name = \"vnet-a\"\n}", "  vnet_name = \"vnet-a\"\n", "cannot be read as HCL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        const Value stored = f.forward();
        rewrite(f.vnetFile, [&](std::string t) { return replaced(t, c.from, c.to); });
        const std::string changed = readFile(f.vnetFile);
        tq::log::LogCapture capture("tq");
        EXPECT_FALSE(Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(stored)));
        EXPECT_EQ(readFile(f.vnetFile), changed);
        const auto errors = capture.messages(tq::log::Level::ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].find("**Error** " + f.vnetFile.string() + " changed since the switch-over and cannot be given back as "
                                 "it was: it " + c.named),
                  0u)
            << errors[0];
        EXPECT_NE(errors[0].find(": put one line 'switch_traffic = false' in its module block -- not restored"), std::string::npos)
            << errors[0];
        // What the line asks for, done by hand; the blocks the switch-over appended still go.
        rewrite(f.vnetFile, [&](std::string t) { return replaced(t, c.to, c.from); });
        EXPECT_TRUE(f.revert(stored));
        EXPECT_EQ(readFile(f.vnetFile), kMarkedVnetTf);
    }
}

// A copy of the folder that never got the file (a backup stopped part-way), or a file deleted by
// hand: no mark, nothing appended, nothing to give back in it; but the line says what the next
// apply would do without it, and what to put back.
TEST(VnetFileRevert, AnAbsentFileHasNothingToGiveBack) {
    Folder f;
    const Value stored = f.forward();
    fs::remove(f.vnetFile);
    tq::log::LogCapture capture("tq");
    EXPECT_TRUE(f.revert(stored));
    EXPECT_FALSE(fs::exists(f.vnetFile));
    EXPECT_EQ(capture.messages(tq::log::Level::ERROR), std::vector<std::string>{});
    EXPECT_EQ(capture.messages(tq::log::Level::WARNING),
              std::vector<std::string>{"  **Alert** " + f.vnetFile.string() +
                                       " not found: it carries no switch_traffic mark -- nothing to restore in it; but the "
                                       "folder now lacks the module call of vnet-a, so the next terraform apply there "
                                       "would destroy the resources it manages: before that, put vnet-a.tf back as "
                                       "discovery writes it, with switch_traffic = false (run tq-discovery for the "
                                       "account again, or copy the file from the folder discovery wrote)"});
    // Anything else in its place is not absent.
    fs::create_directory(f.vnetFile);
    EXPECT_FALSE(Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(stored)));
}

TEST(VnetFileRevert, AStopAnywhereInEitherRunStillRestoresTheFile) {
    {
        SCOPED_TRACE("forward stopped in the append of the recorded blocks");
        Folder f;
        f.forward(false);
        Terraform::backend().createImportAttachment(Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "s"}, {"transit_gw_name", "t"}});
        Terraform::backend().createDomainAssociation(Value{{"vnet_name", "vnet-a"}, {"attachment_name", "s"}, {"domain", "d"}});
        Terraform::backend().flushAccountFiles();
        // The record of both blocks reached the disk; the second block did not.
        const std::string full = readFile(f.vnetFile);
        const Value recorded = f.record->toJson();
        std::ofstream(f.vnetFile, std::ios::binary) << full.substr(0, full.rfind("\nresource "));
        EXPECT_TRUE(f.revert(recorded));
        EXPECT_EQ(readFile(f.vnetFile), kMarkedVnetTf);
    }
    {
        SCOPED_TRACE("forward stopped after marking the file, before recording the marked file");
        Folder f;
        Terraform::records().storeFileSize("vnet-a.tf", *f.record);
        const Value recorded = f.record->toJson();
        Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
        EXPECT_TRUE(f.revert(recorded));
        EXPECT_EQ(readFile(f.vnetFile), kMarkedVnetTf);

        // Edited beside the mark as well: the mark goes back, the edit stays.
        Folder edited;
        Terraform::records().storeFileSize("vnet-a.tf", *edited.record);
        const Value before = edited.record->toJson();
        Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
        rewrite(edited.vnetFile, [](std::string t) { return replaced(t, "../m", "../n"); });
        EXPECT_TRUE(edited.revert(before));
        EXPECT_EQ(readFile(edited.vnetFile), replaced(kMarkedVnetTf, "../m", "../n"));
    }
    {
        SCOPED_TRACE("revert stopped after the file was given back, run again");
        Folder f;
        const Value stored = f.forward();
        ASSERT_TRUE(f.revert(stored));
        EXPECT_TRUE(f.revert(stored));
        EXPECT_EQ(readFile(f.vnetFile), kMarkedVnetTf);
    }
    {
        SCOPED_TRACE("a record of an earlier version: the size alone, the tail only the switch-over's blocks");
        Folder f;
        Value stored = f.forward();
        stored.erase("vnetid-tf-digest");
        EXPECT_TRUE(f.revert(stored));
        EXPECT_EQ(readFile(f.vnetFile), kMarkedVnetTf);

        Folder fmt;
        Value old = fmt.forward();
        old.erase("vnetid-tf-digest");
        rewrite(fmt.vnetFile, [](std::string t) { return replaced(t, "  domain_name     = ", "  domain_name = "); });
        // Such a record does not say which blocks the switch-over appended: the operator is asked.
        const std::string formatted = readFile(fmt.vnetFile);
        tq::log::LogCapture capture("tq");
        EXPECT_FALSE(Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(old)));
        EXPECT_EQ(readFile(fmt.vnetFile), formatted);
        const auto errors = capture.messages(tq::log::Level::ERROR);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_NE(errors[0].find("remove resource \"nimbara_spoke_transit_attachment\" \"vnet-a\" (line 8) if the switch-over "
                                 "appended it; remove resource \"nimbara_security_domain_association\" \"vnet-a\" (line 13) if "
                                 "the switch-over appended it -- not restored"),
                  std::string::npos)
            << errors[0];
        rewrite(fmt.vnetFile, [](std::string t) { return t.substr(0, t.find("\nresource ")); });
        EXPECT_TRUE(fmt.revert(old));
        EXPECT_EQ(readFile(fmt.vnetFile), kMarkedVnetTf);

        // The blocks' values of any length, escapes included, are read as the switch-over's own.
        Folder longNames;
        Value earlier = longNames.forward();
        earlier.erase("vnetid-tf-digest");
        rewrite(longNames.vnetFile, [](std::string t) {
            return replaced(t, "spoke_gw_name   = \"", "spoke_gw_name   = \"" + std::string(200000, 'g') + "\\\"");
        });
        EXPECT_TRUE(longNames.revert(earlier));
        EXPECT_EQ(readFile(longNames.vnetFile), kMarkedVnetTf);
    }
}

// The attachment stage's two blocks: recorded with one store, appended to the VNet file in one
// write, their undo lines on disk before the record and the import lines after the blocks.
TEST(VnetFileAppends, AStagesBlocksAreRecordedOnceAndAppendedInOneWrite) {
    Folder f;
    f.forward(false);
    const std::string marked = readFile(f.vnetFile);
    const fs::path undo = f.acct / tq::arm::tf::FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT;
    const fs::path imports = f.acct / tq::arm::tf::FileWriter::IMPORT_ASSOCIATIONS_SCRIPT;
    std::vector<std::string> checkpoints;  // what the folder held at each
    tq::arm::res::Globals::setRevertCheckpoint([&](tq::arm::res::RevertSection, const std::string& key, const Value&) {
        checkpoints.push_back(key + (fs::exists(undo) ? " +undo" : "") + (fs::exists(imports) ? " +import" : "") +
                              (readFile(f.vnetFile) == marked ? "" : " +blocks"));
    });
    Terraform::backend().createImportAttachment(Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "s"}, {"transit_gw_name", "t"}});
    Terraform::backend().createDomainAssociation(Value{{"vnet_name", "vnet-a"}, {"attachment_name", "s"}, {"domain", "d"}});
    EXPECT_EQ(readFile(f.vnetFile), marked);
    EXPECT_TRUE(checkpoints.empty());

    const tq::FileWriteCounts c0 = tq::fileWriteCounts();
    Terraform::backend().flushAccountFiles();
    const tq::FileWriteCounts c1 = tq::fileWriteCounts();
    EXPECT_EQ(checkpoints, std::vector<std::string>{"vnet-a.tf +undo"});
    EXPECT_EQ(c1.appended - c0.appended, 1u);  // the VNet file, in place
    EXPECT_EQ(c1.replaced - c0.replaced, 2u);  // the two scripts, new
    const std::string blocks = readFile(f.vnetFile).substr(marked.size());
    EXPECT_EQ(f.record->fileDigests.find("vnet-a.tf")->appended, blocks);
    EXPECT_NE(blocks.find("nimbara_spoke_transit_attachment"), std::string::npos);
    EXPECT_NE(blocks.find("nimbara_security_domain_association"), std::string::npos);
    Terraform::backend().flushAccountFiles();  // nothing gathered: nothing written
    EXPECT_EQ(tq::fileWriteCounts().bytes, c1.bytes);
}

TEST(VnetFileRevert, TheRecordKeepsTheKeptPartsDigestAfterTheEarlierSections) {
    Folder f;
    Value record = {{"vnetid-tf-size", Value::object()}, {"gw_adv_cidr", Value::object()}};
    *f.record = RevertRecord::fromJson(record);
    const Value stored = f.forward();
    std::vector<std::string> keys;
    for (const auto& [k, v] : stored.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"vnetid-tf-size", "gw_adv_cidr", "vnetid-tf-digest"}));
    const Value& entry = stored["vnetid-tf-digest"]["vnet-a.tf"];
    EXPECT_EQ(entry["kept_sha256"].get<std::string>().size(), 64u);
    const std::string text = readFile(f.vnetFile);
    const size_t kept = stored["vnetid-tf-size"]["vnet-a.tf"].get<size_t>();
    EXPECT_EQ(entry["appended"], text.substr(kept));
}

TEST(TemporaryFiles, AStaleTemporaryNameIsNeverWrittenThrough) {
    Folder f;
    // What an earlier, fixed temporary name could meet: a link a run left, or someone placed.
    const fs::path outside = f.root / "outside.txt";
    std::ofstream(outside) << "untouched\n";
    fs::create_symlink(outside, f.acct / "vnet-a.tf.tmp");
    Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
    EXPECT_EQ(readFile(outside), "untouched\n");
    EXPECT_FALSE(tq::CrossCloudBasekit::Common::isBeforeSwitchTraffic(f.vnetFile.string()));
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(f.acct)) files += !e.is_symlink() && e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);  // the VNet file; no temporary file left beside it
}
