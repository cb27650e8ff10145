#pragma once
// A Terraform backend for tests: records every call (name and arguments) and answers the
// reading calls from fields the test sets. Stored records are handed back by the matching read,
// as the file writer does.
#include <string>
#include <vector>

#include "tq/arm/terraform.h"

namespace tq::arm {

class RecordingTerraform : public TerraformBackend {
public:
    struct Call {
        std::string name;
        Value args;  // list of the arguments; Pathbooks/Subnets appear as their address
        const Pathbooks* pathbooks = nullptr;
        const Subnets* subnets = nullptr;
    };

    std::vector<Call> calls;
    bool dryRun = false;
    std::string targetFolder;  // "discovery" or "switch_traffic" once selected
    bool allCommonFilesExist = true;
    bool revertInfoExist = false;
    Value revertInfo = Value::object();
    Value discoveryInfo = Value::object();

    // The names of the calls, in order.
    std::vector<std::string> names() const;
    // The calls of one name.
    std::vector<Call> callsOf(const std::string& name) const;

    void setDiscoveryTargetFolder() override;
    void setSwitchTrafficTargetFolder() override;
    void setDryRun() override;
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
    void runUndoImportAssociationScript() override;
    void deleteSubnetAssociationTf() override;
    void deleteUndoSubnetAssociationTf() override;
    void updateSwitchTraffic(const Value& args) override;
    void createSubnetAssociationTf(const Value& args) override;
    void createImportAttachment(const Value& args) override;
    void createDomainAssociation(const Value& args) override;
    void runImportAssociationScript() override;

    // RecordStore
    void storeDiscoveryInfo(const Value& info) override;
    std::shared_ptr<const Value> readDiscoveryInfo() override;
    void deleteDiscoveryInfo() override;
    bool isRevertInfoExist() override;
    Value readRevertInfo() override;
    void storeRevertInfo(const Value& info) override;
    void deleteRevertInfo() override;
    void storeFileSize(const std::string& fileName, res::RevertRecord& revertInfo) override;
    bool revertFile(const std::string& fileName, const res::RevertRecord& revertInfo) override;

private:
    void record(std::string name, Value args = Value::array(), const Pathbooks* p = nullptr, const Subnets* s = nullptr);
};

}  // namespace tq::arm
