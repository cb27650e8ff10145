#pragma once
// The Terraform writer that the programs use: writes the module folder and the account folders
// on disk (layout in Rendering.h) and keeps the run records there.
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tq/arm/terraform.h"
#include "tq/arm/terraform/AddressMoves.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/Rendering.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::hcl {
class Attributes;
}

namespace tq::arm {
class Pathbook;
class Subnet;
}

namespace tq::arm::tf {

class FileWriter : public TerraformBackend {
public:
    // The account folder that Common::setupTargetFolder prepared; the next
    // set...TargetFolder() makes it the folder of the later calls.
    static void setPreparedFolder(const std::string& folder) { prepared_ = folder; }
    static const std::string& preparedFolder() { return prepared_; }

    // File names inside the account folder.
    static inline const std::string IMPORT_SCRIPT = "terraform-import-subnets.sh";
    static inline const std::string UNDO_IMPORT_SCRIPT = "terraform-undo-import-subnets.sh";
    static inline const std::string DISCOVERY_INFO = "discovery.json";
    // The revert record's files are record_files' (tq/record_files.h).
    // The revert record at `recordPath` with the journal beside it applied, as a revert reads it.
    static Value readRevertFiles(const std::filesystem::path& recordPath);
    // Subnet route-table associations of a forward switch-over (AssociationFiles.cpp).
    static inline const std::string ASSOCIATIONS_TF = "subnet-route-table-associations.tf";
    static inline const std::string IMPORT_ASSOCIATIONS_SCRIPT = "terraform-import-associations.sh";
    static inline const std::string UNDO_IMPORT_ASSOCIATIONS_SCRIPT = "terraform-undo-import-associations.sh";
    // The moved blocks from the subnet addresses that earlier releases wrote (AddressMoves.h).
    static inline const std::string SUBNET_MOVES_TF = "subnet-moves.tf";
    static std::string vnetFileName(const std::string& vnetName);  // "<vnet>.tf"
    // The names an account folder holds besides its VNets' files: the common files, the
    // records and the switch-over's files. No VNet file may take one of them.
    static const std::vector<std::string>& accountFileNames();
    // The files of one VNet, the VNet file first.
    static std::vector<std::string> vnetFileNames(const std::string& vnetName);

    // Azure's limits for a route table; a copy past one of them is not written.
    static constexpr size_t MAX_ROUTE_TABLE_NAME = 80;
    static constexpr size_t MAX_TAGS = 50;
    static constexpr size_t MAX_ROUTES = 400;

    const std::filesystem::path& folder() const;
    // The run mode's dry-run switch: the writer keeps no copy of it.
    bool dryRun() const { return RunMode::current().dryRun; }

    void setDiscoveryTargetFolder() override;
    void setSwitchTrafficTargetFolder() override;

