// The subnet route-table associations of a forward switch-over: one
// azurerm_subnet_route_table_association per moved subnet, its import line and the line that
// takes it out of the Terraform state again.
#include <set>
#include <string_view>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/core/HclReader.h"
#include "tq/core/Shell.h"
#include "tq/core/TerraformFolder.h"
#include "tq/core/TextScan.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

bool isSubnetRef(const std::string& ref) {
    scan::Cursor c(ref);
    return c.take("azurerm_subnet.") && c.takeIdentifier() && c.take(".id") && c.atEnd();
}

// A main table by index or a copy by a name that needs no escaping inside the quotes.
bool isRouteTableRef(const std::string& ref) {
    scan::Cursor c(ref);
    if (!c.take("module.") || !c.takeIdentifier() || !c.take(".azurerm_route_table_nimbara_managed")) return false;
    if (c.take("_main[")) {
        if (!c.take("0") && !c.take("1")) return false;
    } else {
        const auto copyName = [](char ch) { return scan::isAsciiAlnum(ch) || ch == '_' || ch == '.' || ch == '-'; };
        if (!c.take("[\"") || c.takeWhile(copyName).empty() || !c.take("\"")) return false;
    }
    return c.take("].id") && c.atEnd();
}

// What is wrong with the record for Terraform, or "" when it can be written.
std::string associationProblem(const std::string& rname, const std::string& subnetRef, const std::string& routeTableRef) {
    if (!isTfIdentifier(rname)) return "rname " + rname + " is not a valid Terraform name";
    if (!isSubnetRef(subnetRef)) return "subnet_ref " + subnetRef + " is not a reference to a subnet resource";
    if (!isRouteTableRef(routeTableRef)) return "route_table_ref " + routeTableRef + " is not a reference to a module route table";
    return "";
}

// The subnet resources that discovery wrote for the VNet: an association may only refer to
// one of them (a subnet made after discovery, such as a gateway subnet, has none). The file
// is read as Terraform reads it; one that is not HCL is searched for the block's plain form.
bool subnetDeclared(const fs::path& subnetsFile, const std::string& subnetRef) {
    if (!fs::is_regular_file(subnetsFile)) return false;
    const std::string name = subnetRef.substr(std::string("azurerm_subnet.").size(),
                                              subnetRef.size() - std::string("azurerm_subnet.").size() - 3);
    const std::string text = tffolder::configText(subnetsFile);
    try {
        return readFolderFile(text, "").addresses.count("azurerm_subnet." + name) != 0;
    } catch (const hcl::SyntaxError&) {
        return text.find("resource \"azurerm_subnet\" " + hcl::quote(name) + " {") != std::string::npos;
    }
}

// A dry run's preview of what a file would get: one log line per line of the text, so that it
// reads as the file does (a log record escapes the line breaks inside it).
void showAppend(const fs::path& file, const std::string& text) {
    log::Logger& logger = log::getLogger("tq");
    logger.info("  dry run -- would append to " + file.string() + ":");
    std::string_view rest = text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        logger.info(std::string(rest.substr(0, end)));
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
}

}  // namespace

