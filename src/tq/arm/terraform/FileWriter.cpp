#include "tq/arm/terraform/FileWriter.h"

#include <set>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/pathbook.h"
#include "tq/arm/pathbooks.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/subnets.h"
#include "tq/arm/terraform/Rendering.h"
#include "tq/core/Shell.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

const char* const kScriptHead = "#!/usr/bin/env bash\nset -euo pipefail\ncd \"$(dirname \"$0\")\"\n";

void makeExecutable(const fs::path& p) {
    std::error_code ec;
    fs::permissions(p, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add, ec);
}

void appendScript(const fs::path& p, const std::string& lines) {
    if (!fs::exists(p)) {
        appendFile(p, kScriptHead);
        makeExecutable(p);
    }
    appendFile(p, lines);
}

std::string subnetResourceName(const std::string& vnetName, const std::string& subnetName) {
    return tfName(vnetName + "_" + subnetName);
}

// The subnet's network policies as Azure has them: left out, the provider's defaults would
// turn private-endpoint policies on for every imported subnet at the next apply.
std::string networkPoliciesHcl(const Value& props, const ProviderFlags& flags) {
    std::string t;
    const Value endpoint = get(props, "privateEndpointNetworkPolicies");
    if (endpoint.is_string()) {
        if (flags.armBgpEnabledAttribute) {  // azurerm 4 takes the policy name itself
            t += "  private_endpoint_network_policies = " + hcl::quote(endpoint.get<std::string>()) + "\n";
        } else {
            t += "  private_endpoint_network_policies_enabled = " +
                 std::string(endpoint.get<std::string>() == "Disabled" ? "false" : "true") + "\n";
        }
    }
    const Value linkService = get(props, "privateLinkServiceNetworkPolicies");
    if (linkService.is_string()) {
        t += "  private_link_service_network_policies_enabled = " +
             std::string(linkService.get<std::string>() == "Disabled" ? "false" : "true") + "\n";
    }
    return t;
}

