// The switch-over's records in the account folder: the revert record's life cycle and crash
// safety, the VNet file's mark, size and restore, the import records and scripts, and the
// dry run that leaves the folder byte for byte as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>

#include "FakeTerraform.h"
#include "tq/CrossCloudBasekit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/ValueIdentity.h"
#include "tq/log/Capture.h"
#include "tq/record_files.h"

namespace fs = std::filesystem;
using tq::Value;
using tq::arm::res::RevertRecord;
using tq::arm::tf::FileWriter;

namespace {

const char* const kVnetTf =
    "variable \"route_tables_vnet-a\" {}\n\nmodule \"vnet-a\" {\n  source    = \"../m\"\n\n  switch_traffic = false\n\n"
    "  vnet_name               = \"vnet-a\"\n}\n";

struct AccountFolder {
    fs::path root, acct;
    std::shared_ptr<FileWriter> writer = std::make_shared<FileWriter>();
    explicit AccountFolder(const std::string& name = "acct-1") {
        root = fs::temp_directory_path() / ("tq-records-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::remove_all(root);
        acct = root / name;
        const Value data = {{"terraform", {{"terraform_output", root.string()}}}};
        tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", acct.string());
        std::ofstream(acct / "vnet-a.tf") << kVnetTf;
        writer->setSwitchTrafficTargetFolder();
        tq::arm::Terraform::resetForTests();
        tq::arm::Terraform::setBackend(writer);
    }
    ~AccountFolder() {
        tq::arm::Terraform::resetForTests();
        tq::arm::res::Globals::resetForTests();
        fs::remove_all(root);
    }
    // Every file below the account folder with its bytes.
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(acct)) {
            if (e.is_regular_file()) out[fs::relative(e.path(), acct).string()] = tq::arm::tf::readFile(e.path());
            else out[fs::relative(e.path(), acct).string() + "/"] = "";
        }
        return out;
    }
    static inline int n = 0;
};

Value freshRecord() {
    return Value{{"vnetid-tf-size", Value::object()}, {"gw_adv_cidr", Value::object()}, {"peering_prop", Value::object()},
                 {"peerings", Value::object()},       {"vhc_list", Value::object()}};
}

}  // namespace

TEST(RevertRecord, LivesInTheRecordFolderAndReadsBackKeyForKey) {
    AccountFolder f;
    using tq::arm::Terraform;
    EXPECT_EQ(f.writer->revertInfoPath(), f.acct / "tq-records" / "revert.json");
    EXPECT_EQ(tq::arm::res::Globals::getTmpPath(), (f.acct / "tq-records").string());
    EXPECT_FALSE(Terraform::records().isRevertInfoExist());

    Value record = freshRecord();
    record["gw_adv_cidr"]["azu-use-0a010200-gw"] = {"10.1.0.0/16", "10.9.0.0/16"};
    record["peerings"]["sub:vnet-a"] = Value::array({Value{{"z", 1}, {"a", nullptr}, {"m", true}}});
    record["vhc_list"]["sub:vnet-a"] = "[]";
    Terraform::records().storeRevertInfo(record);
    ASSERT_TRUE(Terraform::records().isRevertInfoExist());
    const Value back = Terraform::records().readRevertInfo();
    EXPECT_EQ(back, record);
    EXPECT_EQ(back.dump(), record.dump());  // same key order at every level

    struct stat st {};
    ASSERT_EQ(::stat(f.writer->revertInfoPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.acct / "tq-records"), fs::directory_iterator()), 1);

    // A second store replaces the record as a whole.
    record["gw_adv_cidr"] = Value::object();
    Terraform::records().storeRevertInfo(record);
    EXPECT_EQ(Terraform::records().readRevertInfo(), record);

    Terraform::records().removeRevertRecord();
    EXPECT_FALSE(Terraform::records().isRevertInfoExist());
    Terraform::records().removeRevertRecord();  // nothing left to delete: no error
}

