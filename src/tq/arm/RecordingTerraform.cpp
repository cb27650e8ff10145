/*
 * Records every call made to it in calls instead of writing Terraform files or records. Each entry
 * keeps the method's name, its arguments as a JSON array and, for pathbook and subnet calls, a
 * pointer to the object passed. The store methods feed the reads: storeDiscoveryInfo sets what
 * readDiscoveryInfo returns, and storeRevertInfo sets what readRevertInfo and isRevertInfoExist
 * return. deleteRevertInfo clears both revert fields. names and callsOf let a check inspect the
 * order and arguments of the calls.
 */
#include "tq/arm/RecordingTerraform.h"

#include <cstdint>

namespace tq::arm {

namespace {
// Pathbooks and Subnets go into the argument list as their address, an integer, not as their
// contents, so a check can tell whether the same object was passed.
Value address(const void* p) { return Value(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(p))); }
}  // namespace

// Appends in call order; nothing in this code removes entries from calls.
void RecordingTerraform::record(std::string name, Value args, const Pathbooks* p, const Subnets* s) {
    calls.push_back(Call{std::move(name), std::move(args), p, s});
}

// Only the names, in call order, with repeats kept: two setDryRun calls give ["setDryRun",
// "setDryRun"].
std::vector<std::string> RecordingTerraform::names() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.name);
    return out;
}

// Copies of every Call with that name, in call order; a name never called gives an empty vector.
std::vector<RecordingTerraform::Call> RecordingTerraform::callsOf(const std::string& name) const {
    std::vector<Call> out;
    for (const auto& c : calls)
        if (c.name == name) out.push_back(c);
    return out;
}

