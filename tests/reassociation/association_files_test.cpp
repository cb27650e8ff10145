// The Terraform association members of the file writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "FakeTerraform.h"
#include "TempDir.h"
#include "discovery/Harness.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/log/Capture.h"

namespace {

namespace fs = std::filesystem;
using tq::Value;
using tq::arm::tf::FileWriter;

// Each test gets a fresh temporary folder holding hub-subnets.tf, which declares
// azurerm_subnet.hub_web; it is set as the prepared folder and the writer is aimed at it.
class AssociationFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // This declaration is what lets the default record's subnet_ref be written; a record whose
        // subnet is not declared in the folder is skipped with a warning.
        e2e::spit(folder / "hub-subnets.tf", "resource \"azurerm_subnet\" \"hub_web\" {\n}\n");
        FileWriter::setPreparedFolder(folder.string());
        writer.setSwitchTrafficTargetFolder();
    }
    // A dry run decided by a test ends with it.
    void TearDown() override { tq::RunMode::resetForTests(); }

    // The default record associates subnet web of VNet hub with route table hub-rt, referring to
    // the declared subnet and to provider alias prod; rname becomes the resource label.
    static Value record(const std::string& rname = "hub_web_hub-rt", const Value& provider = "prod") {
        return Value{{"vnet_name", "hub"},
                     {"subnet_id", "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/hub/subnets/web"},
                     {"subnet_ref", "azurerm_subnet.hub_web.id"},
                     {"route_table_id", "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/routeTables/hub-rt"},
                     {"route_table_ref", "module.hub.azurerm_route_table_nimbara_managed[\"hub-rt\"].id"},
                     {"rname", rname},
                     {"provider", provider}};
    }
    std::string read(const std::string& name) const { return e2e::slurp(folder / name); }

    // tmp must be declared before folder, because folder is set from tmp.path and members are set
    // up in declaration order.
    TempDir tmp;
    const fs::path folder = tmp.path;
    FileWriter writer;
};

TEST_F(AssociationFiles, WritesResourceImportAndUndoLinesThenDeletesThem) {
    Value second = record("hub_web_hub-main-1");
    // The second record points at the first main table and puts a quote-bearing group name, "rg
    // 'x'", into the raw subnet ID to test shell quoting.
    second["route_table_ref"] = "module.hub.azurerm_route_table_nimbara_managed_main[0].id";
    second["subnet_id"] = "/subscriptions/s/resourceGroups/rg 'x'/providers/Microsoft.Network/virtualNetworks/hub/subnets/web";
    writer.createSubnetAssociationTf(record());
    writer.createSubnetAssociationTf(second);
    writer.flushAccountFiles();  // the VNet's end

    // Blocks are separated by one blank line with none after the last, and both IDs are written as
    // Terraform references, not as the raw Azure IDs.
    EXPECT_EQ(read(FileWriter::ASSOCIATIONS_TF),
              "resource \"azurerm_subnet_route_table_association\" \"hub_web_hub-rt\" {\n"
              "  provider       = azurerm.prod\n"
              "  subnet_id      = azurerm_subnet.hub_web.id\n"
              "  route_table_id = module.hub.azurerm_route_table_nimbara_managed[\"hub-rt\"].id\n"
              "}\n\n"
              "resource \"azurerm_subnet_route_table_association\" \"hub_web_hub-main-1\" {\n"
              "  provider       = azurerm.prod\n"
              "  subnet_id      = azurerm_subnet.hub_web.id\n"
              "  route_table_id = module.hub.azurerm_route_table_nimbara_managed_main[0].id\n"
              "}\n");
    const std::string imports = read(FileWriter::IMPORT_ASSOCIATIONS_SCRIPT);
    EXPECT_TRUE(imports.starts_with("#!/usr/bin/env bash\n"));
    // Shell words are single-quoted, a quote inside one included.
    EXPECT_NE(imports.find("terraform import 'azurerm_subnet_route_table_association.hub_web_hub-main-1' "
                           "'/subscriptions/s/resourceGroups/rg '\\''x'\\''/providers/"),
              std::string::npos)
        << imports;
    EXPECT_NE(read(FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT)
                  .find("terraform state rm 'azurerm_subnet_route_table_association.hub_web_hub-rt'\n"),
              std::string::npos);
    // The import script must be executable by its owner, so it can be run directly.
    EXPECT_TRUE((fs::status(folder / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT).permissions() & fs::perms::owner_exec) != fs::perms::none);

    // A forward run's clean-up keeps the undo script for a revert until the next forward run.
    writer.deleteSubnetAssociationTf();
    EXPECT_FALSE(fs::exists(folder / FileWriter::ASSOCIATIONS_TF));
    EXPECT_FALSE(fs::exists(folder / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT));
    EXPECT_TRUE(fs::exists(folder / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT));
    writer.deleteUndoSubnetAssociationTf();
    EXPECT_FALSE(fs::exists(folder / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT));
    // A second clean-up with the files already gone must not throw.
    writer.deleteSubnetAssociationTf();  // nothing left: no error
}