// A checkpoint with nothing new since the last store writes nothing; anything new, or a record
// file that is not the one stored, is written again.
TEST(RevertRecord, AStoreOfTheRecordAsLastStoredWritesNothing) {
    AccountFolder f;
    using tq::arm::Terraform;
    Value record = freshRecord();
    const fs::path file = f.writer->revertInfoPath();
    struct Step {
        std::string what;
        std::function<void()> before;
        uint64_t filesWritten;
    };
    const std::vector<Step> steps = {
        {"the first store", [] {}, 1},
        {"the same record again", [] {}, 0},
        {"an entry added", [&] { record["peerings"]["sub:vnet-a"] = Value::array({Value{{"name", "p"}}}); }, 1},
        {"the same record after the file was removed", [&] { fs::remove(file); }, 1},
        {"the same record after the file was cut short", [&] { std::ofstream(file) << "{}"; }, 1},
        {"the same record after it was deleted", [&] { Terraform::records().removeRevertRecord(); }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.before();
        const uint64_t before = tq::fileWriteCounts().replaced;
        Terraform::records().storeRevertInfo(record);
        EXPECT_EQ(tq::fileWriteCounts().replaced - before, step.filesWritten);
        EXPECT_EQ(Terraform::records().readRevertInfo(), record);
    }
}

TEST(RevertRecord, AFailedStoreLeavesTheEarlierRecordWhole) {
    AccountFolder f;
    using tq::arm::Terraform;
    Value record = freshRecord();
    record["gw_adv_cidr"]["gw"] = {"10.0.0.0/8"};
    Terraform::records().storeRevertInfo(record);
    const std::string before = tq::arm::tf::readFile(f.writer->revertInfoPath());

    Value bad = freshRecord();
    bad["gw_adv_cidr"]["gw"] = std::string("\xff\xfe not text");  // cannot be written as JSON
    EXPECT_ANY_THROW(Terraform::records().storeRevertInfo(bad));
    EXPECT_EQ(tq::arm::tf::readFile(f.writer->revertInfoPath()), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(f.acct / "tq-records"), fs::directory_iterator()), 1);

    std::ofstream(f.writer->revertInfoPath()) << "{\"truncated\": [";
    EXPECT_THROW(Terraform::records().readRevertInfo(), tq::ValueError);
}

TEST(RevertRecord, ALinkOrAFolderInItsPlaceIsThereButRefused) {
    AccountFolder f;
    using tq::arm::Terraform;
    const fs::path place = f.writer->revertInfoPath();
    fs::create_directories(place.parent_path());
    const fs::path elsewhere = f.root / "other-record.json";
    std::ofstream(elsewhere) << freshRecord().dump();
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"is a symbolic link", [&] { fs::create_symlink(elsewhere, place); }},
        {"is a symbolic link", [&] { fs::create_symlink(f.root / "gone.json", place); }},
        {"is not a regular file", [&] { fs::create_directory(place); }},
    };
    for (const auto& [problem, make] : cases) {
        make();
        EXPECT_TRUE(Terraform::records().isRevertInfoExist()) << problem;
        try {
            Terraform::records().readRevertInfo();
            ADD_FAILURE() << problem << ": read";
        } catch (const tq::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(place.string() + " " + problem), std::string::npos) << e.what();
        }
        fs::remove(place);
    }
}

