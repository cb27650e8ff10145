#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"

#include <algorithm>
#include <optional>
#include <set>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/pathbook.h"
#include "tq/arm/pathbooks.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/subnets.h"
#include "tq/BackupFiles.h"
#include "tq/arm/terraform/Leftovers.h"
#include "tq/arm/terraform/Rendering.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/Errors.h"
#include "tq/core/FolderLock.h"
#include "tq/core/Nfc.h"
#include "tq/core/Shell.h"
#include "tq/log/Escape.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

// The gateway subnets that the module creates itself: Terraform manages them there.
bool isOwnGatewaySubnet(const std::string& subnetName) {
    for (const auto& prefix : Scoutkit::nimbaraSpokeSubnetNames) {
        if (subnetName.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Azure's character rule for a route-table name; what breaks it (for "would have ..."), or
// nothing. Letters and digits are ASCII ones, as Azure counts them.
const std::string kRouteTableNameRule =
    "Azure allows only letters, digits, '_', '.' and '-', a letter or digit first and a letter, digit or '_' last";

std::optional<std::string> nameCharacterProblem(const std::string& name) {
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    if (name.empty()) return "an empty name";
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (alnum(c) || c == '_' || c == '.' || c == '-') continue;
        // The whole character, for a multi-byte one.
        size_t end = i + 1;
        if (static_cast<unsigned char>(c) >= 0xC0)
            while (end < name.size() && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) ++end;
        return "a name holding '" + log::escapeControl(name.substr(i, end - i)) + "'";
    }
    if (!alnum(name.front())) return "a name beginning with '" + name.substr(0, 1) + "'";
    if (!alnum(name.back()) && name.back() != '_') return "a name ending in '" + name.substr(name.size() - 1) + "'";
    return std::nullopt;
}

std::string policyFlag(const Value& v) { return v.get<std::string>() == "Disabled" ? "false" : "true"; }

// Every subnet attribute Azure reports that the provider would otherwise set to its own
// default at the first apply (network policies, default outbound access, endpoint policies),
// in the form of the provider release the constraint installs.
void addSubnetSettings(hcl::Attributes& t, const Value& props, const ProviderFlags& flags) {
    const Value endpoint = get(props, "privateEndpointNetworkPolicies");
    if (endpoint.is_string()) {
        if (flags.arm.atLeast(3, 105)) {  // the policy name itself, all four values
            t.add("private_endpoint_network_policies", hcl::quote(endpoint.get<std::string>()));
        } else {
            t.add("private_endpoint_network_policies_enabled", policyFlag(endpoint));
        }
    }
    const Value linkService = get(props, "privateLinkServiceNetworkPolicies");
    if (linkService.is_string()) t.add("private_link_service_network_policies_enabled", policyFlag(linkService));
    const Value outbound = get(props, "defaultOutboundAccess");
    if (outbound.is_boolean() && flags.arm.atLeast(3, 107)) {
        t.add("default_outbound_access_enabled", outbound.get<bool>() ? "true" : "false");
    }
    const Value policies = get(props, "serviceEndpointPolicies");
    if (policies.is_array() && !policies.empty()) {
        Value ids = Value::array();
        for (const auto& p : policies) ids.push_back(get(p, "id"));
        t.add("service_endpoint_policy_ids", hclValue(ids));
    }
}

std::string subnetHcl(const std::string& vnetName, const Subnet& subnet, const ProviderFlags& flags) {
    const Value& az = subnet.azure();
    const Value props = get(az, "properties", Value::object());
    const std::string name = subnet.getName();
    std::string t;
    t += "resource \"azurerm_subnet\" " + hcl::quote(subnetLabel(vnetName, name)) + " {\n";
    hcl::Attributes attributes(2);
    attributes.add("provider", azurermProvider(subnet.getProvider()))
        .add("name", hcl::quote(name))
        .add("resource_group_name", hcl::quote(idPart(subnet.getId(), 4)))
        .add("virtual_network_name", "data.azurerm_virtual_network." + tfLabel(vnetName) + ".name");
    Value prefixes = Value::array();
    for (const auto& p : subnet.getAddressPrefixes()) prefixes.push_back(p);
    attributes.add("address_prefixes", hclValue(prefixes));
    const Value endpoints = get(props, "serviceEndpoints");
    if (endpoints.is_array() && !endpoints.empty()) {
        Value services = Value::array();
        for (const auto& e : endpoints) services.push_back(get(e, "service"));
        attributes.add("service_endpoints", hclValue(services));
    }
    addSubnetSettings(attributes, props, flags);
    t += attributes.text();
    const Value delegations = get(props, "delegations");
    if (delegations.is_array()) {
        for (const auto& d : delegations) {
            const Value dp = get(d, "properties", Value::object());
            t += "\n  delegation {\n";
            t += "    name = " + hclText(get(d, "name")) + "\n";
            t += "    service_delegation {\n";
            const Value actions = get(dp, "actions");
            t += hcl::Attributes(6)
                     .add("name", hclText(get(dp, "serviceName")))
                     .add("actions", hclValue(actions.is_array() ? actions : Value::array()))
                     .text();
            t += "    }\n  }\n";
        }
    }
    // The subnet is the customer's: Terraform must never delete it.
    t += "\n  lifecycle {\n    prevent_destroy = true\n  }\n";
    t += "}\n";
    return t;
}

}  // namespace

std::string FileWriter::vnetFileName(const std::string& vnetName) { return safeFileName(vnetName) + ".tf"; }

const std::vector<std::string>& FileWriter::accountFileNames() {
    static const std::vector<std::string> names = {
        "versions.tf",   "provider.tf",  "variables.tf", "terraform.tfvars", "main.tf", DISCOVERY_INFO, IMPORT_SCRIPT,
        UNDO_IMPORT_SCRIPT, ASSOCIATIONS_TF, IMPORT_ASSOCIATIONS_SCRIPT, UNDO_IMPORT_ASSOCIATIONS_SCRIPT,
        SUBNET_MOVES_TF, res::Globals::RECORD_FOLDER};
    return names;
}

std::vector<std::string> FileWriter::vnetFileNames(const std::string& vnetName) {
    const std::string base = safeFileName(vnetName);
    return {base + ".tf", base + "-vnet.tf", base + "-route-tables.auto.tfvars", base + "-subnets.tf"};
}

const fs::path& FileWriter::folder() const {
    if (folder_.empty()) throw std::logic_error("Terraform writer: no account folder selected");
    return folder_;
}

fs::path FileWriter::file(const std::string& name) const { return folder() / safeFileName(name); }

void FileWriter::setDiscoveryTargetFolder() {
    if (prepared_.empty()) throw std::logic_error("Terraform writer: the account folder was not set up");
    if (folder_ != fs::path(prepared_)) {
        // What the last folder holds back is written there first.
        if (!folder_.empty()) flushAccountFiles();
        forgetAccountFolder();
    }
    folder_ = prepared_;
}

void FileWriter::forgetAccountFolder() {
    subnetLabels_.clear();
    copyNames_.clear();
    associationLabels_.clear();
    discoveryInfo_.reset();
    heldDiscoveryInfo_.reset();
    reported_.clear();
    refusedVnets_.clear();
    vnetsWritten_.clear();
    vnetLines_.clear();
    vnetResourceGroups_.clear();
    importList_.reset();
    undoImportList_.reset();
    importListsWritten_ = true;
    freshImportLists_ = false;
    subnetMovesPending_ = false;
    earlierImportList_.clear();
    earlierImportsByVnet_.reset();
    keptImportAddresses_.clear();
    declaredSubnets_.clear();
    earlierLines_.clear();
    earlierImports_.clear();
    folderReading_.reset();
    folderReadingFresh_ = false;
    heldSubnets_.clear();
    heldVnetText_.clear();
    appends_.clear();
    storedRevertPath_.clear();
    storedRevertText_.clear();
    storedRevertBody_.clear();
    storedValueDigest_.clear();
    storedWriteId_.clear();
    journalRecord_ = 0;
    journalBytes_ = 0;
}

void FileWriter::flushAccountFiles() {
    writeClosingFiles();
    writeGatheredAppends();
    flushWritten();
}

void FileWriter::writeClosingFiles() {
    try {
        // Also when a run stops part-way: the script must not import a subnet a second time
        // beside its earlier address, and no moved block of a VNet written may be missing.
        finishSubnetMoves();
        writeImportLists();
        // The record that closes the account: put in place after every file it describes.
        if (heldDiscoveryInfo_) {
            written_.writeAfterOthers(file(DISCOVERY_INFO), *heldDiscoveryInfo_);
            heldDiscoveryInfo_.reset();
        }
    } catch (const std::exception& e) {
        leaveAccountFiles(e.what());
    }
}

void FileWriter::flushWritten() {
    try {
        written_.flush();
    } catch (...) {
        takeBackFilesNotPlaced();
        throw;
    }
}

void FileWriter::setSwitchTrafficTargetFolder() { setDiscoveryTargetFolder(); }

void FileWriter::generateModuleFolder(const Value& terraformOutput, const Value& runContext) {
    const fs::path dir = fs::path(pyStr(terraformOutput)) / kModuleFolderName;
    fs::create_directories(dir);
    flags_ = ProviderFlags::fromContext(runContext);
    // Runs on other account folders share the module folder: one writes it at a time, and
    // what a killed one left is removed while no other is writing.
    const FolderLock lock = FolderLock::waitForLock(dir.string());
    removeLeftoverTemporaries(std::vector<fs::path>{dir});
    FolderFlush module;
    module.write(dir / "variables.tf", moduleVariablesTf());
    module.write(dir / "main.tf", moduleMainTf(flags_));
    module.write(dir / "outputs.tf", moduleOutputsTf());
    module.flush();
}

void FileWriter::generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) {
    const fs::path dir = fs::path(pyStr(terraformOutput)) / kModuleFolderName;
    fs::create_directories(dir);
    const FolderLock lock = FolderLock::waitForLock(dir.string());
    writeFileAtomic(dir / "versions.tf", moduleVersionsTf(runContext));
}