// Labels joined with "_" can meet for two subnets ("a" + "b_c", "a_b" + "c"): the second
// subnet's association takes another label, so the folder holds no resource twice.
TEST_F(AssociationFiles, TwoSubnetsNeverShareOneLabel) {
    // A second subnet, web_x, with the same rname; after the first subnet's label is taken, its
    // association gets a label encoded from "hub/web_x", with "/" as __2F and "_" as __5F.
    Value other = record();
    other["subnet_id"] = "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/hub/subnets/web_x";
    tq::log::LogCapture log("tq");
    writer.createSubnetAssociationTf(record());
    writer.createSubnetAssociationTf(other);
    writer.flushAccountFiles();
    // The clash is settled without any error line.
    EXPECT_TRUE(log.messages(tq::log::Level::ERROR).empty());
    const std::string tf = read(FileWriter::ASSOCIATIONS_TF);
    EXPECT_NE(tf.find("\"azurerm_subnet_route_table_association\" \"hub_web_hub-rt\""), std::string::npos) << tf;
    EXPECT_NE(tf.find("\"azurerm_subnet_route_table_association\" \"hub__2Fweb__5Fx\""), std::string::npos) << tf;
    EXPECT_NE(read(FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT).find("azurerm_subnet_route_table_association.hub__2Fweb__5Fx'"),
              std::string::npos);
    // A new account run starts with every label free again.
    writer.deleteSubnetAssociationTf();
    writer.createSubnetAssociationTf(other);
    writer.flushAccountFiles();
    EXPECT_NE(read(FileWriter::ASSOCIATIONS_TF).find("\"hub_web_hub-rt\""), std::string::npos);
}

TEST_F(AssociationFiles, RecordsTerraformCannotTakeAreRefusedAndSkipped) {
    struct Case {
        std::string what;
        Value rec;
        tq::log::Level level;
        std::string message;
    };
    // Each bad record must give exactly one log line at the expected level and create neither
    // file; flushAccountFiles is never called, so nothing may be written by the create call
    // itself.
    Value badSubnetRef = record();
    badSubnetRef["subnet_ref"] = "azurerm_subnet.hub web.id";
    Value badTableRef = record();
    // A quote escaped inside the bracketed key makes the table reference unusable.
    badTableRef["route_table_ref"] = "module.hub.azurerm_route_table_nimbara_managed[\"a\\\"b\"].id";
    Value undeclared = record();
    // A well-formed reference to a subnet that no file in the folder declares is a warning, not an
    // error.
    undeclared["subnet_ref"] = "azurerm_subnet.hub_other.id";
    // References of any length are read without a crash.
    const std::string longLabel(200000, 'w');
    Value longSubnetRef = record();
    longSubnetRef["subnet_ref"] = "azurerm_subnet." + longLabel + " .id";
    Value longTableRef = record();
    // The extra "]" makes this reference malformed, however long its key is.
    longTableRef["route_table_ref"] = "module.hub.azurerm_route_table_nimbara_managed[\"" + longLabel + "\"]].id";
    Value longUndeclared = record();
    longUndeclared["subnet_ref"] = "azurerm_subnet." + longLabel + ".id";
    const std::vector<Case> cases = {
        {"rname with a blank", record("hub_web 1_rt"), tq::log::Level::ERROR, "rname hub_web 1_rt is not a valid Terraform name"},
        {"rname starting with a digit", record("1hub"), tq::log::Level::ERROR, "rname 1hub is not a valid Terraform name"},
        {"subnet reference", badSubnetRef, tq::log::Level::ERROR, "subnet_ref azurerm_subnet.hub web.id is not"},
        {"table reference", badTableRef, tq::log::Level::ERROR, "route_table_ref"},
        {"subnet without resource", undeclared, tq::log::Level::WARNING, "azurerm_subnet.hub_other is not declared"},
        {"long subnet reference", longSubnetRef, tq::log::Level::ERROR, "subnet_ref azurerm_subnet." + longLabel + " .id is not"},
        {"long table reference", longTableRef, tq::log::Level::ERROR, "route_table_ref"},
        {"long subnet without resource", longUndeclared, tq::log::Level::WARNING, longLabel + " is not declared"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tq::log::LogCapture log("tq");
        writer.createSubnetAssociationTf(c.rec);
        const auto lines = log.messages(c.level);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.message), std::string::npos) << lines[0];
        if (c.level == tq::log::Level::ERROR) {
            // Every error line starts with the "**Error** " prefix.
            EXPECT_TRUE(lines[0].starts_with("**Error** ")) << lines[0];
        }
        EXPECT_FALSE(fs::exists(folder / FileWriter::ASSOCIATIONS_TF));
        EXPECT_FALSE(fs::exists(folder / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT));
    }
}