TEST(VnetFile, ForwardMarksAndRecordsRevertRestoresTheExactBytes) {
    AccountFolder f;
    using tq::arm::Terraform;
    const std::string original = tq::arm::tf::readFile(f.acct / "vnet-a.tf");
    RevertRecord record = RevertRecord::fromJson(freshRecord());

    Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
    Terraform::records().storeFileSize("vnet-a.tf", record);
    EXPECT_EQ(record.toJson()["vnetid-tf-size"]["vnet-a.tf"], static_cast<long long>(original.size()) - 1);  // "false" -> "true"
    EXPECT_FALSE(tq::CrossCloudBasekit::Common::isBeforeSwitchTraffic((f.acct / "vnet-a.tf").string()));

    Terraform::backend().createImportAttachment(
        Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "azu-use-0a010200-gw"}, {"transit_gw_name", "azu-use-transit-gw"}});
    Terraform::backend().createDomainAssociation(
        Value{{"vnet_name", "vnet-a"}, {"attachment_name", "azu-use-0a010200-gw"}, {"domain", "it's \"prod\""}});
    Terraform::backend().flushAccountFiles();  // the VNet's end
    const std::string marked = tq::arm::tf::readFile(f.acct / "vnet-a.tf");
    EXPECT_NE(marked.find("resource \"nimbara_spoke_transit_attachment\" \"vnet-a\""), std::string::npos) << marked;
    EXPECT_NE(marked.find("domain_name     = \"it's \\\"prod\\\"\""), std::string::npos) << marked;
    const std::string imports = tq::arm::tf::readFile(f.acct / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT);
    EXPECT_NE(imports.find("in_state 'nimbara_security_domain_association.vnet-a' || terraform import 'nimbara_security_domain_association.vnet-a' 'it'\\''s \"prod\"~azu-use-0a010200-gw'"),
              std::string::npos)
        << imports;
    const std::string undo = tq::arm::tf::readFile(f.acct / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT);
    EXPECT_NE(undo.find("terraform state rm 'nimbara_spoke_transit_attachment.vnet-a'\n"), std::string::npos) << undo;

    // The record goes through JSON between the runs.
    Terraform::records().storeRevertInfo(record.toJson());
    const Value stored = Terraform::records().readRevertInfo();
    Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(stored));
    Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", false}});
    EXPECT_EQ(tq::arm::tf::readFile(f.acct / "vnet-a.tf"), original);
    EXPECT_TRUE(tq::CrossCloudBasekit::Common::isBeforeSwitchTraffic((f.acct / "vnet-a.tf").string()));
}

TEST(VnetFile, RevertNeverCutsWhatItCannotAccountFor) {
    AccountFolder f;
    using tq::arm::Terraform;
    const std::string original = tq::arm::tf::readFile(f.acct / "vnet-a.tf");
    tq::log::LogCapture capture("tq");
    const Value cases[] = {
        freshRecord(),                                                                  // no entry for the file
        Value{{"vnetid-tf-size", {{"vnet-a.tf", static_cast<long long>(original.size()) + 10}}}},  // file shorter
    };
    for (const auto& record : cases) {
        Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(record));
        EXPECT_EQ(tq::arm::tf::readFile(f.acct / "vnet-a.tf"), original) << record.dump();
    }
    // Not a size: the record never gets as far as the file.
    EXPECT_THROW(RevertRecord::fromJson(Value{{"vnetid-tf-size", {{"vnet-a.tf", "12"}}}}), tq::arm::res::RevertRecordError);
    EXPECT_EQ(tq::arm::tf::readFile(f.acct / "vnet-a.tf"), original);
    // The file shorter than recorded is not marked and holds no block: nothing to give back.
    EXPECT_EQ(capture.messages().size(), 1u);
    for (const auto& r : capture.records()) EXPECT_EQ(r.level, tq::log::Level::ERROR);
}

TEST(Scripts, RunFromTheAccountFolderWithAnArgvAndReportFailure) {
    // A folder name that a shell line would split or expand.
    AccountFolder f("acct 1 $(touch pwned) 'q'");
    using tq::arm::Terraform;
    tq::log::LogCapture capture("tq");
    Terraform::backend().runImportAssociationScript();  // none yet: passed over
    EXPECT_FALSE(fs::exists(f.acct / "ran"));

    std::ofstream(f.acct / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT) << "set -e\npwd -P > ran\necho \"$#\" >> ran\n";
    Terraform::backend().runImportAssociationScript();
    EXPECT_EQ(tq::arm::tf::readFile(f.acct / "ran"), fs::canonical(f.acct).string() + "\n0\n");
    EXPECT_FALSE(fs::exists(f.root / "pwned"));
    EXPECT_FALSE(fs::exists(f.acct / "pwned"));

    std::ofstream(f.acct / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT) << "exit 3\n";
    Terraform::backend().runUndoImportAssociationScript();
    const auto messages = capture.messages();
    ASSERT_FALSE(messages.empty());
    EXPECT_NE(messages.back().find("ended with status 3"), std::string::npos) << messages.back();
    EXPECT_EQ(capture.records().back().level, tq::log::Level::ERROR);
}