bool FileWriter::isAllCommonFilesExist(const std::string& accountFolder, bool isMainTfRequired) {
    std::vector<std::string> names = {"versions.tf", "provider.tf", "variables.tf", "terraform.tfvars"};
    if (isMainTfRequired) names.push_back("main.tf");
    for (const auto& n : names) {
        if (!fs::is_regular_file(fs::path(accountFolder) / n)) return false;
    }
    return true;
}

void FileWriter::initAccountFolder(const Value& accountContext) {
    fs::create_directories(folder());
    written_.write(file("variables.tf"), variablesTf());
    const std::string main = mainTf(accountContext);
    if (main.empty()) {
        std::error_code ec;
        fs::remove(file("main.tf"), ec);
    } else {
        written_.write(file("main.tf"), main);
    }
}

void FileWriter::generateProviderTf(const Value& accountContext) { written_.write(file("provider.tf"), providerTf(accountContext)); }

void FileWriter::generateVersionTf(const Value& versions) {
    const fs::path target = file("versions.tf");
    const std::string text = versionsTf(versions, true);
    if (fs::is_regular_file(target)) {
        if (readFile(target) == text) return;
        log::getLogger("tq").info("  versions.tf is rewritten: the configured versions changed");
    }
    written_.write(target, text);
}

void FileWriter::generateTfVars(const Value& vars) { written_.write(file("terraform.tfvars"), tfvars(vars)); }