// Any alias is written as the provider label that provider.tf declares for it (a dot or a
// quote is encoded there, not refused), so the reference always resolves.
TEST_F(AssociationFiles, ProviderIsTheAliasProviderTfDeclares) {
    struct Case {
        Value alias;
        std::string reference;
        std::string declared;  // alias line of provider.tf; "" for the default provider
    };
    const std::vector<Case> cases = {
        {"prod", "azurerm.prod", "prod"},
        {"a.b", "azurerm.a__2Eb", "a__2Eb"},
        {"a__b", "azurerm.a__5F__5Fb", "a__5F__5Fb"},
        {"p\"x", "azurerm.p__22x", "p__22x"},
        {nullptr, "azurerm", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.alias.dump());
        // Each case starts without an association file, so the provider line found belongs to this
        // case's block.
        fs::remove(folder / FileWriter::ASSOCIATIONS_TF);
        tq::log::LogCapture log("tq");
        writer.createSubnetAssociationTf(record("hub_web_rt", c.alias));
        writer.flushAccountFiles();
        EXPECT_TRUE(log.messages(tq::log::Level::ERROR).empty());
        EXPECT_NE(read(FileWriter::ASSOCIATIONS_TF).find("  provider       = " + c.reference + "\n"), std::string::npos)
            << read(FileWriter::ASSOCIATIONS_TF);
        // The provider.tf text for the same alias must declare the very label the association
        // refers to; for example "a.b" becomes "a__2Eb" in both places.
        const std::string providerTf = tq::arm::tf::providerTf(Value{{"provider", c.alias}});
        if (c.declared.empty()) {
            EXPECT_EQ(providerTf.find("alias"), std::string::npos);
        } else {
            EXPECT_NE(providerTf.find("  alias           = \"" + c.declared + "\"\n"), std::string::npos) << providerTf;
        }
    }
}

TEST_F(AssociationFiles, DryRunWritesAndDeletesNothingButShowsWhatTheFilesWouldGetLineForLine) {
    // A real run first writes all three files, and their contents are kept to show that the dry
    // run changes none of them.
    writer.createSubnetAssociationTf(record());
    writer.flushAccountFiles();
    const std::string tf = read(FileWriter::ASSOCIATIONS_TF);
    const std::string imports = read(FileWriter::IMPORT_ASSOCIATIONS_SCRIPT);
    const std::string undo = read(FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT);
    tq::RunMode::decide({.dryRun = true});
    std::vector<std::string> lines;
    {
        tq::log::LogCapture log("tq");
        writer.createSubnetAssociationTf(record("hub_web_other"));
        writer.flushAccountFiles();
        writer.deleteSubnetAssociationTf();
        writer.deleteUndoSubnetAssociationTf();
        lines = log.messages(tq::log::Level::INFO);
    }
    // Not even the delete calls removed or changed a file during the dry run.
    EXPECT_EQ(read(FileWriter::ASSOCIATIONS_TF), tf);
    EXPECT_EQ(read(FileWriter::IMPORT_ASSOCIATIONS_SCRIPT), imports);
    EXPECT_EQ(read(FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT), undo);

    // Each record is one line; the lines after a file's heading are what a real run appends.
    for (const auto& l : lines) EXPECT_EQ(l.find('\n'), std::string::npos) << l;
    // Finds the heading "  dry run -- would append to <path>:" and joins the lines after it, up to
    // the next dry-run line, each ending in "\n"; a missing heading fails and gives empty text.
    auto previewOf = [&](const std::string& name) {
        const auto head = std::find(lines.begin(), lines.end(), "  dry run -- would append to " + (folder / name).string() + ":");
        EXPECT_NE(head, lines.end()) << name;
        std::string text;
        for (auto it = head == lines.end() ? head : head + 1; it != lines.end() && !it->starts_with("  dry run -- "); ++it)
            text += *it + "\n";
        return text;
    };
    const std::vector<std::string> files = {FileWriter::ASSOCIATIONS_TF, FileWriter::IMPORT_ASSOCIATIONS_SCRIPT,
                                            FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT};
    std::map<std::string, std::string> previews;
    for (const auto& f : files) previews[f] = previewOf(f);
    // The deletes are shown too, as a "would remove" line with the full path.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "  dry run -- would remove " + (folder / FileWriter::ASSOCIATIONS_TF).string()),
              lines.end());

    // Back in real mode, the same record is written; each file must grow by exactly its preview,
    // with the .tf file also getting the "\n" that separates its blocks.
    tq::RunMode::resetForTests();
    writer.createSubnetAssociationTf(record("hub_web_other"));
    writer.flushAccountFiles();
    EXPECT_EQ(tf + "\n" + previews[FileWriter::ASSOCIATIONS_TF], read(FileWriter::ASSOCIATIONS_TF));
    EXPECT_EQ(imports + previews[FileWriter::IMPORT_ASSOCIATIONS_SCRIPT], read(FileWriter::IMPORT_ASSOCIATIONS_SCRIPT));
    EXPECT_EQ(undo + previews[FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT], read(FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT));
}

}  // namespace