TEST(DryRun, TheAccountFolderStaysByteForByteAsItWas) {
    AccountFolder f;
    using tq::arm::Terraform;
    // A folder as a forward run leaves it, so that a dry revert has something to change too.
    RevertRecord record = RevertRecord::fromJson(freshRecord());
    Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
    Terraform::records().storeFileSize("vnet-a.tf", record);
    Terraform::backend().createImportAttachment(Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "s"}, {"transit_gw_name", "t"}});
    Terraform::backend().flushAccountFiles();
    Terraform::records().storeRevertInfo(record.toJson());
    std::ofstream(f.acct / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT, std::ios::app) << "touch undo-ran\n";
    std::ofstream(f.acct / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT, std::ios::app) << "touch import-ran\n";
    const auto before = f.snapshot();

    tq::RunMode::decide({.dryRun = true});
    EXPECT_TRUE(Terraform::getDryRun());
    // Forward and revert calls, as both runs make them.
    RevertRecord dryRecord = RevertRecord::fromJson(freshRecord());
    Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
    Terraform::records().storeFileSize("vnet-a.tf", dryRecord);
    Terraform::backend().createImportAttachment(Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "s"}, {"transit_gw_name", "t"}});
    Terraform::backend().createDomainAssociation(Value{{"vnet_name", "vnet-a"}, {"attachment_name", "s"}, {"domain", "d"}});
    Terraform::backend().flushAccountFiles();
    Terraform::records().storeRevertInfo(dryRecord.toJson());
    Terraform::backend().runImportAssociationScript();
    Terraform::backend().runUndoImportAssociationScript();
    Terraform::records().revertFile("vnet-a.tf", RevertRecord::fromJson(Terraform::records().readRevertInfo()));
    Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", false}});
    Terraform::records().removeRevertRecord();

    EXPECT_EQ(f.snapshot(), before);
    EXPECT_TRUE(Terraform::records().isRevertInfoExist());
    // A writer put in place after the switch is in dry run as well.
    auto later = std::make_shared<FileWriter>();
    Terraform::setBackend(later);
    EXPECT_TRUE(later->dryRun());
    // The returned record is filled as in a real run.
    EXPECT_TRUE(dryRecord.fileSizes.contains("vnet-a.tf"));
}

// The attachment and domain import records share the association scripts; a run stopped half
// way (or repeated) must be able to go again.
TEST(ImportRecords, AssociationScriptsCanBeRunAgainAfterAPartialRun) {
    AccountFolder f;
    using tq::arm::Terraform;
    Terraform::backend().createImportAttachment(
        Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "azu-use-0a010200-gw"}, {"transit_gw_name", "azu-use-transit-gw"}});
    Terraform::backend().createDomainAssociation(
        Value{{"vnet_name", "vnet-a"}, {"attachment_name", "azu-use-0a010200-gw"}, {"domain", "prod"}});
    Terraform::backend().flushAccountFiles();
    const fs::path bin = f.acct.parent_path() / "bin";
    tqtest::writeFakeTerraform(bin);
    tq::writeFileAtomic(bin / "state", "nimbara_spoke_transit_attachment.vnet-a\n");

    const fs::path imports = f.acct / FileWriter::IMPORT_ASSOCIATIONS_SCRIPT;
    EXPECT_EQ(tqtest::runScript(imports, bin), 0);
    EXPECT_EQ(tqtest::runScript(imports, bin), 0);
    EXPECT_EQ(tqtest::stateAddresses(bin / "state"),
              (std::vector<std::string>{"nimbara_spoke_transit_attachment.vnet-a",
                                        "nimbara_security_domain_association.vnet-a"}));

    const fs::path undo = f.acct / FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT;
    tq::writeFileAtomic(bin / "state", "nimbara_security_domain_association.vnet-a\nother.kept\n");
    EXPECT_EQ(tqtest::runScript(undo, bin), 0);
    EXPECT_EQ(tqtest::runScript(undo, bin), 0);
    EXPECT_EQ(tqtest::stateAddresses(bin / "state"), (std::vector<std::string>{"other.kept"}));
}

