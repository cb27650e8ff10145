// The account folder's Terraform files read back at an account's start, and what discovery
// settles from them at its end: the subnets' moved blocks and the import script's first step
// (AddressMoves.h), and the subnets whose label a file it did not write holds.
#include <algorithm>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/core/HclReader.h"
#include "tq/core/TerraformFolder.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

constexpr const char* kMovesHead =
    "# Subnet addresses that earlier releases wrote: Terraform moves what its state holds at such an\n"
    "# address to the subnet's address now. Where the state holds nothing there, a block changes nothing.\n\n";

// The folder's subscription, from its terraform.tfvars ("" when unknown).
std::string folderSubscription(const fs::path& tfvars) {
    if (!fs::is_regular_file(tfvars)) return "";
    try {
        for (const auto& a : hcl::parse(tffolder::withoutByteOrderMark(readFile(tfvars))).attributes) {
            if (a.name != "subscription_id") continue;
            const auto id = hcl::literalString(a.value);
            return id && id->find_first_of("/\\") == std::string::npos ? *id : std::string();
        }
    } catch (const hcl::SyntaxError&) {
    }
    return "";
}

// Cuts one block out of a subnets file's text, with the blank line that parts it from the next.
void cutBlock(std::string& text, const std::string& block) {
    const size_t at = text.find(block);
    if (at == std::string::npos) return;
    if (at > 0 && text[at - 1] == '\n' && at >= 2 && text[at - 2] == '\n') {
        text.erase(at - 1, block.size() + 1);
    } else if (text.compare(at + block.size(), 1, "\n") == 0) {
        text.erase(at, block.size() + 1);
    } else {
        text.erase(at, block.size());
    }
}

}  // namespace

const FileWriter::FolderReading& FileWriter::folderReading() {
    if (folderReading_) return *folderReading_;
    FolderReading r;
    const std::string subscription = folderSubscription(file("terraform.tfvars"));
    // The files and text a plan reads: an override file merges into blocks declared elsewhere
    // and declares nothing of its own, and neither do the files Terraform skips.
    for (const auto& f : tffolder::configFiles(folder())) {
        if (f.isOverride) continue;
        std::string unreadable, remedy = "mend it so that terraform validate accepts it";
        try {
            FolderFile declared = readConfigFile(f, subscription);
            for (const auto& s : declared.subnets) r.subnetLabels.emplace(s.label, std::pair{s.owner, f.name});
            if (f.name == SUBNET_MOVES_TF) r.moves = readMovedBlocks(tffolder::configText(f.path));
            r.files.emplace_back(f.name, std::move(declared));
        } catch (const hcl::SyntaxError& e) {
            unreadable = e.what();
        } catch (const ConfigFileError& e) {
            unreadable = e.what();
            if (!e.remedy().empty()) remedy = e.remedy();
        } catch (const std::runtime_error& e) {
            // Not read at all (tffolder::configText): what it declares cannot be known.
            unreadable = e.what();
            remedy = "make it readable";
        }
        if (unreadable.empty() || !r.problem.empty()) continue;
        r.problemFile = f.name;
        r.problem = "the file " + f.name + " of " + folder().string() + " cannot be read back (" + unreadable +
                    "): the moves of its subnets across releases would be lost; " + remedy + ", then run discovery again";
    }
    folderReading_ = std::move(r);
    return *folderReading_;
}

std::string FileWriter::accountFolderProblem() {
    folderReading_.reset();
    folderReadingFresh_ = true;
    return folderReading().problem;
}

std::set<std::string> FileWriter::filesWrittenThisRun() const {
    std::set<std::string> out;
    for (const auto& [vnet, subnets] : declaredSubnets_)
        for (const auto& name : vnetFileNames(vnet)) out.insert(name);
    return out;
}

std::vector<FolderSubnet> FileWriter::folderSubnets() {
    std::vector<FolderSubnet> out;
    for (const auto& [vnet, subnets] : declaredSubnets_) out.insert(out.end(), subnets.begin(), subnets.end());
    // This run's files of its VNets are known as written; the others as the account found them.
    const std::set<std::string> thisRun = filesWrittenThisRun();
    for (const auto& [name, declared] : folderReading().files)
        if (thisRun.count(name) == 0) out.insert(out.end(), declared.subnets.begin(), declared.subnets.end());
    return out;
}

std::set<std::string> FileWriter::declaredAddresses() {
    std::set<std::string> out;
    for (const auto& [vnet, subnets] : declaredSubnets_) {
        // What this run writes for the VNet: its module call, its data source, its subnets.
        out.insert("module." + moduleLabel(vnet));
        out.insert("data.azurerm_virtual_network." + tfLabel(vnet));
        for (const auto& s : subnets) out.insert("azurerm_subnet." + s.label);
    }
    const std::set<std::string> thisRun = filesWrittenThisRun();
    for (const auto& [name, declared] : folderReading().files)
        if (thisRun.count(name) == 0) out.insert(declared.addresses.begin(), declared.addresses.end());
    return out;
}

