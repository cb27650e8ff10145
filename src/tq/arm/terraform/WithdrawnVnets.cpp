// A VNet whose files do not all get in place (the run stopped in it, or a file of it could not be
// renamed into place): its earlier files go with its earlier lines and discovery.json entries, so
// what the account gathered for it is taken out again, and the discovery program keeps the
// earlier ones (KeptImports.cpp).
#include <unordered_map>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/core/Errors.h"

namespace tq::arm::tf {

namespace {

// Takes a piece of text out of a list. A VNet's lines name its subnets' ids, which no other
// piece of the list holds.
void cutOut(std::optional<std::string>& list, const std::string& piece) {
    if (!list) return;
    const size_t at = list->find(piece);
    if (at != std::string::npos) list->erase(at, piece.size());
}

}  // namespace

void FileWriter::addVnetLines(const std::string& vnet, bool undo, const std::string& lines, std::vector<std::string> undoAddresses) {
    if (undo) {
        importList(undoImportList_, UNDO_IMPORT_SCRIPT, script::kUndoHead) += lines;
    } else {
        importList(importList_, IMPORT_SCRIPT, script::kImportHead) += lines;
    }
    if (lines.empty()) return;
    VnetLines& noted = vnetLines_[vnet];
    (undo ? noted.undo : noted.imports).push_back(lines);
    noted.undoAddresses.insert(noted.undoAddresses.end(), undoAddresses.begin(), undoAddresses.end());
}

void FileWriter::withdrawVnet(const std::string& vnet) {
    for (const auto& name : vnetFileNames(vnet)) written_.withdraw(file(name));
    takeBackVnet(vnet);
}

void FileWriter::takeBackVnet(const std::string& vnet) {
    vnetsWritten_.erase(vnet);
    // Its files as the folder holds them declare its subnets for the moved blocks.
    std::erase_if(declaredSubnets_, [&](const auto& d) { return d.first == vnet; });
    std::erase_if(heldSubnets_, [&](const HeldSubnet& h) { return h.vnet == vnet; });
    heldVnetText_.erase(vnet);
    subnetMovesPending_ = true;
    auto noted = vnetLines_.extract(vnet);
    if (noted.empty()) return;
    for (const auto& piece : noted.mapped().imports) cutOut(importList_, piece);
    for (const auto& piece : noted.mapped().undo) cutOut(undoImportList_, piece);
    // Free again for the earlier undo lines kept for the VNet.
    for (const auto& address : noted.mapped().undoAddresses) undoAddresses_.erase(address);
    importListsWritten_ = false;
}

void FileWriter::leaveAccountFiles(const std::string& what) {
    // Put in place later (at the latest when the writer goes), the VNets' files would meet the
    // lists and the record that describe the earlier ones.
    written_.drop();
    vnetsWritten_.clear();
    vnetLines_.clear();
    declaredSubnets_.clear();
    heldSubnets_.clear();
    heldVnetText_.clear();
    appends_.clear();
    heldDiscoveryInfo_.reset();
    leaveImportLists();
    throw Error(what + " -- the files of " + folder().string() +
                " are left as they were: no VNet's files, import lists or discovery.json were replaced");
}

void FileWriter::takeBackFilesNotPlaced() {
    const std::vector<std::string>& left = written_.notPlaced();
    if (left.empty()) return;
    std::unordered_map<std::string, std::string> owners;  // file -> its VNet
    for (const auto& vnet : vnetsWritten_)
        for (const auto& name : vnetFileNames(vnet)) owners.emplace(file(name).native(), vnet);
    std::set<std::string> back;
    for (const auto& target : left) {
        if (target == file(IMPORT_SCRIPT).native() || target == file(UNDO_IMPORT_SCRIPT).native()) importListsWritten_ = false;
        if (const auto owner = owners.find(target); owner != owners.end()) back.insert(owner->second);
    }
    for (const auto& vnet : back) takeBackVnet(vnet);
}

}  // namespace tq::arm::tf