namespace {

// A peering pair as the switch-over keeps one: about 1 KB of settings.
Value peeringPair(int i) {
    Value end = Value::object();
    for (int k = 0; k < 12; ++k) end["setting" + std::to_string(k)] = "value-" + std::to_string(i) + "-" + std::string(50, 'x');
    return Value::array({Value{{"localSubscriptionId", "sub"}, {"localRgName", "rg"}, {"localVnetName", "vnet-" + std::to_string(i)},
                               {"localPeeringName", "p"}, {"localPeering", end}, {"remoteSubscriptionId", "sub"},
                               {"remoteRgName", "rg"}, {"remoteVnetName", "hub"}, {"remotePeeringName", "q"},
                               {"remotePeering", end}}});
}

std::string journalOf(const AccountFolder& f) { return tq::arm::tf::readFile(f.acct / "tq-records" / "revert.journal"); }

// A record as written, without the mark its write puts in.
Value withoutWriteMark(Value record) {
    record.erase(tq::record_files::WRITE_MARK_KEY);
    return record;
}

}  // namespace

// A forward run's checkpoints add what changed to the journal beside revert.json, and the
// record is written whole only once the journal is as large as it: the bytes written per VNet
// stay flat as the record grows. A revert reads the record with its journal applied; the end
// of the account leaves revert.json alone, whole.
TEST(RevertRecord, CheckpointsAddOnlyWhatChangedAndTheWholeRecordIsWrittenAsOftenAsItDoubles) {
    AccountFolder f;
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    RevertRecord record = RevertRecord::fresh();
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    const auto before = tq::fileWriteCounts();
    const int vnets = 400;
    for (int i = 0; i < vnets; ++i) {
        const std::string key = "sub:vnet-" + std::to_string(i);
        record.put(tq::arm::res::RevertSection::PeeringPairs, key, peeringPair(i));
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        record.put(tq::arm::res::RevertSection::SubnetTables, "/subnets/" + std::to_string(i), "/routeTables/t");
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);  // nothing new: nothing written
        if (i % 97 == 0) {
            EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson()) << i;
        }
    }
    const size_t bytes = tq::fileWriteCounts().bytes - before.bytes;
    const size_t whole = record.toText().size();
    // Written whole every time, the record would have cost vnets * whole / 2 bytes.
    EXPECT_LT(bytes, 5 * whole) << bytes << " bytes written for a record of " << whole;
    EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson());

    Terraform::records().storeRevertRecord(record, Write::Whole);
    EXPECT_FALSE(fs::exists(f.acct / "tq-records" / "revert.journal"));
    const std::string text = tq::arm::tf::readFile(f.writer->revertInfoPath());
    EXPECT_EQ(withoutWriteMark(Value::parse(text)), record.toJson());
    const std::string own = record.toText();
    EXPECT_TRUE(text.starts_with(own.substr(0, own.rfind('\n', own.size() - 2)))) << "laid out as the record's own text";
}

// The mark of a whole write is a key of the record like the others: revert.json is one JSON
// mapping in the writer's layout, the mark its last key, whichever way the record was stored.
TEST(RevertRecord, TheWriteMarkIsTheRecordsLastKeyLaidOutLikeTheRest) {
    AccountFolder f;
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    const auto expectLaidOut = [&](const std::string& what) {
        SCOPED_TRACE(what);
        const std::string text = tq::arm::tf::readFile(f.writer->revertInfoPath());
        const Value record = Value::parse(text);
        EXPECT_EQ(text, record.dump(2) + "\n");
        std::string last;
        for (const auto& [key, value] : record.items()) last = key;
        EXPECT_EQ(last, tq::record_files::WRITE_MARK_KEY);
        EXPECT_TRUE(record.at(tq::record_files::WRITE_MARK_KEY).at("id").is_string()) << text;
        return record;
    };
    Terraform::records().storeRevertInfo(Value::object());
    expectLaidOut("an empty mapping");
    Terraform::records().storeRevertInfo(freshRecord());
    expectLaidOut("a record as JSON");
    RevertRecord record = RevertRecord::fresh();
    Terraform::records().storeRevertRecord(record, Write::Whole);
    expectLaidOut("a typed record");
    // A whole write that took a journal in says so under the mark.
    record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:vnet-1", peeringPair(1));
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    ASSERT_TRUE(fs::exists(f.acct / "tq-records" / "revert.journal"));
    Terraform::records().storeRevertRecord(record, Write::Whole);
    const Value absorbing = expectLaidOut("a whole write after a journal");
    EXPECT_TRUE(absorbing.at(tq::record_files::WRITE_MARK_KEY).at("absorbs").is_string());
    EXPECT_EQ(withoutWriteMark(absorbing), record.toJson());
}