// An association whose label earlier releases wrote otherwise (VNet "hub_x"): taken over from
// that address in Terraform's state, by a moved block and by the import script, and taken out
// of the state at either address by the undo script.
TEST_F(AssociationFiles, AnEarlierAddressOfTheAssociationIsMovedNotImportedAgain) {
    // The subnet of VNet hub_x is declared under its encoded label, "_" as __5F, while the
    // association's earlier label joins the plain names as hub_x_web_hub-rt.
    e2e::spit(folder / "hub_x-subnets.tf", "resource \"azurerm_subnet\" \"hub__5Fx_web\" {\n}\n");
    Value rec = record("hub__5Fx_web_hub-rt");
    rec["vnet_name"] = "hub_x";
    rec["subnet_id"] = "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/hub_x/subnets/web";
    rec["subnet_ref"] = "azurerm_subnet.hub__5Fx_web.id";
    writer.createSubnetAssociationTf(rec);
    // Beside it, hub/web's association, whose label needs no moving.
    writer.createSubnetAssociationTf(record());  // hub/web: its label is as it was
    EXPECT_EQ(read(FileWriter::IMPORT_ASSOCIATIONS_SCRIPT).find("hub__5Fx"), std::string::npos);  // waits for the end
    // finishAccountFolder writes what was held back for the folder's end, including the moved
    // block.
    writer.finishAccountFolder();

    const std::string type = "azurerm_subnet_route_table_association.";
    EXPECT_NE(read(FileWriter::ASSOCIATIONS_TF).find("\nmoved {\n  from = " + type + "hub_x_web_hub-rt\n  to   = " + type +
                                                     "hub__5Fx_web_hub-rt\n}\n"),
              std::string::npos)
        << read(FileWriter::ASSOCIATIONS_TF);
    const std::string undo = read(FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT);
    // The undo script removes the new address, the earlier one and the plain hub/web one, so it
    // empties the state whichever address it holds.
    for (const std::string label : {"hub_x_web_hub-rt", "hub__5Fx_web_hub-rt", "hub_web_hub-rt"})
        EXPECT_NE(undo.find("terraform state rm '" + type + label + "'"), std::string::npos) << label << undo;

    const fs::path bin = tmp.path / "bin";
    // The fake terraform keeps its state in bin/state as "address<TAB>ID" lines; the state is
    // seeded with the earlier address, as if an earlier release had imported it.
    tqtest::writeFakeTerraform(bin);
    tq::writeFileAtomic(bin / "state", type + "hub_x_web_hub-rt\t" + rec["subnet_id"].get<std::string>() + "\n");
    EXPECT_EQ(tqtest::runScript(folder / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT, bin), 0);
    // After the import script, the earlier address has become the new one and hub/web has been
    // imported, so neither association is imported twice.
    EXPECT_EQ(tqtest::stateAddresses(bin / "state"),
              (std::vector<std::string>{type + "hub__5Fx_web_hub-rt", type + "hub_web_hub-rt"}));
    EXPECT_EQ(tqtest::runScript(folder / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT, bin), 0);
    EXPECT_EQ(tqtest::stateAddresses(bin / "state"), std::vector<std::string>{});
}

