// One VNet through discovery: read it, fill its context, have its Terraform written, and add
// its gateway-group entries to the account's discovery-info record.
#include "tq/arm/basekit.h"
#include "tq/arm/discovery/Run.h"
#include "tq/arm/discovery/Switched.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/pathbook.h"
#include "tq/arm/pathbooks.h"
#include "tq/arm/route.h"
#include "tq/arm/subnets.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Escape.h"
#include "tq/log/Logger.h"

namespace tq::arm::discovery {

namespace {

void addDiscoveryEntries(Value& discoveryInfo, const Value& vnet, const Pathbooks& pathbooks) {
    Value& infos = at(discoveryInfo, "rtbSubnetGwGroupInfos");
    const std::string vnetId = azure::id(vnet);
    for (const auto& [source, pathbook] : pathbooks.rTables) {
        Value items = Value::array();
        bool copied = true;
        if (const auto& list = pathbook->getSubnetGwGroupInfos()) {
            for (const auto& info : *list) {
                // No copy name: the writer left the table out (its copy name was taken).
                copied = copied && !info->getRtbName().empty();
                items.push_back(info->attributes());
            }
        }
        if (!copied) continue;
        if (!has(infos, vnetId)) infos[vnetId] = Value::object();
        infos[vnetId][source] = items;
    }
}

// "value > 0" for the integer option (a boolean counts as 0 or 1); another type is an error.
bool greaterThanZero(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() > 0;
    throw TypeError("configure_shared_route_table_replication must be a number, not " + pyStr(v));
}

// Derived gateway names spell the location's short code: a location without one cannot be named.
bool hasGatewayShortCode(const std::string& location) {
    for (const auto& [known, code] : SwitchTraffic::region) {
        if (known == location) return true;
    }
    return false;
}

// Why an address prefix read from Azure cannot be written into the quoted Terraform and
// controller values; empty when it can. No prefix or service tag holds such a character.
std::string prefixProblem(const std::string& prefix) {
    for (char c : prefix) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F) {
            return "address prefix '" + log::escapeControl(prefix) +
                   "' holds a character no address prefix has ('\"', '\\\\' or a control character)";
        }
    }
    return "";
}

// The first prefix of the VNet, its subnets or its route-table copies that cannot be written,
// with what holds it; empty when all can.
std::string firstBadPrefix(const Value& vnet, const Subnets& subnets, const Pathbooks* pathbooks) {
    for (const auto& p : azure::addressPrefixes(vnet)) {
        if (auto problem = prefixProblem(p); !problem.empty()) return problem + " (address space)";
    }
    for (const auto& subnet : subnets.getSubnets()) {
        for (const auto& p : subnet->getAddressPrefixes()) {
            if (auto problem = prefixProblem(p); !problem.empty()) return problem + " (subnet " + subnet->getName() + ")";
        }
    }
    if (!pathbooks) return "";
    for (const auto& [source, pathbook] : pathbooks->rTables) {
        for (const auto& route : pathbook->getRoutes()) {
            if (auto problem = prefixProblem(route->dest); !problem.empty())
                return problem + " (a route of route table " + source + ")";
        }
    }
    return "";
}

}  // namespace