void FileWriter::copyYaml(const std::string& tmpPath, const std::string& yamlPath) {
    fs::create_directories(tmpPath);
    const fs::path target = fs::path(tmpPath) / fs::path(yamlPath).filename();
    written_.write(target, readFile(yamlPath), static_cast<mode_t>(fs::status(yamlPath).permissions()));
    backup::noteWritten(target);
}

namespace {

// Anything but a file where an import list belongs would stop the account at its end: it is
// refused before the account's VNets are read.
void refuseAnythingButAFile(const fs::path& list) {
    std::error_code ec;
    const fs::file_status st = fs::status(list, ec);
    if (!fs::exists(st) || fs::is_regular_file(st)) return;
    throw Error(list.string() + " is " + (fs::is_directory(st) ? "a folder" : "not a regular file") +
                ": the import list cannot be written in its place");
}

}  // namespace

// The account's lists begin anew; the folder's stay in place until the account's batch
// replaces them, so that a run that stops or is killed before then leaves them (and the lines
// of the VNets it keeps) to the next run.
void FileWriter::deleteTfImport() {
    importList_.reset();
    declaredSubnets_.clear();
    earlierLines_.clear();
    earlierImports_.clear();
    keptImportAddresses_.clear();
    earlierImportsByVnet_.reset();
    freshImportLists_ = true;
    heldSubnets_.clear();
    heldVnetText_.clear();
    vnetsWritten_.clear();
    vnetLines_.clear();
    // The folder as this account finds it (read already when the account start asked for it).
    if (!folderReadingFresh_) folderReading_.reset();
    folderReadingFresh_ = false;
    refuseAnythingButAFile(file(IMPORT_SCRIPT));
    earlierImportList_ = fs::is_regular_file(file(IMPORT_SCRIPT)) ? readFile(file(IMPORT_SCRIPT)) : std::string();
}