void FileWriter::createSubnetAssociationTf(const Value& args) {
    const std::string vnetName = pyStr(at(args, "vnet_name"));
    const std::string subnetId = pyStr(at(args, "subnet_id"));
    const std::string subnetRef = pyStr(at(args, "subnet_ref"));
    const std::string routeTableRef = pyStr(at(args, "route_table_ref"));
    std::string rname = pyStr(at(args, "rname"));
    // The alias as discovery declared it in provider.tf, under the same label rule.
    const std::string provider = azurermProvider(at(args, "provider"));
    const std::string problem = associationProblem(rname, subnetRef, routeTableRef);
    if (problem.empty() && !subnetDeclared(file(safeFileName(vnetName) + "-subnets.tf"), subnetRef)) {
        // A reference to a subnet Terraform does not manage would break every later plan.
        log::getLogger("tq").warning("  **Alert** " + subnetRef.substr(0, subnetRef.size() - 3) +
                                     " is not declared in the account folder -- association of " + subnetId + " not written");
        return;
    }
    if (!problem.empty()) {
        log::getLogger("tq").error("**Error** subnet association of " + subnetId + " in " + vnetName + " not written: " +
                                   problem);
        return;
    }
    if (!claimAssociationLabel(vnetName, subnetId, rname)) return;

    const std::string type = "azurerm_subnet_route_table_association";
    const std::string address = type + "." + rname;
    // The label earlier releases gave the association, "<earlier subnet label>_<table label>";
    // one whose label changed has its import line written at the account's end (AddressMoves.h).
    const std::string subnetName = idPart(subnetId, -1);
    const std::string primary = subnetLabel(vnetName, subnetName) + "_";
    const bool changed = rname.rfind(primary, 0) == 0 &&
                         earlierSubnetLabel(vnetName, subnetName) != subnetLabel(vnetName, subnetName);
    const std::string earlier = changed ? earlierSubnetLabel(vnetName, subnetName) + "_" + rname.substr(primary.size()) : rname;
    ++earlierAssociationOwners_[earlier];
    std::string hcl;
    hcl += "resource \"azurerm_subnet_route_table_association\" " + hcl::quote(rname) + " {\n";
    hcl += "  provider       = " + provider + "\n";
    hcl += "  subnet_id      = " + subnetRef + "\n";
    hcl += "  route_table_id = " + routeTableRef + "\n";
    hcl += "}\n";
    const std::string importLine = changed ? std::string() : script::importLine(address, subnetId);
    if (changed) earlierAssociations_.push_back({type, rname, earlier, subnetId, "the association of " + subnetId});
    std::string undoLine;
    for (const auto& a : {address, type + "." + earlier}) {
        if (associationUndo_.insert(a).second) undoLine += script::undoLine(a);
    }

    const fs::path tfFile = file(ASSOCIATIONS_TF);
    const fs::path importScript = file(IMPORT_ASSOCIATIONS_SCRIPT);
    const fs::path undoScript = file(UNDO_IMPORT_ASSOCIATIONS_SCRIPT);
    if (dryRun()) {
        showAppend(tfFile, hcl);
        if (!importLine.empty()) showAppend(importScript, importLine);
        showAppend(undoScript, undoLine);
    }
    // Through the writer's dry-run gate: in a dry run these change nothing.
    appendAccountFile(tfFile, isStarted(tfFile) ? "\n" + hcl : hcl);
    if (!importLine.empty()) appendAccountScript(importScript, importLine);
    appendAccountScript(undoScript, undoLine);
}

void FileWriter::finishAssociations() {
    if (earlierAssociations_.empty()) return;
    const std::string type = "azurerm_subnet_route_table_association";
    const std::set<std::string> declared = declaredLabels(folder(), type);
    std::string moved, lines;
    for (const auto& a : earlierAssociations_) {
        const EarlierFate fate = earlierFate(a, earlierAssociationOwners_, declared);
        if (fate == EarlierFate::Moved) moved += "\n" + movedBlock(a);
        if (fate == EarlierFate::Ambiguous) {
            log::getLogger("tq").warning("  **Alert** " + a.owner + " is " + type + "." + a.label + "; earlier releases gave " +
                                         type + "." + a.earlier + " to more than one association, so it is not moved from "
                                         "there: " + IMPORT_ASSOCIATIONS_SCRIPT + " stops while the state holds that address");
        }
        lines += earlierImportLines(a, fate);
    }
    earlierAssociations_.clear();
    earlierAssociationOwners_.clear();
    if (!moved.empty()) appendAccountFile(file(ASSOCIATIONS_TF), moved);
    appendAccountScript(file(IMPORT_ASSOCIATIONS_SCRIPT), lines);
}

bool FileWriter::claimAssociationLabel(const std::string& vnetName, const std::string& subnetId, std::string& rname) {
    std::string holder;
    if (associationLabels_.claim(rname, subnetId, &holder)) return true;
    // Labels joined with "_" can meet ("a" + "b_c" and "a_b" + "c"): the later subnet takes
    // the label of its VNet and subnet names joined with "/", which no name can hold.
    const std::string fallback = tfLabel(vnetName + "/" + idPart(subnetId, -1));
    if (associationLabels_.claim(fallback, subnetId)) {
        rname = fallback;
        return true;
    }
    log::getLogger("tq").error("**Error** subnet association of " + subnetId + " in " + vnetName + " not written: label " +
                               rname + " is already the association of " + holder);
    return false;
}

void FileWriter::deleteSubnetAssociationTf() {
    associationLabels_.clear();
    earlierAssociations_.clear();
    earlierAssociationOwners_.clear();
    removeAssociationFile(file(ASSOCIATIONS_TF));
    removeAssociationFile(file(IMPORT_ASSOCIATIONS_SCRIPT));
}

void FileWriter::deleteUndoSubnetAssociationTf() {
    associationUndo_.clear();
    removeAssociationFile(file(UNDO_IMPORT_ASSOCIATIONS_SCRIPT));
}

void FileWriter::removeAssociationFile(const fs::path& p) {
    if (!fs::exists(p)) {
        std::erase_if(appends_, [&](const auto& a) { return a.first == p; });
        return;
    }
    if (dryRun()) log::getLogger("tq").info("  dry run -- would remove " + p.string());
    removeAccountFile(p);
}

}  // namespace tq::arm::tf
