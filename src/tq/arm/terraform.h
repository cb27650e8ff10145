#pragma once
// Terraform: class-level access to the writer of the Terraform account folders, which also keeps
// the run's record files (tf::FileWriter; a test may set another). Callers reach it through
// backend() and records(); the current account folder and the dry-run switch live there.
#include <memory>
#include <string>
#include <vector>

#include "tq/arm/RecordStore.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm {

class Pathbooks;
class Subnets;

class TerraformBackend : public RecordStore {
public:
    virtual ~TerraformBackend() = default;

    // Account folder selection (after the base's setupTargetFolder).
    virtual void setDiscoveryTargetFolder() = 0;
    virtual void setSwitchTrafficTargetFolder() = 0;

    // Discovery: once per run.
    virtual void generateModuleFolder(const Value& terraformOutput, const Value& runContext) = 0;
    virtual void generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) = 0;
    // Discovery: per account.
    virtual bool isAllCommonFilesExist(const std::string& accountFolder, bool isMainTfRequired) = 0;
    virtual void initAccountFolder(const Value& accountContext) = 0;
    virtual void generateProviderTf(const Value& accountContext) = 0;
    virtual void generateVersionTf(const Value& versions) = 0;
    virtual void generateTfVars(const Value& vars) = 0;
    virtual void copyYaml(const std::string& tmpPath, const std::string& yamlPath) = 0;
    // Discovery, once the account folder is set: what keeps the writer from reading the folder's
    // Terraform files back ("" when nothing does). Its subnets' moves across releases come from
    // them; a file it cannot read would lose them.
    virtual std::string accountFolderProblem() { return ""; }
    virtual void deleteTfImport() = 0;
    virtual void deleteUndoSubnetsTfImport() = 0;
    // Discovery: per VNet.
    virtual void generateVnetTf(const Value& vnetContext) = 0;
    virtual void generateVnetResourceTf(const Value& vnetContext) = 0;
    virtual void pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) = 0;
    virtual void pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) = 0;
    virtual void subnetsToHcl(const std::string& vnetName, const Subnets& subnets) = 0;
    virtual void subnetsToTfImport(const Value& vnet, const Subnets& subnets) = 0;
    virtual void undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) = 0;
    // A VNet left as it is (switched over): its lines of the import lists as the folder held them
    // when the account started go into the lists written now.
    virtual void keepSubnetImports(const Value& vnet) { (void)vnet; }
    // Whether the account writes the VNet's files anew: all of them, every one put in place (or
    // to be put in place at the account's end). A VNet skipped, withdrawn, or with a file that
    // could not be put in place is not written.
    virtual bool wroteVnetFiles(const std::string& vnetName) const = 0;
    // The VNet the account stopped in: none of its files is put in place, and its lines are
    // taken out of what the account writes.
    virtual void withdrawVnet(const std::string& vnetName) { (void)vnetName; }
    // An account that stops before it wrote any VNet's file: the folder's import lists (and the
    // moved blocks beside them) stay as they are, and what was gathered for them is dropped.
    virtual void leaveImportLists() {}
    // Account end, after its last VNet (discovery, and a forward switch-over): what needs every
    // subnet or association of the folder.
    virtual void finishAccountFolder() {}

    // Switch-over: per account.
    // The status the undo script ended with; 0 also when there is none to run.
    virtual int runUndoImportAssociationScript() = 0;
    virtual void deleteSubnetAssociationTf() = 0;
    virtual void deleteUndoSubnetAssociationTf() = 0;
    // Switch-over: per VNet.
    virtual void updateSwitchTraffic(const Value& args) = 0;
    virtual void createSubnetAssociationTf(const Value& args) = 0;
    virtual void createImportAttachment(const Value& args) = 0;
    virtual void createDomainAssociation(const Value& args) = 0;
    // What keeps the VNet file from being marked switched ("" when nothing does, or when the
    // file is missing, which the VNet's own check reports).
    virtual std::string vnetFileMarkProblem(const std::string& vnetName) {
        (void)vnetName;
        return "";
    }
    // The account folder's VNet files that are marked switched over, by file name, sorted.
    virtual std::vector<std::string> switchedVnetFiles() { return {}; }
    // Switch-over: account end.
    virtual void runImportAssociationScript() = 0;

    // Writes what the writer gathers for the account folder (discovery's import lists, the
    // lines a switch-over stage appends to the folder's files) and flushes the folder: at the
    // end of each such stage, of each VNet and of every account, also one that fails part-way.
    // When a file that closes a discovery account (its moved blocks, import lists or
    // discovery.json) cannot be written, nothing held for the folder is put in place, then or
    // later, no VNet counts as written, and an Error says so.
    virtual void flushAccountFiles() {}
};

class Terraform {
public:
    static void setBackend(std::shared_ptr<TerraformBackend> backend);
    // The current backend; throws std::logic_error when none is set.
    static TerraformBackend& backend();
    // The backend's record files.
    static RecordStore& records() { return backend(); }
    static bool hasBackend();
    static bool getDryRun() { return RunMode::current().dryRun; }
    // Test support: no backend, the run mode back to its default.
    static void resetForTests();

private:
    static inline std::shared_ptr<TerraformBackend> backend_;
};

}  // namespace tq::arm