void FileWriter::deleteUndoSubnetsTfImport() {
    undoImportList_.reset();
    undoAddresses_.clear();
    freshImportLists_ = true;
    refuseAnythingButAFile(file(UNDO_IMPORT_SCRIPT));
}

void FileWriter::dropParsedDiscoveryInfo() { discoveryInfo_.reset(); }

void FileWriter::generateVnetTf(const Value& vnetContext) {
    const std::string vnet = pyStr(at(vnetContext, "vnet_name"));
    const fs::path target = file(vnetFileName(vnet));
    const Value rg = get(vnetContext, "resource_group");
    if (rg.is_string()) vnetResourceGroups_[vnet] = rg.get<std::string>();
    // The module's two main tables are route tables too: Azure refuses a longer name.
    const Value prefix = get(vnetContext, "main_route_table_prefix");
    const std::string mainPrefix = prefix.is_string() ? prefix.get<std::string>() : vnet;
    const std::string mainTable = mainPrefix + "-main-1";
    if (pyLen(Value(mainTable)) > MAX_ROUTE_TABLE_NAME) {
        refusedVnets_.insert(vnet);
        log::getLogger("tq").error("  **Error** vnet " + vnet + ": its main route table " + mainTable + " would have " +
                                   std::to_string(pyLen(Value(mainTable))) + " characters; Azure allows at most " +
                                   std::to_string(MAX_ROUTE_TABLE_NAME) + " -- skipped");
        return;
    }
    // Both main tables share the prefix; "-main-1" and "-main-2" end alike.
    if (const auto problem = nameCharacterProblem(mainTable)) {
        refusedVnets_.insert(vnet);
        log::getLogger("tq").error("  **Error** vnet " + vnet + ": its main route table " + mainTable + " would have " + *problem +
                                   "; " + kRouteTableNameRule + " -- skipped");
        return;
    }
    // The file carries the spoke gateway name that the switch-over will look for.
    Value context = vnetContext;
    if (has(vnetContext, "configure_gw_name")) {
        context["spoke_gw_name"] = CrossCloudBasekit::Common::getSwitchSpokeGatewayName(vnetContext);
        if (context["spoke_gw_name"].is_null()) {
            // Configured names without a spoke name in the entry: the switch-over stops on such a
            // VNet, so discovery writes none of its files either.
            refusedVnets_.insert(vnet);
            log::getLogger("tq").error("  **Error** vnet " + vnet +
                                       ": configure_gw_name is true but its entry in 'account_info' has no spoke_gw_name; "
                                       "give spoke_gw_name and transit_gw_name for it -- skipped");
            return;
        }
    }
    if (!claimMainTables(vnet, mainPrefix)) {
        refusedVnets_.insert(vnet);
        return;
    }
    refusedVnets_.erase(vnet);
    written_.writeInGroup(target, vnetTf(context), vnet);
    vnetsWritten_.insert(vnet);
}

void FileWriter::generateVnetResourceTf(const Value& vnetContext) {
    if (isRefusedVnet(pyStr(at(vnetContext, "vnet_name")))) return;
    const Value rg = get(vnetContext, "resource_group");
    if (rg.is_string()) vnetResourceGroups_[pyStr(at(vnetContext, "vnet_name"))] = rg.get<std::string>();
    const fs::path target = file(safeFileName(pyStr(at(vnetContext, "vnet_name"))) + "-vnet.tf");
    written_.writeInGroup(target, vnetResourceTf(vnetContext), pyStr(at(vnetContext, "vnet_name")));
    vnetsWritten_.insert(pyStr(at(vnetContext, "vnet_name")));
}

std::string FileWriter::tableNameKey(const std::string& vnetName, const std::string& tableName) const {
    // Copies and main tables are made in the VNet's resource group, where Azure compares names
    // without regard to letter case.
    const auto rg = vnetResourceGroups_.find(vnetName);
    const std::string where = rg == vnetResourceGroups_.end() ? std::string() : toLower(rg->second);
    return where + "/" + toLower(tableName);
}