    void generateModuleFolder(const Value& terraformOutput, const Value& runContext) override;
    void generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) override;
    bool isAllCommonFilesExist(const std::string& accountFolder, bool isMainTfRequired) override;
    void initAccountFolder(const Value& accountContext) override;
    void generateProviderTf(const Value& accountContext) override;
    void generateVersionTf(const Value& versions) override;
    void generateTfVars(const Value& vars) override;
    void copyYaml(const std::string& tmpPath, const std::string& yamlPath) override;
    std::string accountFolderProblem() override;
    void deleteTfImport() override;
    void deleteUndoSubnetsTfImport() override;
    void generateVnetTf(const Value& vnetContext) override;
    void generateVnetResourceTf(const Value& vnetContext) override;
    void pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) override;
    void pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) override;
    void subnetsToHcl(const std::string& vnetName, const Subnets& subnets) override;
    void subnetsToTfImport(const Value& vnet, const Subnets& subnets) override;
    void undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) override;
    void keepSubnetImports(const Value& vnet) override;
    bool wroteVnetFiles(const std::string& vnetName) const override { return vnetsWritten_.count(vnetName) != 0; }
    void withdrawVnet(const std::string& vnetName) override;
    void leaveImportLists() override;
    void finishAccountFolder() override;

    int runUndoImportAssociationScript() override;
    void deleteSubnetAssociationTf() override;
    void deleteUndoSubnetAssociationTf() override;
    void updateSwitchTraffic(const Value& args) override;
    void createSubnetAssociationTf(const Value& args) override;
    void createImportAttachment(const Value& args) override;
    void createDomainAssociation(const Value& args) override;
    std::string vnetFileMarkProblem(const std::string& vnetName) override;
    std::vector<std::string> switchedVnetFiles() override;
    void runImportAssociationScript() override;
    void flushAccountFiles() override;

    // RecordStore
    void storeDiscoveryInfo(const Value& discoveryInfo) override;
    void holdDiscoveryInfo(const Value& discoveryInfo) override;
    std::shared_ptr<const Value> readDiscoveryInfo() override;
    void dropParsedDiscoveryInfo() override;
    bool isRevertInfoExist() override;
    std::optional<std::string> revertInfoFound() override;
    Value readRevertInfo() override;
    void storeRevertInfo(const Value& revertInfo) override;
    void storeRevertRecord(const res::RevertRecord& revertInfo, Write how) override;
    void removeRevertRecord() override;
    void storeFileSize(const std::string& fileName, res::RevertRecord& revertInfo) override;
    bool revertFile(const std::string& fileName, const res::RevertRecord& revertInfo) override;

    // The one gate of a dry run: every file written, appended to or removed in the account
    // folder, and every script run there, goes through these. In a dry run they change nothing
    // (a debug line says what was left out). `what` names the change for that line.
    bool mayChange(const std::string& what) const;
    void writeAccountFile(const std::filesystem::path& path, const std::string& text) const;
    // Gathers text to append to a file of the account folder; flushAccountFiles appends it in
    // one write per file. A script gets its heading first when it is new.
    void appendAccountFile(const std::filesystem::path& path, const std::string& text);
    void appendAccountScript(const std::filesystem::path& path, const std::string& lines);
    // The file is there, or text was gathered for it.
    bool isStarted(const std::filesystem::path& path) const;
    // Removes a file, and what was gathered for it.
    void removeAccountFile(const std::filesystem::path& path);
    // Runs a script of the account folder (bash, the script's path as its only argument, the
    // account folder as working directory; no shell line is built). A missing script is passed
    // over; a failing one is an error line. Returns the exit status (0 when nothing ran).
    int runAccountScript(const std::string& name);

    // The account's record folder (Globals' relative record path inside the account folder)
    // and the revert record's path in it.
    std::filesystem::path recordFolder() const;
    std::filesystem::path revertInfoPath() const;
    std::filesystem::path revertJournalPath() const;