std::string subnetHcl(const std::string& vnetName, const Subnet& subnet, const ProviderFlags& flags) {
    const Value& az = subnet.azure();
    const Value props = get(az, "properties", Value::object());
    const std::string name = subnet.getName();
    std::string t;
    t += "resource \"azurerm_subnet\" " + hcl::quote(subnetResourceName(vnetName, name)) + " {\n";
    t += "  provider             = " + azurermProvider(subnet.getProvider()) + "\n";
    t += "  name                 = " + hcl::quote(name) + "\n";
    t += "  resource_group_name  = " + hcl::quote(idPart(subnet.getId(), 4)) + "\n";
    t += "  virtual_network_name = data.azurerm_virtual_network." + tfName(vnetName) + ".name\n";
    Value prefixes = Value::array();
    for (const auto& p : subnet.getAddressPrefixes()) prefixes.push_back(p);
    t += "  address_prefixes     = " + hclValue(prefixes) + "\n";
    const Value endpoints = get(props, "serviceEndpoints");
    if (endpoints.is_array() && !endpoints.empty()) {
        Value services = Value::array();
        for (const auto& e : endpoints) services.push_back(get(e, "service"));
        t += "  service_endpoints    = " + hclValue(services) + "\n";
    }
    t += networkPoliciesHcl(props, flags);
    const Value delegations = get(props, "delegations");
    if (delegations.is_array()) {
        for (const auto& d : delegations) {
            const Value dp = get(d, "properties", Value::object());
            t += "\n  delegation {\n";
            t += "    name = " + hclText(get(d, "name")) + "\n";
            t += "    service_delegation {\n";
            t += "      name    = " + hclText(get(dp, "serviceName")) + "\n";
            const Value actions = get(dp, "actions");
            t += "      actions = " + hclValue(actions.is_array() ? actions : Value::array()) + "\n";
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

const fs::path& FileWriter::folder() const {
    if (folder_.empty()) throw std::logic_error("Terraform writer: no account folder selected");
    return folder_;
}

fs::path FileWriter::file(const std::string& name) const { return folder() / safeFileName(name); }

void FileWriter::setDiscoveryTargetFolder() {
    if (prepared_.empty()) throw std::logic_error("Terraform writer: the account folder was not set up");
    folder_ = prepared_;
}

void FileWriter::setSwitchTrafficTargetFolder() { setDiscoveryTargetFolder(); }

void FileWriter::generateModuleFolder(const Value& terraformOutput, const Value& runContext) {
    const fs::path dir = fs::path(pyStr(terraformOutput)) / kModuleFolderName;
    fs::create_directories(dir);
    flags_ = ProviderFlags::fromContext(runContext);
    writeFileAtomic(dir / "variables.tf", moduleVariablesTf());
    writeFileAtomic(dir / "main.tf", moduleMainTf(flags_));
    writeFileAtomic(dir / "outputs.tf", moduleOutputsTf());
}

void FileWriter::generateModuleVersionsTf(const Value& terraformOutput, const Value& runContext) {
    const fs::path dir = fs::path(pyStr(terraformOutput)) / kModuleFolderName;
    fs::create_directories(dir);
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
    writeFileAtomic(file("variables.tf"), variablesTf());
    const std::string main = mainTf(accountContext);
    if (main.empty()) {
        std::error_code ec;
        fs::remove(file("main.tf"), ec);
    } else {
        writeFileAtomic(file("main.tf"), main);
    }
}

void FileWriter::generateProviderTf(const Value& accountContext) { writeFileAtomic(file("provider.tf"), providerTf(accountContext)); }

void FileWriter::generateVersionTf(const Value& versions) { writeFileAtomic(file("versions.tf"), versionsTf(versions, true)); }

void FileWriter::generateTfVars(const Value& vars) { writeFileAtomic(file("terraform.tfvars"), tfvars(vars)); }

void FileWriter::copyYaml(const std::string& tmpPath, const std::string& yamlPath) {
    fs::create_directories(tmpPath);
    const fs::path target = fs::path(tmpPath) / fs::path(yamlPath).filename();
    fs::copy_file(yamlPath, target, fs::copy_options::overwrite_existing);
}

void FileWriter::deleteTfImport() {
    std::error_code ec;
    fs::remove(file(IMPORT_SCRIPT), ec);
}

void FileWriter::deleteUndoSubnetsTfImport() {
    std::error_code ec;
    fs::remove(file(UNDO_IMPORT_SCRIPT), ec);
}

void FileWriter::generateVnetTf(const Value& vnetContext) {
    const std::string vnet = pyStr(at(vnetContext, "vnet_name"));
    const fs::path target = file(vnetFileName(vnet));
    if (!isTfIdentifier(vnet)) {
        log::getLogger("tq").error("  **Error** vnet name " + vnet +
                                   " is not a valid Terraform name; its module block will not apply as written");
    }
    // The file carries the spoke gateway name that the switch-over will look for.
    if (!has(vnetContext, "configure_gw_name")) {
        writeFileAtomic(target, vnetTf(vnetContext));
        return;
    }
    Value context = vnetContext;
    context["spoke_gw_name"] = CrossCloudBasekit::Common::getSwitchSpokeGatewayName(vnetContext);
    writeFileAtomic(target, vnetTf(context));
}

void FileWriter::generateVnetResourceTf(const Value& vnetContext) {
    const fs::path target = file(safeFileName(pyStr(at(vnetContext, "vnet_name"))) + "-vnet.tf");
    writeFileAtomic(target, vnetResourceTf(vnetContext));
}

void FileWriter::writeRouteTables(const std::string& vnetName, const Pathbooks& pathbooks, bool replicate) {
    const fs::path target = file(safeFileName(vnetName) + "-route-tables.auto.tfvars");
    TextSink sink;
    sink.write("route_tables_" + tfName(vnetName) + " = {\n");
    for (const auto& [source, pathbook] : pathbooks.rTables) {
        (void)source;
        auto infos = pathbook->getSubnetGwGroupInfos();
        const std::string name = pyStr(pathbook->getName());
        if (!replicate || !infos || infos->size() < 2) {
            pathbook->toHcl(sink, 2);
            if (replicate && infos) {
                for (auto& info : *infos) info->setRtbName(name);
            }
            continue;
        }
        // A shared table: one replica per gateway group, named after the copy and the group.
        std::vector<std::string> groups;
        for (const auto& info : *infos) {
            const std::string g = info->getGwGroup();
            if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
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
    writeFileAtomic(target, sink.text);
}

void FileWriter::pathbooksToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
    writeRouteTables(vnetName, pathbooks, false);
}

void FileWriter::pathbooksReplicationToHcl(const std::string& vnetName, const Pathbooks& pathbooks) {
    writeRouteTables(vnetName, pathbooks, true);
}

void FileWriter::subnetsToHcl(const std::string& vnetName, const Subnets& subnets) {
    const fs::path target = file(safeFileName(vnetName) + "-subnets.tf");
    std::string text;
    for (const auto& subnet : subnets.getSubnets()) {
        if (!text.empty()) text += "\n";
        text += subnetHcl(vnetName, *subnet, flags_);
    }
    if (text.empty()) text = "# No subnet to manage.\n";
    writeFileAtomic(target, text);
}

void FileWriter::subnetsToTfImport(const Value& vnet, const Subnets& subnets) {
    const std::string vnetName = pyStr(at(vnet, "name"));
    std::string lines;
    for (const auto& subnet : subnets.getSubnets()) {
        lines += "terraform import " + shellQuote("azurerm_subnet." + subnetResourceName(vnetName, subnet->getName())) + " " +
                 shellQuote(subnet->getId()) + "\n";
    }
    appendScript(file(IMPORT_SCRIPT), lines);
}

void FileWriter::undoSubnetsToTfImport(const Value& vnet, const Subnets& subnets) {
    const std::string vnetName = pyStr(at(vnet, "name"));
    std::string lines;
    for (const auto& subnet : subnets.getSubnets()) {
        lines += "terraform state rm " + shellQuote("azurerm_subnet." + subnetResourceName(vnetName, subnet->getName())) + "\n";
    }
    appendScript(file(UNDO_IMPORT_SCRIPT), lines);
}

void FileWriter::storeDiscoveryInfo(const Value& discoveryInfo) {
    writeFileAtomic(file(DISCOVERY_INFO), discoveryInfo.dump(2) + "\n");
}

Value FileWriter::readDiscoveryInfo() { return Value::parse(readFile(file(DISCOVERY_INFO))); }

namespace {
[[noreturn]] void notBuiltYet(const char* what) {
    throw std::logic_error(std::string("Terraform writer: ") + what + " is not available in this build");
}
}  // namespace

void FileWriter::deleteSubnetAssociationTf() { notBuiltYet("deleteSubnetAssociationTf"); }
void FileWriter::deleteUndoSubnetAssociationTf() { notBuiltYet("deleteUndoSubnetAssociationTf"); }
void FileWriter::createSubnetAssociationTf(const Value&) { notBuiltYet("createSubnetAssociationTf"); }

}  // namespace tq::arm::tf