bool FileWriter::claimCopyNames(const std::string& vnetName, const std::string& owner, const std::vector<std::string>& names) {
    for (const auto& n : names) {
        std::string holder;
        if (copyNames_.claim(tableNameKey(vnetName, n), "the copy of " + owner, &holder)) continue;
        log::getLogger("tq").error("  **Error** the copy " + n + " of " + owner + " has the name of " + holder + " -- " + owner +
                                   " is skipped");
        return false;
    }
    return true;
}

bool FileWriter::claimMainTables(const std::string& vnetName, const std::string& prefix) {
    const auto rg = vnetResourceGroups_.find(vnetName);
    const std::string owner = "vnet " + vnetName + (rg == vnetResourceGroups_.end() ? "" : " (" + rg->second + ")");
    for (const std::string& n : {prefix + "-main-1", prefix + "-main-2"}) {
        std::string holder;
        if (copyNames_.claim(tableNameKey(vnetName, n), "the main route table " + n + " of " + owner, &holder)) continue;
        log::getLogger("tq").error("  **Error** vnet " + vnetName + ": its main route table " + n + " has the name of " + holder +
                                   " -- skipped");
        return false;
    }
    return true;
}

bool FileWriter::withinLimits(const std::string& owner, const Pathbook& pathbook, const std::vector<std::string>& names) const {
    auto& logger = log::getLogger("tq");
    bool within = true;
    auto refuse = [&](const std::string& copy, const std::string& what, const std::string& allowed) {
        logger.error("  **Error** the copy " + copy + " of " + owner + " would have " + what + "; " + allowed + " -- " + owner +
                     " is skipped");
        within = false;
    };
    auto breach = [&](const std::string& copy, const std::string& what, size_t limit) {
        refuse(copy, what, "Azure allows at most " + std::to_string(limit));
    };
    for (const auto& n : names) {
        const size_t length = pyLen(Value(n));
        if (length > MAX_ROUTE_TABLE_NAME) breach(n, "a name of " + std::to_string(length) + " characters", MAX_ROUTE_TABLE_NAME);
        if (const auto problem = nameCharacterProblem(n)) refuse(n, *problem, kRouteTableNameRule);
    }
    const std::string copy = names.empty() ? std::string() : names.front();
    const size_t tags = pathbook.getTags().size(), routes = pathbook.getRoutes().size();
    if (tags > MAX_TAGS) breach(copy, std::to_string(tags) + " tags", MAX_TAGS);
    if (routes > MAX_ROUTES) breach(copy, std::to_string(routes) + " routes", MAX_ROUTES);
    // Terraform reads every HCL string in normalisation form C: two keys that differ only in
    // how their characters are composed would be one tag to it, and the copy would lose one.
    std::map<std::string, std::string> keys;  // normalised key -> the first key of that form
    for (const auto& item : pathbook.getTags().items()) {
        const auto [first, added] = keys.emplace(nfc(item.key()), item.key());
        if (added) continue;
        refuse(copy, "the tag keys '" + codePoints(first->second) + "' and '" + codePoints(item.key()) + "'",
               "Terraform reads them as one key (Unicode normalisation)");
    }
    return within;
}