private:
    // Writes the record's text crash-safe, marked as a write of its own, unless revert.json
    // already holds it. `body` is the record's text; markedText(mark) the same record with the
    // write mark as its last key, and markedDigest(mark) record_files::valueDigest of that.
    void storeRevertText(std::string body, const std::function<std::string(const Value& mark)>& markedText,
                         const std::function<std::string(const Value& mark)>& markedDigest);
    void dropRevertJournal();
    bool journalExtendsRecord() const;
    // A VNet file edited since the forward run given back through the HCL reader: its mark set
    // to false and the blocks the record says were appended taken out; false (after an error
    // line that says what to put back) when that cannot be done plainly.
    bool restoreEditedVnetFile(const std::filesystem::path& p, const std::string& text, const res::FileDigest* digest);
    std::filesystem::path file(const std::string& name) const;
    // Adds text about to be appended to a VNet file to what the published revert record says
    // was appended after its kept part, and persists the record before the append.
    void recordAppendedText(const std::string& fileName, const std::string& text) const;
    // Appends a resource block of `type` for the VNet to its file, with the block's import line
    // (`address` from `importId`) and its undo line.
    void appendImportedResource(const std::string& vnet, const std::string& type, const hcl::Attributes& attributes,
                                const std::string& address, const std::string& importId);
    // Removes an association file through the gate, saying so in a dry run.
    void removeAssociationFile(const std::filesystem::path& path);
    // Discovery's import and undo-import list of the account, whole (`script` is one of the
    // two members below), started from the file on disk or from its heading.
    std::string& importList(std::optional<std::string>& script, const std::string& name, const char* head);
    void writeImportLists();
    // Writes the gathered appends: undo lines first, so that no address can be imported
    // without its undo line, then the Terraform files (a VNet file's text recorded in the
    // revert record first), then the import lines.
    void writeGatheredAppends();
    void forgetAccountFolder();
    // Takes `rname` for the subnet's association, or another label when a different subnet
    // holds it; false (after an error line) when neither is free.
    bool claimAssociationLabel(const std::string& vnetName, const std::string& subnetId, std::string& rname);
    void writeRouteTables(const std::string& vnetName, const Pathbooks& pathbooks, bool replicate);
    // False (and reported) when a name is already the copy of another route table or a main
    // table in the VNet's resource group (letter case aside, as Azure compares names).
    bool claimCopyNames(const std::string& vnetName, const std::string& owner, const std::vector<std::string>& names);
    // The same for the VNet's two main tables, "<prefix>-main-1" and "<prefix>-main-2".
    bool claimMainTables(const std::string& vnetName, const std::string& prefix);
    // A route table's key in copyNames_: the VNet's resource group and the name, in lower case.
    std::string tableNameKey(const std::string& vnetName, const std::string& tableName) const;
    // False (and reported, each breach) when a copy is past one of Azure's limits.
    bool withinLimits(const std::string& owner, const Pathbook& pathbook, const std::vector<std::string>& names) const;
    // The subnets that get a resource and import lines (own gateway subnets and label
    // collisions left out; a collision is reported once).
    std::vector<std::shared_ptr<Subnet>> managedSubnets(const std::string& vnetName, const Subnets& subnets);

    static inline std::string prepared_;
    ProviderFlags flags_;  // of the run, from generateModuleFolder
    std::filesystem::path folder_;
    // Names handed out in the current account folder during this run.
    LabelRegistry subnetLabels_;
    // Route-table names the folder's Terraform creates (copies and main tables), with what holds each.
    LabelRegistry copyNames_;
    // Subnet route-table association labels of the account's association file (by subnet id).
    LabelRegistry associationLabels_;
    std::set<std::string> reported_;
    // The subnets this run declared, by VNet name; with the other files of
    // the folder they tell which earlier addresses move where (AddressMoves.h). The import
    // script's first step and the imports it may need are made from them whenever the script
    // is written. `undoAddresses_` holds the addresses the undo script already takes out of the
    // state.
    std::vector<std::pair<std::string, std::vector<FolderSubnet>>> declaredSubnets_;
    std::string earlierLines_, earlierImports_;
    std::set<std::string> undoAddresses_;
    // The moved blocks and the import script's first step wait to be made again: a VNet's
    // import lines were gathered, or a discovery account ended.
    bool subnetMovesPending_ = false;
    // The account folder's Terraform files as the account found them, read once at its start
    // (the files this run writes stay staged until its end): what each declares, the moved
    // blocks of subnet-moves.tf, and the first file that could not be read back.
    struct FolderReading {
        std::vector<std::pair<std::string, FolderFile>> files;  // by file name, in name order
        std::map<std::string, std::pair<std::string, std::string>> subnetLabels;  // label -> (owner, file)
        std::vector<MovedBlock> moves;
        std::string problem, problemFile;
    };
    std::optional<FolderReading> folderReading_;
    bool folderReadingFresh_ = false;  // read by accountFolderProblem for the account starting
    const FolderReading& folderReading();
    // A subnet of this run whose label a file of the folder that this run has not written (yet)
    // declares for another subnet: an earlier release's file. Settled at the account's end: the
    // label is free when that file was written anew, else the subnet is refused.
    struct HeldSubnet {
        std::string vnet, block;
        FolderSubnet subnet;
        std::string holder, holderFile;
    };
    std::vector<HeldSubnet> heldSubnets_;
    std::map<std::string, std::string> heldVnetText_;  // subnets file text of a VNet holding one
    bool isHeld(const std::string& vnet, const std::string& label) const;
    void settleHeldSubnets();
    // The files this run wrote for its VNets.
    std::set<std::string> filesWrittenThisRun() const;
    // Every subnet the folder declares: this run's, then those of its other files; and every
    // address it declares (resources, data sources, module calls).
    std::vector<FolderSubnet> folderSubnets();
    std::set<std::string> declaredAddresses();
    // The import list as written: the first step after its heading, the imports it may need
    // at its end.
    std::string importScriptText() const;
    // The same for the subnet route-table associations of a forward switch-over.
    std::vector<EarlierAddress> earlierAssociations_;
    std::map<std::string, int> earlierAssociationOwners_;
    std::set<std::string> associationUndo_;
    // The associations' moved blocks and waiting import lines (AssociationFiles.cpp).
    void finishAssociations();
    // The subnets' moved blocks and the import script's first step, from the whole folder.
    void finishSubnetMoves();
    // discovery.json of the current folder as last read or stored.
    std::shared_ptr<const Value> discoveryInfo_;
    // discovery.json's text, written with the account's next files (holdDiscoveryInfo).
    std::optional<std::string> heldDiscoveryInfo_;
    // VNets of which the account wrote a file (taken back when not all of them get in place).
    std::set<std::string> vnetsWritten_;
    // The lines this account added to the lists for each VNet it wrote, and the undo addresses
    // they took (WithdrawnVnets.cpp).
    struct VnetLines {
        std::vector<std::string> imports, undo;
        std::vector<std::string> undoAddresses;
    };
    std::map<std::string, VnetLines> vnetLines_;
    // Adds a VNet's own lines to the import list or (`undo`) the undo list, noted as the VNet's
    // with the undo addresses they took.
    void addVnetLines(const std::string& vnet, bool undo, const std::string& lines,
                      std::vector<std::string> undoAddresses = {});
    // A VNet whose files do not all get in place: nothing more of it is written, and what the
    // account gathered for it (its lines, its subnets for the moved blocks) is taken out.
    void takeBackVnet(const std::string& vnet);
    // After a batch that could not be put in place whole: the VNets with a file left as it was
    // are taken back, and the import lists written again if they were left too.
    void takeBackFilesNotPlaced();
    // The files that close a discovery account, beside the VNets' files in the batch: the moved
    // blocks, the import lists and discovery.json when held. One that cannot be written leaves
    // the account's files.
    void writeClosingFiles();
    // A file that closes the account cannot be written (`what`): nothing the batch holds is put
    // in place, no VNet counts as written, the lists and discovery.json stay as the folder has
    // them, and an Error says so.
    [[noreturn]] void leaveAccountFiles(const std::string& what);
    // Puts the batch in place; the VNets with a file left as it was are taken back.
    void flushWritten();
    // VNets whose file generateVnetTf refused: their other files are not written either.
    std::set<std::string> refusedVnets_;
    // Resource group of each VNet written (from generateVnetTf): the copies are made there.
    std::map<std::string, std::string> vnetResourceGroups_;
    // The account folder's files written this account; their folders are flushed once.
    FolderFlush written_;
    // Discovery's import lists of the account, written whole at its end (nullopt: none yet).
    std::optional<std::string> importList_, undoImportList_;
    // A discovery account started: the lists begin anew, and the folder's lists stay in place
    // until the account's batch replaces them (or its end removes those it has no lines for).
    bool freshImportLists_ = false;
    // The import list as the folder held it when the account started, for keepSubnetImports:
    // its text until a VNet is kept, then its subnet import lines by lower-case VNet id.
    std::string earlierImportList_;
    std::optional<std::unordered_map<std::string, std::string>> earlierImportsByVnet_;
    // Addresses that kept lines import: the imports made at the script's end leave them out.
    std::set<std::string> keptImportAddresses_;
    bool importListsWritten_ = true;
    // The address an import line imports at ("" for another line).
    static std::string importedAddress(std::string_view line);
    // At a discovery account's end: the folder's import lists that no line of this run replaced.
    void removeUnreplacedImportLists();
    // Text gathered for appends, by file, in the order first gathered.
    std::vector<std::pair<std::filesystem::path, std::string>> appends_;
    // The revert record as last stored (its path, its text on disk, the record's text without
    // the write mark): a store of the same record is left out.
    std::filesystem::path storedRevertPath_;
    std::string storedRevertText_, storedRevertBody_;
    // The digest of the value of that text, which the journal that extends it names.
    std::string storedValueDigest_;
    // The id of the last whole write, once its journal is gone: the journal a checkpoint
    // starts extends it, and the next whole write takes that journal in.
    std::string storedWriteId_;
    // The journal that extends that text: the record it is for (0: none, the next store is
    // whole) and its size (0: none yet).
    std::uint64_t journalRecord_ = 0;
    size_t journalBytes_ = 0;
    bool isRefusedVnet(const std::string& vnetName) const { return refusedVnets_.count(vnetName) != 0; }
};

}  // namespace tq::arm::tf