// The bytes the record's files take per VNet of a forward run, from the first checkpoint to
// the end of the account, do not grow with the estate: also a record too small to have been
// written whole during the run costs per VNet what a large one does.
TEST(RevertRecord, TheBytesWrittenPerVnetStayFlatFromASmallEstateToALargeOne) {
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    const auto bytesPerVnet = [](int vnets) {
        AccountFolder f;
        RevertRecord record = RevertRecord::fresh();
        const auto before = tq::fileWriteCounts();
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        for (int i = 0; i < vnets; ++i) {
            record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:vnet-" + std::to_string(i), peeringPair(i));
            Terraform::records().storeRevertRecord(record, Write::Checkpoint);
            record.put(tq::arm::res::RevertSection::SubnetTables, "/subnets/" + std::to_string(i), "/routeTables/t");
            Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        }
        Terraform::records().storeRevertRecord(record, Write::Whole);
        EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson()) << vnets << " VNets";
        return double(tq::fileWriteCounts().bytes - before.bytes) / vnets;
    };
    const double small = bytesPerVnet(20);
    const double large = bytesPerVnet(400);
    EXPECT_LE(large, 1.3 * small) << large << " bytes per VNet at 400 VNets, " << small << " at 20";
}

// What a crash or an outside hand leaves of the journal: a last line cut short was never
// followed by its change and is left out; a journal is applied to the record it extends, also
// after revert.json was re-indented; one that does not extend revert.json is set aside only when
// revert.json holds every entry it gives (a crash between a whole write and the journal's
// removal leaves that), and otherwise refuses the record, as a damaged line does: it is never
// dropped while it holds what a revert needs.
TEST(RevertRecord, AJournalIsAppliedToItsRecordAndNeverDroppedWhileItHoldsWhatTheRecordLacks) {
    AccountFolder f;
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    RevertRecord record = RevertRecord::fresh();
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    const Value empty = record.toJson();
    const std::string emptyText = tq::arm::tf::readFile(f.writer->revertInfoPath());
    record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:vnet-1", peeringPair(1));
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    const Value one = record.toJson();
    record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:vnet-2", peeringPair(2));
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    const fs::path journal = f.acct / "tq-records" / "revert.journal";
    const std::string full = journalOf(f);
    ASSERT_EQ(std::count(full.begin(), full.end(), '\n'), 3) << full;
    EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson());

    const std::string header = full.substr(0, full.find('\n') + 1), entries = full.substr(header.size());
    const std::string otherHeader = "{\"extends_sha256\":\"" + std::string(64, '0') + "\"}\n";
    std::string otherValue = entries;
    otherValue.replace(otherValue.rfind("value-2-"), 8, "value-9-");
    // A value changed by hand, in the writer's own layout, the mark of the write left in place.
    Value edited = Value::parse(emptyText);
    edited["gw_adv_cidr"]["gw-1app"] = Value::array({"10.99.0.0/16"});
    const std::string handEdited = edited.dump(2) + "\n";
    // revert.json as an earlier release marked it: the mark on one line after the sections.
    const std::string earlierId = "0123456789abcdef0123456789abcdef";
    const std::string emptyBody = withoutWriteMark(Value::parse(emptyText)).dump(2) + "\n";
    const std::string earlierText = emptyBody.substr(0, emptyBody.size() - 3) + ",\n  \"" + tq::record_files::WRITE_MARK_KEY +
                                    "\": {\"id\":\"" + earlierId + "\"}\n}\n";
    struct Case {
        std::string name, recordText, journalText;
        std::optional<Value> reads;  // nothing: the record is refused, naming the journal
        std::string named = "";
    };
    const std::vector<Case> cases = {
        {"the last line cut short", emptyText, full.substr(0, full.size() - 10), one},
        {"even its first line", emptyText, full.substr(0, header.size() - 5), empty},
        {"revert.json re-indented", Value::parse(emptyText).dump(4) + "\n", full, record.toJson()},
        {"a value of revert.json changed by hand, its write mark kept", handEdited, full, std::nullopt,
         "does not extend this revert.json and holds entries it lacks (peerings \"sub:vnet-1\")"},
        {"the same, laid out anew", Value::parse(handEdited).dump(4), full, std::nullopt,
         "does not extend this revert.json and holds entries it lacks (peerings \"sub:vnet-1\")"},
        {"the journal's digest of revert.json's value changed by hand", emptyText,
         std::string(full).replace(full.find("extends_value_sha256\":\"") + 23, 8, "00000000"), std::nullopt,
         "does not extend this revert.json"},
        {"an earlier release's revert.json, re-indented", Value::parse(earlierText).dump(4) + "\n",
         tq::record_files::journalHeader(earlierText, earlierId) + entries, record.toJson()},
        {"revert.json written whole, the journal not yet removed", record.toText(), full, record.toJson()},
        {"a journal of another revert.json, its entries all held", record.toText(), otherHeader + entries, record.toJson()},
        {"a journal of another revert.json beside the one it does not extend", emptyText, otherHeader + entries,
         std::nullopt, "does not extend this revert.json and holds entries it lacks (peerings \"sub:vnet-1\")"},
        {"a journal of another revert.json, an entry held otherwise", record.toText(), otherHeader + otherValue,
         std::nullopt, "holds entries it lacks (peerings \"sub:vnet-2\")"},
        {"a damaged whole line", emptyText, header + "{\"section\":\"peerings\",\"key\":\n" + entries, std::nullopt,
         "line 2 is not valid JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tq::writeFileAtomic(f.writer->revertInfoPath(), c.recordText);
        tq::writeFileAtomic(journal, c.journalText);
        if (c.reads) {
            EXPECT_EQ(Terraform::records().readRevertInfo(), *c.reads);
            continue;
        }
        try {
            (void)Terraform::records().readRevertInfo();
            ADD_FAILURE() << "the record was read";
        } catch (const tq::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("revert journal " + journal.string()), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
        }
        EXPECT_EQ(tq::arm::tf::readFile(journal), c.journalText) << "the journal stays as it was";
    }
    tq::writeFileAtomic(f.writer->revertInfoPath(), emptyText);

    // A revert that is done takes the journal with the record.
    tq::writeFileAtomic(journal, full);
    Terraform::records().removeRevertRecord();
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_FALSE(Terraform::records().isRevertInfoExist());
}