// The folder is kept as a plain marker ("discovery" or "switch_traffic") that a check can read,
// and the call is recorded as well.
void RecordingTerraform::setDiscoveryTargetFolder() {
    targetFolder = "discovery";
    record("setDiscoveryTargetFolder");
}
void RecordingTerraform::setSwitchTrafficTargetFolder() {
    targetFolder = "switch_traffic";
    record("setSwitchTrafficTargetFolder");
}
void RecordingTerraform::setDryRun() {
    dryRun = true;
    record("setDryRun");
}
void RecordingTerraform::generateModuleFolder(const Value& terraformOutput, const Value& runContext) {
    record("generateModuleFolder", Value::array({terraformOutput, runContext}));
}
void RecordingTerraform::generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) {
    record("generateModuleVersionsTf", Value::array({terraformOutput, runContext}));
}
// Returns the preset allCommonFilesExist whatever the folder or flag, so the caller's branch is
// chosen from outside.
bool RecordingTerraform::isAllCommonFilesExist(const std::string& accountFolder, bool isMainTfRequired) {
    record("isAllCommonFilesExist", Value::array({accountFolder, isMainTfRequired}));
    return allCommonFilesExist;
}
void RecordingTerraform::initAccountFolder(const Value& accountContext) {
    record("initAccountFolder", Value::array({accountContext}));
}
void RecordingTerraform::generateProviderTf(const Value& accountContext) {
    record("generateProviderTf", Value::array({accountContext}));
}
void RecordingTerraform::generateVersionTf(const Value& versions) { record("generateVersionTf", Value::array({versions})); }
void RecordingTerraform::generateTfVars(const Value& vars) { record("generateTfVars", Value::array({vars})); }
void RecordingTerraform::copyYaml(const std::string& tmpPath, const std::string& yamlPath) {
    record("copyYaml", Value::array({tmpPath, yamlPath}));
}
void RecordingTerraform::deleteTfImport() { record("deleteTfImport"); }
void RecordingTerraform::deleteUndoSubnetsTfImport() { record("deleteUndoSubnetsTfImport"); }
void RecordingTerraform::deleteDiscoveryInfo() { record("deleteDiscoveryInfo"); }
void RecordingTerraform::generateVnetTf(const Value& vnetContext) { record("generateVnetTf", Value::array({vnetContext})); }
void RecordingTerraform::generateVnetResourceTf(const Value& vnetContext) {
    record("generateVnetResourceTf", Value::array({vnetContext}));
}
void RecordingTerraform::pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
    // The pointer goes into the Call's pathbook slot; the subnet calls below pass nullptr there
    // and use the subnet slot instead.
    record("pathbooksToHcl", Value::array({vnetName, address(&pathbooks)}), &pathbooks);
}
void RecordingTerraform::pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
    record("pathbooksReplicationToHcl", Value::array({vnetName, address(&pathbooks)}), &pathbooks);
}
void RecordingTerraform::subnetsToHcl(const std::string& vnetName, const Subnets& subnets) {
    record("subnetsToHcl", Value::array({vnetName, address(&subnets)}), nullptr, &subnets);
}
void RecordingTerraform::subnetsToTfImport(const Value& vnet, const Subnets& subnets) {
    record("subnetsToTfImport", Value::array({vnet, address(&subnets)}), nullptr, &subnets);
}
void RecordingTerraform::undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) {
    record("undoSubnetsToTfImport", Value::array({vnet, address(&subnets)}), nullptr, &subnets);
}
void RecordingTerraform::storeDiscoveryInfo(const Value& info) {
    record("storeDiscoveryInfo", Value::array({info}));
    // Kept so the next readDiscoveryInfo returns exactly this value.
    discoveryInfo = info;
}
bool RecordingTerraform::isRevertInfoExist() {
    record("isRevertInfoExist");
    // Returns the flag that storeRevertInfo sets and deleteRevertInfo clears, or its preset value
    // before either runs.
    return revertInfoExist;
}
void RecordingTerraform::runUndoImportAssociationScript() { record("runUndoImportAssociationScript"); }
void RecordingTerraform::deleteSubnetAssociationTf() { record("deleteSubnetAssociationTf"); }
Value RecordingTerraform::readRevertInfo() {
    record("readRevertInfo");
    // The last stored revert info, or the preset value if none was stored.
    return revertInfo;
}
void RecordingTerraform::deleteUndoSubnetAssociationTf() { record("deleteUndoSubnetAssociationTf"); }
void RecordingTerraform::updateSwitchTraffic(const Value& args) { record("updateSwitchTraffic", Value::array({args})); }
void RecordingTerraform::storeFileSize(const std::string& fileName, res::RevertRecord& info) {
    // Records the record's JSON as it is at the call; no size is put into the record.
    record("storeFileSize", Value::array({fileName, info.toJson()}));
}
std::shared_ptr<const Value> RecordingTerraform::readDiscoveryInfo() {
    record("readDiscoveryInfo");
    // A new shared copy on each call, so a pointer from an earlier read does not change when info
    // is stored later.
    return std::make_shared<const Value>(discoveryInfo);
}
void RecordingTerraform::createSubnetAssociationTf(const Value& args) {
    record("createSubnetAssociationTf", Value::array({args}));
}
void RecordingTerraform::createImportAttachment(const Value& args) { record("createImportAttachment", Value::array({args})); }
void RecordingTerraform::createDomainAssociation(const Value& args) { record("createDomainAssociation", Value::array({args})); }
bool RecordingTerraform::revertFile(const std::string& fileName, const res::RevertRecord& info) {
    record("revertFile", Value::array({fileName, info.toJson()}));
    // Always reports the file as given back, so the revert paths that handle failure are never
    // taken here.
    return true;
}
void RecordingTerraform::storeRevertInfo(const Value& info) {
    record("storeRevertInfo", Value::array({info}));
    revertInfo = info;
    // Storing also marks the record as existing, so isRevertInfoExist follows the stores.
    revertInfoExist = true;
}
void RecordingTerraform::runImportAssociationScript() { record("runImportAssociationScript"); }
void RecordingTerraform::deleteRevertInfo() {
    record("deleteRevertInfo");
    // Resets to an empty mapping, not null, so later reads still get an object, and marks the
    // record absent.
    revertInfo = Value::object();
    revertInfoExist = false;
}

}  // namespace tq::arm