namespace {

// The association's earlier address as another file of the folder may declare it.
const std::string kEarlierAssociation =
    "resource \"azurerm_subnet_route_table_association\" \"hub_x_web_hub-rt\" {\n  subnet_id = \"x\"\n}\n";

}  // namespace

// The folder's files as Terraform reads them decide what is declared: a layout Terraform
// accepts, a byte-order mark, a hidden file, an override file and a file in JSON syntax.
TEST_F(AssociationFiles, TheFolderIsReadAsTerraformReadsIt) {
    // Each entry gives what the case shows, the content of hub-subnets.tf, and whether Terraform
    // would see the hub_web subnet declared there.
    const std::vector<std::tuple<std::string, std::string, bool>> subnetFiles = {
        {"a byte-order mark, blanks and a comment", "\xEF\xBB\xBFresource  \"azurerm_subnet\"   \"hub_web\"  { # web tier\n}\n", true},
        {"the block in a comment", "# resource \"azurerm_subnet\" \"hub_web\" {\n", false},
    };
    for (const auto& [what, text, declared] : subnetFiles) {
        SCOPED_TRACE(what);
        fs::remove(folder / FileWriter::ASSOCIATIONS_TF);
        e2e::spit(folder / "hub-subnets.tf", text);
        tq::log::LogCapture log("tq");
        writer.createSubnetAssociationTf(record());
        writer.flushAccountFiles();
        // The association file is written only when the subnet counts as declared; otherwise one
        // warning is logged.
        EXPECT_EQ(fs::exists(folder / FileWriter::ASSOCIATIONS_TF), declared);
        EXPECT_EQ(log.messages(tq::log::Level::WARNING).size(), declared ? 0u : 1u);
        // Deleting and flushing between cases leaves no file or label behind for the next one.
        writer.deleteSubnetAssociationTf();
        writer.flushAccountFiles();
    }

    // The earlier address declared elsewhere keeps it; a file Terraform does not read as a
    // declaration leaves it to the moved block.
    e2e::spit(folder / "hub_x-subnets.tf", "resource \"azurerm_subnet\" \"hub__5Fx_web\" {\n}\n");
    // The moved block appears only when the earlier address is not declared anywhere else in the
    // folder.
    const std::string moved = "moved {\n  from = azurerm_subnet_route_table_association.hub_x_web_hub-rt\n";
    // Each entry gives the extra file's name, its content, and whether a moved block is still
    // expected: a byte-order-marked .tf file and a .tf.json file count as declarations, a dot-file
    // and an override file do not.
    const std::vector<std::tuple<std::string, std::string, bool>> elsewhere = {
        {"kept.tf", "\xEF\xBB\xBF" + kEarlierAssociation, false},
        {"kept.tf.json", R"({"resource": {"azurerm_subnet_route_table_association": {"hub_x_web_hub-rt": {"subnet_id": "x"}}}})",
         false},
        {".kept.tf", kEarlierAssociation, true},
        {"override.tf", kEarlierAssociation, true},
        // Not HCL (a block not closed): searched for the plain form, however long a label.
        {"unclosed.tf", kEarlierAssociation + "resource \"x\" \"y\" {\n", false},
        {"long-label.tf", "resource \"azurerm_subnet_route_table_association\" \"" + std::string(200000, 'x') + "\" {\n" +
                              kEarlierAssociation, false},
        {"long-unquoted.tf", "resource \"azurerm_subnet_route_table_association\" \"" + std::string(200000, 'x') + "\n", true},
    };
    for (const auto& [name, text, movedThere] : elsewhere) {
        SCOPED_TRACE(name);
        e2e::spit(folder / name, text);
        Value rec = record("hub__5Fx_web_hub-rt");
        rec["vnet_name"] = "hub_x";
        rec["subnet_id"] = "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/hub_x/subnets/web";
        rec["subnet_ref"] = "azurerm_subnet.hub__5Fx_web.id";
        writer.createSubnetAssociationTf(rec);
        writer.finishAccountFolder();
        EXPECT_EQ(read(FileWriter::ASSOCIATIONS_TF).find(moved) != std::string::npos, movedThere) << read(FileWriter::ASSOCIATIONS_TF);
        // Reading the extra file must leave its content unchanged.
        EXPECT_EQ(read(name), text);
        // The extra file is removed and the association files cleared, so each case is judged on
        // its own file.
        fs::remove(folder / name);
        writer.deleteSubnetAssociationTf();
        writer.flushAccountFiles();
    }
}
