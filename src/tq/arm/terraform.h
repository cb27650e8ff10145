#pragma once
// Terraform: class-level writer of the Terraform account folders and keeper of the run's record
// files. The operations forward to a pluggable backend (the file writer in the programs, a
// recording one in tests); the current account folder and the dry-run switch live there.
#include <memory>
#include <string>

#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm {

class Pathbooks;
class Subnets;

class TerraformBackend {
public:
    virtual ~TerraformBackend() = default;

    // Account folder selection (after the base's setupTargetFolder).
    virtual void setDiscoveryTargetFolder() = 0;
    virtual void setSwitchTrafficTargetFolder() = 0;
    virtual void setDryRun() = 0;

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
    virtual void deleteTfImport() = 0;
    virtual void deleteUndoSubnetsTfImport() = 0;
    // The previous run's discovery-info record: a run that fails part-way must not leave it
    // beside the new files.
    virtual void deleteDiscoveryInfo() = 0;
    // Discovery: per VNet.
    virtual void generateVnetTf(const Value& vnetContext) = 0;
    virtual void generateVnetResourceTf(const Value& vnetContext) = 0;
    virtual void pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) = 0;
    virtual void pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) = 0;
    virtual void subnetsToHcl(const std::string& vnetName, const Subnets& subnets) = 0;
    virtual void subnetsToTfImport(const Value& vnet, const Subnets& subnets) = 0;
    virtual void undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) = 0;
    // Discovery: account end.
    virtual void storeDiscoveryInfo(const Value& discoveryInfo) = 0;

    // Switch-over: per account.
    virtual bool isRevertInfoExist() = 0;
    virtual void runUndoImportAssociationScript() = 0;
    virtual void deleteSubnetAssociationTf() = 0;
    virtual Value readRevertInfo() = 0;
    virtual void deleteUndoSubnetAssociationTf() = 0;
    // Switch-over: per VNet.
    virtual void updateSwitchTraffic(const Value& args) = 0;
    virtual void storeFileSize(const std::string& fileName, Value& revertInfo) = 0;
    // The account's discovery-info record, parsed once and shared until it is stored again
    // or another folder is selected.
    virtual std::shared_ptr<const Value> readDiscoveryInfo() = 0;
    virtual void createSubnetAssociationTf(const Value& args) = 0;
    virtual void createImportAttachment(const Value& args) = 0;
    virtual void createDomainAssociation(const Value& args) = 0;
    // False (after an error line) when the file was not given back as it was.
    virtual bool revertFile(const std::string& fileName, const Value& revertInfo) = 0;
    // What keeps the VNet file from being marked switched ("" when nothing does, or when the
    // file is missing, which the VNet's own check reports).
    virtual std::string vnetFileMarkProblem(const std::string& vnetName) {
        (void)vnetName;
        return "";
    }
    // Switch-over: account end.
    virtual void storeRevertInfo(const Value& revertInfo) = 0;
    virtual void runImportAssociationScript() = 0;
    virtual void deleteRevertInfo() = 0;
};

class Terraform {
public:
    static void setBackend(std::shared_ptr<TerraformBackend> backend);
    // The current backend; throws std::logic_error when none is set.
    static TerraformBackend& backend();
    static bool hasBackend();
    static bool getDryRun() { return RunMode::current().dryRun; }

    static void setDiscoveryTargetFolder() { backend().setDiscoveryTargetFolder(); }
    static void setSwitchTrafficTargetFolder() { backend().setSwitchTrafficTargetFolder(); }
    // Hands a dry run to the writer in use (a writer set later is told by setBackend).
    static void setDryRun() { backend().setDryRun(); }

    static void generateModuleFolder(const Value& terraformOutput, const Value& runContext) {
        backend().generateModuleFolder(terraformOutput, runContext);
    }
    static void generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) {
        backend().generateModuleVersionsTf(terraformOutput, runContext);
    }
    static bool isAllCommonFilesExist(const std::string& accountFolder, bool isMainTfRequired) {
        return backend().isAllCommonFilesExist(accountFolder, isMainTfRequired);
    }
    static void initAccountFolder(const Value& accountContext) { backend().initAccountFolder(accountContext); }
    static void generateProviderTf(const Value& accountContext) { backend().generateProviderTf(accountContext); }
    static void generateVersionTf(const Value& versions) { backend().generateVersionTf(versions); }
    static void generateTfVars(const Value& vars) { backend().generateTfVars(vars); }
    static void copyYaml(const std::string& tmpPath, const std::string& yamlPath) { backend().copyYaml(tmpPath, yamlPath); }
    static void deleteTfImport() { backend().deleteTfImport(); }
    static void deleteUndoSubnetsTfImport() { backend().deleteUndoSubnetsTfImport(); }
    static void deleteDiscoveryInfo() { backend().deleteDiscoveryInfo(); }
    static void generateVnetTf(const Value& vnetContext) { backend().generateVnetTf(vnetContext); }
    static void generateVnetResourceTf(const Value& vnetContext) { backend().generateVnetResourceTf(vnetContext); }
    static void pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
        backend().pathbooksToHcl(vnetName, pathbooks);
    }
    static void pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
        backend().pathbooksReplicationToHcl(vnetName, pathbooks);
    }
    static void subnetsToHcl(const std::string& vnetName, const Subnets& subnets) { backend().subnetsToHcl(vnetName, subnets); }
    static void subnetsToTfImport(const Value& vnet, const Subnets& subnets) { backend().subnetsToTfImport(vnet, subnets); }
    static void undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) {
        backend().undoSubnetsToTfImport(vnet, subnets);
    }
    static void storeDiscoveryInfo(const Value& discoveryInfo) { backend().storeDiscoveryInfo(discoveryInfo); }

    static bool isRevertInfoExist() { return backend().isRevertInfoExist(); }
    static void runUndoImportAssociationScript() { backend().runUndoImportAssociationScript(); }
    static void deleteSubnetAssociationTf() { backend().deleteSubnetAssociationTf(); }
    static Value readRevertInfo() { return backend().readRevertInfo(); }
    static void deleteUndoSubnetAssociationTf() { backend().deleteUndoSubnetAssociationTf(); }
    static void updateSwitchTraffic(const Value& args) { backend().updateSwitchTraffic(args); }
    static void storeFileSize(const std::string& fileName, Value& revertInfo) { backend().storeFileSize(fileName, revertInfo); }
    static std::shared_ptr<const Value> readDiscoveryInfo() { return backend().readDiscoveryInfo(); }
    static void createSubnetAssociationTf(const Value& args) { backend().createSubnetAssociationTf(args); }
    static void createImportAttachment(const Value& args) { backend().createImportAttachment(args); }
    static void createDomainAssociation(const Value& args) { backend().createDomainAssociation(args); }
    static bool revertFile(const std::string& fileName, const Value& revertInfo) {
        return backend().revertFile(fileName, revertInfo);
    }
    static std::string vnetFileMarkProblem(const std::string& vnetName) { return backend().vnetFileMarkProblem(vnetName); }
    static void storeRevertInfo(const Value& revertInfo) { backend().storeRevertInfo(revertInfo); }
    static void runImportAssociationScript() { backend().runImportAssociationScript(); }
    static void deleteRevertInfo() { backend().deleteRevertInfo(); }

    // Test support: no backend, the run mode back to its default.
    static void resetForTests();

private:
    static inline std::shared_ptr<TerraformBackend> backend_;
};

}  // namespace tq::arm