void FileWriter::writeRouteTables(const std::string& vnetName, const Pathbooks& pathbooks, bool replicate) {
    const fs::path target = file(safeFileName(vnetName) + "-route-tables.auto.tfvars");
    TextSink sink;
    sink.write(routeTablesVariable(vnetName) + " = {\n");
    for (const auto& [source, pathbook] : pathbooks.rTables) {
        auto infos = pathbook->getSubnetGwGroupInfos();
        const std::string name = pyStr(pathbook->getName());
        // A shared table: one replica per gateway group, named after the copy and the group.
        std::vector<std::string> groups;
        if (replicate && infos && infos->size() >= 2) {
            for (const auto& info : *infos) {
                const std::string g = info->getGwGroup();
                if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
            }
        }
        std::vector<std::string> names;
        for (const auto& g : groups) names.push_back(name + "-" + g);
        if (groups.empty()) names.push_back(name);
        const std::string& sourceId = pathbook->getSourceId();
        const std::string owner =
            "route table " + source + (sourceId.empty() ? "" : " (" + idPart(sourceId, Scoutkit::RG_I) + ")") + " of vnet " + vnetName;
        // A copy Azure would refuse, or whose name another copy in the resource group has, is
        // left out, and its subnets get no copy name in the discovery record.
        if (!withinLimits(owner, *pathbook, names) || !claimCopyNames(vnetName, owner, names)) {
            if (infos) {
                for (auto& info : *infos) info->setRtbName("");
            }
            continue;
        }
        if (groups.empty()) {
            pathbook->toHcl(sink, 2);
            if (replicate && infos) {
                for (auto& info : *infos) info->setRtbName(name);
            }
            continue;
        }
        for (const auto& g : groups) {
            const std::string replica = name + "-" + g;
            pathbook->setName(replica);
            try {
                pathbook->toHcl(sink, 2);
            } catch (...) {
                pathbook->setName(name);
                throw;
            }
            pathbook->setName(name);
            for (auto& info : *infos) {
                if (info->getGwGroup() == g) info->setRtbName(replica);
            }
        }
    }
    sink.write("}\n");
    written_.writeInGroup(target, sink.text, vnetName);
    vnetsWritten_.insert(vnetName);
}

void FileWriter::pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
    if (isRefusedVnet(vnetName)) return;
    writeRouteTables(vnetName, pathbooks, false);
}

void FileWriter::pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
    if (isRefusedVnet(vnetName)) return;
    writeRouteTables(vnetName, pathbooks, true);
}

std::vector<std::shared_ptr<Subnet>> FileWriter::managedSubnets(const std::string& vnetName, const Subnets& subnets) {
    std::vector<std::shared_ptr<Subnet>> out;
    for (const auto& subnet : subnets.getSubnets()) {
        const std::string name = subnet->getName();
        if (isOwnGatewaySubnet(name)) continue;
        const std::string owner = "subnet " + name + " of vnet " + vnetName;
        const std::string label = subnetLabel(vnetName, name);
        std::string holder;
        if (!subnetLabels_.claim(label, owner, &holder)) {
            if (reported_.insert(owner).second) {
                log::getLogger("tq").error("  **Error** " + owner + " would be azurerm_subnet." + label + ", which is already " +
                                           holder + " -- " + owner + " is skipped");
            }
            continue;
        }
        out.push_back(subnet);
    }
    return out;
}

void FileWriter::subnetsToHcl(const std::string& vnetName, const Subnets& subnets) {
    if (isRefusedVnet(vnetName)) return;
    const fs::path target = file(safeFileName(vnetName) + "-subnets.tf");
    std::string text;
    std::vector<FolderSubnet> declared;
    std::erase_if(heldSubnets_, [&](const HeldSubnet& h) { return h.vnet == vnetName; });
    heldVnetText_.erase(vnetName);
    const auto& labels = folderReading().subnetLabels;
    const auto own = vnetFileNames(vnetName);
    for (const auto& subnet : managedSubnets(vnetName, subnets)) {
        if (!text.empty()) text += "\n";
        const std::string block = subnetHcl(vnetName, *subnet, flags_);
        text += block;
        declared.push_back({subnetLabel(vnetName, subnet->getName()), earlierSubnetLabel(vnetName, subnet->getName()),
                            subnet->getId(), "subnet " + subnet->getName() + " of vnet " + vnetName, true});
        // Another file of the folder declared the label when the account started, and this run
        // has not written that file anew (yet).
        const auto holder = labels.find(declared.back().label);
        if (holder != labels.end() && std::find(own.begin(), own.end(), holder->second.second) == own.end() &&
            filesWrittenThisRun().count(holder->second.second) == 0)
            heldSubnets_.push_back({vnetName, block, declared.back(), holder->second.first, holder->second.second});
    }
    if (text.empty()) text = "# No subnet to manage.\n";
    if (!heldSubnets_.empty() && heldSubnets_.back().vnet == vnetName) heldVnetText_[vnetName] = text;
    written_.writeInGroup(target, text, vnetName);
    vnetsWritten_.insert(vnetName);
    std::erase_if(declaredSubnets_, [&](const auto& d) { return d.first == vnetName; });
    declaredSubnets_.emplace_back(vnetName, std::move(declared));
}