namespace {

// The pairs of `count` peerings under one VNet key, as the list grows with each deletion.
Value peeringPairs(int count) {
    Value out = Value::array();
    for (int i = 0; i < count; ++i) out.push_back(peeringPair(i)[0]);
    return out;
}

}  // namespace

// The journal names the value of the whole write it extends, which the writer makes from the
// digests of the entries it keeps: at every point of a forward run, entries added and changed
// (a peering list that grows) and whole writes between, revert.json re-serialised with its keys
// sorted still takes its journal.
TEST(RevertRecord, ARevertJsonSortedAtAnyPointOfARunStillTakesItsJournal) {
    AccountFolder f;
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    const fs::path recordPath = f.writer->revertInfoPath();
    const fs::path journal = f.acct / "tq-records" / "revert.journal";
    RevertRecord record = RevertRecord::fresh();
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    int journals = 0;
    for (int i = 1; i <= 60; ++i) {
        record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:hub", peeringPairs(i));
        record.put(tq::arm::res::RevertSection::SubnetTables, "/subnets/" + std::to_string(i), "/routeTables/t");
        Terraform::records().storeRevertRecord(record, i % 25 == 0 ? Write::Whole : Write::Checkpoint);
        if (!fs::exists(journal)) continue;
        ++journals;
        const std::string text = tq::arm::tf::readFile(recordPath);
        tq::writeFileAtomic(recordPath, nlohmann::json(Value::parse(text)).dump(2) + "\n");
        try {
            EXPECT_TRUE(tq::sameValue(Terraform::records().readRevertInfo(), record.toJson())) << i;
        } catch (const tq::ValueError& e) {
            ADD_FAILURE() << i << ": " << e.what();
        }
        tq::writeFileAtomic(recordPath, text);
    }
    EXPECT_GE(journals, 30);
    EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson());
}

