#pragma once
// The Terraform writer that the programs use: writes the module folder and the account folders
// on disk (layout in Rendering.h) and keeps the run records there.
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tq/arm/terraform.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/Rendering.h"
#include "tq/core/Value.h"

namespace tq::arm {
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
    static inline const std::string REVERT_INFO = "revert.json";
    static std::string vnetFileName(const std::string& vnetName);  // "<vnet>.tf"

    const std::filesystem::path& folder() const;
    bool dryRun() const { return dryRun_; }

    void setDiscoveryTargetFolder() override;
    void setSwitchTrafficTargetFolder() override;
    void setDryRun() override { dryRun_ = true; }

    void generateModuleFolder(const Value& terraformOutput, const Value& runContext) override;
    void generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) override;
    bool isAllCommonFilesExist(const std::string& accountFolder, bool isMainTfRequired) override;
    void initAccountFolder(const Value& accountContext) override;
    void generateProviderTf(const Value& accountContext) override;
    void generateVersionTf(const Value& versions) override;
    void generateTfVars(const Value& vars) override;
    void copyYaml(const std::string& tmpPath, const std::string& yamlPath) override;
    void deleteTfImport() override;
    void deleteUndoSubnetsTfImport() override;
    void generateVnetTf(const Value& vnetContext) override;
    void generateVnetResourceTf(const Value& vnetContext) override;
    void pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) override;
    void pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) override;
    void subnetsToHcl(const std::string& vnetName, const Subnets& subnets) override;
    void subnetsToTfImport(const Value& vnet, const Subnets& subnets) override;
    void undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) override;
    void storeDiscoveryInfo(const Value& discoveryInfo) override;

    bool isRevertInfoExist() override;
    void runUndoImportAssociationScript() override;
    void deleteSubnetAssociationTf() override;
    Value readRevertInfo() override;
    void deleteUndoSubnetAssociationTf() override;
    void updateSwitchTraffic(const Value& args) override;
    void storeFileSize(const std::string& fileName, Value& revertInfo) override;
    Value readDiscoveryInfo() override;
    void createSubnetAssociationTf(const Value& args) override;
    void createImportAttachment(const Value& args) override;
    void createDomainAssociation(const Value& args) override;
    void revertFile(const std::string& fileName, const Value& revertInfo) override;
    void storeRevertInfo(const Value& revertInfo) override;
    void runImportAssociationScript() override;
    void deleteRevertInfo() override;

private:
    std::filesystem::path file(const std::string& name) const;
    void writeRouteTables(const std::string& vnetName, const Pathbooks& pathbooks, bool replicate);
    // False (and reported) when a name is already the copy of another route table.
    bool claimCopyNames(const std::string& vnetName, const std::string& source, const std::vector<std::string>& names);
    // The subnets that get a resource and import lines (own gateway subnets and label
    // collisions left out; a collision is reported once).
    std::vector<std::shared_ptr<Subnet>> managedSubnets(const std::string& vnetName, const Subnets& subnets);

    static inline std::string prepared_;
    ProviderFlags flags_;  // of the run, from generateModuleFolder
    std::filesystem::path folder_;
    bool dryRun_ = false;
    // Names handed out in the current account folder during this run.
    LabelRegistry subnetLabels_;
    LabelRegistry copyNames_;
    std::set<std::string> reported_;
};

}  // namespace tq::arm::tf