void processVnet(const Run& run, Account& a, const Value& vnet) {
    log::Logger& logger = log::getLogger("tq");
    const std::string name = azure::name(vnet);
    const std::string location = azure::location(vnet);

    Common::logVnetHeader(vnet);
    logger.warning("- Process " + location + "/" + name);
    if (skipSwitchedVnet(a, vnet)) return;
    // Its Terraform needs the location's region name: without it nothing of the VNet is written.
    if (!has(Common::REGION, location)) {
        logger.error("**Error** vnet " + name + " (resource group " + idPart(azure::id(vnet), Scoutkit::RG_I) +
                     "): location '" + location + "' is not in the region table of the data file -- skipped");
        return;
    }
    // Without configured gateway names the names are derived from the location's short code.
    if (has(run.YAML, "configure_gw_name") && !pyEqualsTrue(at(run.YAML, "configure_gw_name")) && !hasGatewayShortCode(location)) {
        logger.error("**Error** vnet " + name + " (resource group " + idPart(azure::id(vnet), Scoutkit::RG_I) + "): location '" +
                     location + "' has no gateway short code to derive its gateway names from; set configure_gw_name to true "
                     "and give spoke_gw_name and transit_gw_name in its entry -- skipped");
        return;
    }
    // The gateway subnets are cut from nbra_cidr: without a usable one nothing of the VNet is written.
    if (const auto problem = Common::nbraCidrProblem(get(at(a.vnetsInYaml, name), "nbra_cidr"))) {
        logger.error("**Error** vnet " + name + " (resource group " + idPart(azure::id(vnet), Scoutkit::RG_I) + "): " + *problem + " -- skipped");
        return;
    }
    if (pyTruthy(at(run.YAML, "check_gateway_existence")) && Scoutkit::discoverSpokeGw(*a.cred, vnet)) return;

    Value vnetYaml = a.accYaml;
    Common::readVnetOption(a.vnetsInYaml, vnet, vnetYaml);
    Scoutkit::discoverVnet(vnet, *a.cred);
    const std::shared_ptr<Subnets> subnets = Scoutkit::discoverSubnets(vnet, vnetYaml);
    if (pyTruthy(at(vnetYaml, "configure_subnet_groups"))) {
        Scoutkit::validateSubnetGroups(subnets->getSubnetMap(), vnetYaml);
    }
    Scoutkit::discover_route_table_without_subnet_in_region(*a.network_client, location);
    const Scoutkit::VnetPathbooks vnet2RTableMap = Scoutkit::discover_route_tables(*a.cred, vnetYaml, vnet);
    const auto mine = vnet2RTableMap.find(name);
    const bool hasTables = mine != vnet2RTableMap.end() && mine->second;

    const std::string resource_group = idPart(azure::id(vnet), Scoutkit::RG_I);
    // Every prefix is written inside quotes: one that would break out of them stops the VNet
    // before anything of it is written.
    if (const auto problem = firstBadPrefix(vnet, *subnets, hasTables ? mine->second.get() : nullptr); !problem.empty()) {
        logger.error("**Error** vnet " + name + " (resource group " + resource_group + "): " + problem + " -- skipped");
        return;
    }
    std::string prefixLst;
    for (const auto& p : azure::addressPrefixes(vnet)) prefixLst += (prefixLst.empty() ? "\"" : ",\"") + p + "\"";
    Value var_route_tables = "";
    Value route_tables = Value::object();
    if (hasTables && mine->second->getPathbookCount() > 0) {
        var_route_tables = "variable \"" + tf::routeTablesVariable(name) + "\" {}";
        route_tables = "var." + tf::routeTablesVariable(name);
    }
    const Value vnetTags = azure::tags(vnet);
    const Value tags = vnetTags.is_null() ? Value::object() : vnetTags;
    const Value dhcp = azure::attr(vnet, "dhcp_options");
    const Value dns_servers = dhcp.is_null() ? Value::array() : azure::attr(vnet, "dhcp_options.dns_servers");
    const Value main_route_table_prefix = Common::getMainTablePrefix(name);

    const Value& entry = at(a.vnetsInYaml, name);
    Value update = Value::object();
    update["vnet_name"] = name;
    update["vnet_cidr"] = "[" + prefixLst + "]";
    update["nbra_cidr"] = at(entry, "nbra_cidr");
    update["region"] = at(Common::REGION, location);
    update["resource_group"] = resource_group;
    update["var_route_tables"] = var_route_tables;
    update["route_tables"] = route_tables;
    update["use_azs"] = toLower(pyStr(at(entry, "use_azs")));
    update["provider"] = at(a.subscriptionInfo, "alias");
    update["tags"] = tags;
    update["dns_servers"] = dns_servers;
    update["disable_bgp_propagation"] = Scoutkit::isVnetWithVng(*a.cred, vnet, Scoutkit::VPN) ? "false" : "true";
    update["main_route_table_prefix"] = main_route_table_prefix;
    for (const auto& [k, v] : update.items()) vnetYaml[k] = v;

    Terraform::backend().generateVnetTf(vnetYaml);
    Terraform::backend().generateVnetResourceTf(vnetYaml);
    if (hasTables) {
        const Value& replication = at(run.YAML, "configure_shared_route_table_replication");
        if (pyEqualsFalse(replication)) {
            Terraform::backend().pathbooksToHcl(name, *mine->second);
        } else {
            Terraform::backend().pathbooksReplicationToHcl(name, *mine->second);
        }
    }
    Terraform::backend().subnetsToHcl(name, *subnets);
    Terraform::backend().subnetsToTfImport(vnet, *subnets);
    Terraform::backend().undoSubnetsToTfImport(vnet, *subnets);

    const Value& replication = at(run.YAML, "configure_shared_route_table_replication");
    if (greaterThanZero(replication) && hasTables) {
        addDiscoveryEntries(a.discoveryInfo, vnet, *mine->second);
        a.entriesMade.insert(azure::id(vnet));
    }
}

}  // namespace tq::arm::discovery