// Every forward run on an estate writes the same first record: a journal names the whole write
// it extends, so the journal of another run is never applied to this run's revert.json (here it
// holds what this one lacks, and the record is refused).
TEST(RevertRecord, AJournalOfAnotherRunIsNotTakenForThisRunsOwn) {
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    std::string firstOfA, journalOfA;
    {
        AccountFolder a;
        RevertRecord record = RevertRecord::fresh();
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        firstOfA = tq::arm::tf::readFile(a.writer->revertInfoPath());
        record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:vnet-1", peeringPair(1));
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        journalOfA = journalOf(a);
    }
    AccountFolder b;
    RevertRecord record = RevertRecord::fresh();
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    const std::string firstOfB = tq::arm::tf::readFile(b.writer->revertInfoPath());
    ASSERT_EQ(withoutWriteMark(Value::parse(firstOfB)), withoutWriteMark(Value::parse(firstOfA)));
    record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:vnet-2", peeringPair(2));
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson());

    const fs::path journal = b.acct / "tq-records" / "revert.journal";
    tq::writeFileAtomic(journal, journalOfA);
    try {
        (void)Terraform::records().readRevertInfo();
        ADD_FAILURE() << "the journal of another run was applied";
    } catch (const tq::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("revert journal " + journal.string() +
                                             " does not extend this revert.json and holds entries it lacks (peerings \"sub:vnet-1\")"),
                  std::string::npos)
            << e.what();
    }
}

// A checkpoint whose lines no longer fit in the journal writes the record whole; a crash before
// the journal's removal leaves a journal that holds an older value of an entry (a peering list
// that grew since). The whole write names the journal it took in, and a reader sets it aside.
TEST(RevertRecord, TheJournalAWholeWriteTookInIsSetAsideAfterACrashBeforeItsRemoval) {
    AccountFolder f;
    using tq::arm::Terraform;
    using Write = tq::arm::RecordStore::Write;
    const fs::path journal = f.acct / "tq-records" / "revert.journal";
    RevertRecord record = RevertRecord::fresh();
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    std::string takenIn;
    for (int count = 1; count < 100 && takenIn.empty(); ++count) {
        const std::string before = fs::exists(journal) ? journalOf(f) : "";
        record.put(tq::arm::res::RevertSection::PeeringPairs, "sub:hub", peeringPairs(count));
        Terraform::records().storeRevertRecord(record, Write::Checkpoint);
        if (!before.empty() && !fs::exists(journal)) takenIn = before;
    }
    ASSERT_FALSE(takenIn.empty()) << "the journal never filled up";
    tq::writeFileAtomic(journal, takenIn);
    const Value onDisk = Value::parse(tq::arm::tf::readFile(f.writer->revertInfoPath()));
    const std::string lastLine = takenIn.substr(takenIn.rfind('\n', takenIn.size() - 2) + 1);
    ASSERT_NE(Value::parse(lastLine)["entry"], onDisk["peerings"]["sub:hub"]) << "the journal holds the older list";

    EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson());
    // The writer goes on: the journal it finds is not one it extends, and the next store is whole.
    record.put(tq::arm::res::RevertSection::SubnetTables, "/subnets/x", "/routeTables/t");
    Terraform::records().storeRevertRecord(record, Write::Checkpoint);
    EXPECT_EQ(Terraform::records().readRevertInfo(), record.toJson());
}