void FileWriter::subnetsToTfImport(const Value& vnet, const Subnets& subnets) {
    const std::string vnetName = pyStr(at(vnet, "name"));
    if (isRefusedVnet(vnetName)) return;
    subnetMovesPending_ = true;
    // A subnet at an earlier address has been moved by the script's first step by then.
    std::string lines;
    for (const auto& subnet : managedSubnets(vnetName, subnets)) {
        const std::string label = subnetLabel(vnetName, subnet->getName());
        if (!isHeld(vnetName, label)) lines += script::importLine("azurerm_subnet." + label, subnet->getId());
    }
    addVnetLines(vnetName, false, lines);
}

void FileWriter::undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) {
    const std::string vnetName = pyStr(at(vnet, "name"));
    if (isRefusedVnet(vnetName)) return;
    std::string lines;
    std::vector<std::string> addresses;
    for (const auto& subnet : managedSubnets(vnetName, subnets)) {
        if (isHeld(vnetName, subnetLabel(vnetName, subnet->getName()))) continue;
        // The address an earlier release imported the subnet at too: a destroy must find neither.
        for (const auto& label : {subnetLabel(vnetName, subnet->getName()), earlierSubnetLabel(vnetName, subnet->getName())}) {
            const std::string address = "azurerm_subnet." + label;
            if (!undoAddresses_.insert(address).second) continue;
            lines += script::undoLine(address);
            addresses.push_back(address);
        }
    }
    addVnetLines(vnetName, true, lines, std::move(addresses));
}

// The lists grow with every VNet: they are kept whole in memory and written once, when the
// account ends, instead of the file being read and written again for each VNet.
std::string& FileWriter::importList(std::optional<std::string>& list, const std::string& name, const char* head) {
    if (!list) {
        const fs::path p = file(name);
        list = !freshImportLists_ && fs::exists(p) ? readFile(p) : std::string(script::kHead) + head;
    }
    importListsWritten_ = false;
    return *list;
}

void FileWriter::writeImportLists() {
    if (importListsWritten_) return;
    for (const auto& [list, name] : {std::pair{&undoImportList_, UNDO_IMPORT_SCRIPT}, std::pair{&importList_, IMPORT_SCRIPT}}) {
        if (!*list) continue;
        // Executable from the moment it is in place. The lists may be run again after a
        // failure: an address already in the state is skipped by the import list, one no
        // longer in it by the undo list. In place only with every file they describe.
        written_.writeAfterOthers(file(name), list == &importList_ ? importScriptText() : **list,
                                  executableModeFor(file(name)));
    }
    importListsWritten_ = true;
}

// The account's end: what waits for every subnet and association of the folder, then what the
// writer gathered for it, written.
void FileWriter::finishAccountFolder() {
    if (folder_.empty()) return;
    finishAssociations();
    // A discovery account settles the folder's moved blocks, whether or not it wrote a VNet.
    if (freshImportLists_) subnetMovesPending_ = true;
    flushAccountFiles();
    removeUnreplacedImportLists();
}

void FileWriter::leaveImportLists() {
    importList_.reset();
    undoImportList_.reset();
    importListsWritten_ = true;
    freshImportLists_ = false;
    subnetMovesPending_ = false;
}

void FileWriter::removeUnreplacedImportLists() {
    if (!freshImportLists_) return;
    freshImportLists_ = false;
    bool removed = false;
    for (const auto& [list, name] : {std::pair{&importList_, IMPORT_SCRIPT}, std::pair{&undoImportList_, UNDO_IMPORT_SCRIPT}}) {
        std::error_code ec;
        if (!*list && fs::is_regular_file(file(name), ec)) removed = fs::remove(file(name), ec) || removed;
    }
    if (removed) syncFolder(folder());
}

void FileWriter::holdDiscoveryInfo(const Value& discoveryInfo) {
    discoveryInfo_.reset();
    heldDiscoveryInfo_ = discoveryInfo.dump(2) + "\n";
}

void FileWriter::storeDiscoveryInfo(const Value& discoveryInfo) {
    holdDiscoveryInfo(discoveryInfo);
    flushAccountFiles();
}

// The switch-over reads it for every moved subnet: parsed once, not once per subnet.
std::shared_ptr<const Value> FileWriter::readDiscoveryInfo() {
    if (!discoveryInfo_) discoveryInfo_ = std::make_shared<const Value>(Value::parse(readFile(file(DISCOVERY_INFO))));
    return discoveryInfo_;
}

}  // namespace tq::arm::tf