bool FileWriter::isHeld(const std::string& vnet, const std::string& label) const {
    return std::any_of(heldSubnets_.begin(), heldSubnets_.end(),
                       [&](const HeldSubnet& h) { return h.vnet == vnet && h.subnet.label == label; });
}

void FileWriter::settleHeldSubnets() {
    if (heldSubnets_.empty()) return;
    const std::set<std::string> thisRun = filesWrittenThisRun();
    std::set<std::string> cut;
    for (const auto& h : heldSubnets_) {
        if (thisRun.count(h.holderFile) != 0) {
            // The file that held the label was written anew: the label is this subnet's.
            std::string undo;
            std::vector<std::string> addresses;
            for (const auto& label : {h.subnet.label, h.subnet.earlier}) {
                if (!undoAddresses_.insert("azurerm_subnet." + label).second) continue;
                undo += script::undoLine("azurerm_subnet." + label);
                addresses.push_back("azurerm_subnet." + label);
            }
            addVnetLines(h.vnet, false, script::importLine("azurerm_subnet." + h.subnet.label, h.subnet.id));
            addVnetLines(h.vnet, true, undo, std::move(addresses));
            continue;
        }
        // Terraform refuses a folder that declares one address twice.
        log::getLogger("tq").error("  **Error** " + h.subnet.owner + " would be azurerm_subnet." + h.subnet.label +
                                   ", which is already " + h.holder + " in " + h.holderFile + " -- " + h.subnet.owner +
                                   " is skipped");
        cutBlock(heldVnetText_[h.vnet], h.block);
        cut.insert(h.vnet);
        for (auto& [vnet, subnets] : declaredSubnets_)
            if (vnet == h.vnet) std::erase_if(subnets, [&](const FolderSubnet& s) { return s.label == h.subnet.label; });
    }
    for (const auto& vnet : cut) {
        const std::string& text = heldVnetText_[vnet];
        written_.writeInGroup(file(safeFileName(vnet) + "-subnets.tf"), text.empty() ? "# No subnet to manage.\n" : text, vnet);
    }
    heldSubnets_.clear();
    heldVnetText_.clear();
}

void FileWriter::finishSubnetMoves() {
    // Only a discovery run keeps the subnets' files and import list; one that stops before a
    // VNet's lines were gathered leaves the folder's as they are.
    if (!subnetMovesPending_) return;
    subnetMovesPending_ = false;
    settleHeldSubnets();
    const FolderReading& reading = folderReading();
    const SubnetMoves moves = subnetMoves(folderSubnets(), reading.moves, declaredAddresses());
    for (const auto& subnet : moves.ambiguous) {
        log::getLogger("tq").warning("  **Alert** " + subnet.owner + " is azurerm_subnet." + subnet.label +
                                     "; earlier releases gave azurerm_subnet." + subnet.earlier +
                                     " to more than one subnet, so no moved block takes it from there: " + IMPORT_SCRIPT +
                                     " moves what the state holds there by its id");
    }
    earlierLines_ = moves.earlierLines;
    // One import line per address: a kept line may import there already.
    earlierImports_.clear();
    std::string_view lines = moves.importLines;
    while (!lines.empty()) {
        const size_t end = std::min(lines.find('\n'), lines.size() - 1) + 1;
        const std::string_view line = lines.substr(0, end);
        lines.remove_prefix(end);
        if (!keptImportAddresses_.count(importedAddress(line))) earlierImports_ += line;
    }
    if (!earlierLines_.empty()) importList(importList_, IMPORT_SCRIPT, script::kImportHead);
    // What could not be read back is not known to be gone: the file stays as it is.
    if (!reading.problem.empty() && filesWrittenThisRun().count(reading.problemFile) == 0) {
        log::getLogger("tq").error("  **Error** " + reading.problem + " -- " + SUBNET_MOVES_TF + " is left as it is");
        return;
    }
    const fs::path target = file(SUBNET_MOVES_TF);
    // In place before the subnets' files: a kill between them leaves new moves beside old
    // labels, which Terraform refuses, never new labels without their moves, which it would
    // plan as destroys.
    if (moves.movedBlocks.empty()) {
        std::error_code ec;
        fs::remove(target, ec);
        return;
    }
    written_.writeFirst(target, std::string(kMovesHead) + moves.movedBlocks);
}

std::string FileWriter::importScriptText() const {
    std::string text = importList_.value_or(std::string());
    if (earlierLines_.empty()) return text;
    const size_t head = text.find(script::kImportHead);
    if (head == std::string::npos) throw std::logic_error("Terraform writer: the import list has no heading");
    text.insert(head + std::string_view(script::kImportHead).size(), earlierLines_);
    return text + earlierImports_;
}

}  // namespace tq::arm::tf
