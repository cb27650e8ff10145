// What a VNet's stages rely on, checked before they change anything: in a forward run, that the
// apply made the route tables and the spoke gateway the stages use; in a revert run whose
// record does not name the gateways, which transit the controller has the spoke attached to.
// The controller's gateways are read once per account, their attachments at most once more.
#include <algorithm>
#include <set>
#include <unordered_map>

#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/subnet_moves.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

std::string tableNameOfId(const std::string& id) { return id.substr(id.rfind('/') + 1); }

std::string vnetResourceGroup(const VnetPass& p) { return idPart(azure::id(p.vnet), Scoutkit::RG_I); }

// The controller's gateways, for the account; null when they could not be read (the reason in
// a.gatewaysFailure).
const std::map<std::string, ControllerGateway>* accountGateways(const SwitchRun& run, SwitchAccount& a) {
    if (a.controllerGateways || !a.gatewaysFailure.empty()) return a.controllerGateways ? &*a.controllerGateways : nullptr;
    try {
        const Value reply = Nimbara::list_gateway_info(run.apiEndpoint(), run.CID, "");
        if (!pyEqualsTrue(get(reply, "return"))) throw Error("the controller refused list_gateway_info");
        const Value& results = at(reply, "results");
        if (!results.is_array()) throw Error("list_gateway_info gave no list of gateways");
        std::map<std::string, ControllerGateway> gateways;
        for (const Value& g : results) {
            const Value name = get(g, "gw_name");
            if (!name.is_string()) continue;
            const auto text = [&g](const char* key) {
                const Value v = get(g, key);
                return v.is_string() ? v.get<std::string>() : std::string();
            };
            gateways[name.get<std::string>()] = ControllerGateway{text("gw_type"), text("vpc_id"), text("ha_gw_name")};
        }
        a.controllerGateways = std::move(gateways);
    } catch (const std::exception& e) {
        a.gatewaysFailure = e.what();
        if (a.gatewaysFailure.empty()) a.gatewaysFailure = "no answer";
    }
    return a.controllerGateways ? &*a.controllerGateways : nullptr;
}

bool isGatewayOfType(const std::map<std::string, ControllerGateway>& gateways, const std::string& name,
                     const std::string& type) {
    const auto found = gateways.find(name);
    return found != gateways.end() && found->second.type == type;
}

// The VNet's entry of discovery.json: its copied tables, each with its subnets and the copy
// each moves to; null when discovery copied none of the VNet's tables. The entries are indexed
// once for the account: a scan per VNet would cost the square of the estate.
const Value* discoveredTables(SwitchAccount& a, const std::string& vnetId) {
    if (!a.discoveryInfo) {
        std::shared_ptr<const Value> info = Terraform::records().readDiscoveryInfo();
        const Value& groups = at(*info, "rtbSubnetGwGroupInfos");
        if (!groups.is_object()) throw TypeError("rtbSubnetGwGroupInfos is not a mapping");
        std::unordered_map<std::string, const Value*> byVnet;
        // Ids compare without letter case; of two spellings the first counts.
        for (auto it = groups.begin(); it != groups.end(); ++it) byVnet.emplace(toLower(it.key()), &it.value());
        a.discoveredByVnet = std::move(byVnet);
        a.discoveryInfo = std::move(info);
    }
    const auto found = a.discoveredByVnet.find(toLower(vnetId));
    return found == a.discoveredByVnet.end() ? nullptr : found->second;
}

// The route tables the stages move the VNet's subnets onto, as the apply makes them in the
// VNet's resource group: the two main tables, and a copy of each table discovery.json names for
// the VNet that a subnet of it still uses (with shared-table replication, the copy discovery.json
// gives each of those subnets). Read from the kept route-table listing.
void addMissingTables(SwitchAccount& a, const VnetPass& p, std::vector<std::string>& missing) {
    const std::string vnetRg = toLower(vnetResourceGroup(p));
    // Lower-cased "<name>" of a "<name>:<resource group>" in the VNet's resource group, else "".
    const auto inVnetRg = [&vnetRg](const std::string& entry) {
        const size_t colon = entry.rfind(':');
        if (colon == std::string::npos || toLower(entry.substr(colon + 1)) != vnetRg) return std::string();
        return toLower(entry.substr(0, colon));
    };
    std::set<std::string> staged;
    for (const std::string& entry : p.stagedUdrLst) staged.insert(inVnetRg(entry));
    const Value prefix = Common::getMainTablePrefix(p.name);
    const std::string base = prefix.is_null() ? p.name : pyStr(prefix);
    for (const std::string& main : {base + "-main-1", base + "-main-2"})
        if (!staged.count(toLower(main))) missing.push_back("route table " + main);

    const Value* copied = discoveredTables(a, azure::id(p.vnet));
    if (!copied || !copied->is_object()) return;
    // Subnet name -> the lower-cased name of the table it is on now.
    std::map<std::string, std::string> tableOf;
    for (const Value& subnet : azure::subnets(p.vnet)) {
        const std::string id = azure::routeTableId(subnet);
        if (!id.empty()) tableOf[azure::name(subnet)] = toLower(tableNameOfId(id));
    }
    const auto copies = SwitchTraffic::taggedCopies(*a.network_client, p.vnet);
    const bool replicated = res::YamlContext::getSharedRouteTableReplication() > 0;
    for (auto source = copied->begin(); source != copied->end(); ++source) {
        const std::string original = toLower(source.key());
        std::vector<std::string> onIt;  // the subnets still on a table of the original's name
        for (const auto& [subnet, table] : tableOf)
            if (table == original) onIt.push_back(subnet);
        if (onIt.empty()) continue;
        std::set<std::string> made;  // lower-cased names of its copies in the VNet's resource group
        if (const auto found = copies.find(original); found != copies.end())
            for (const std::string& entry : found->second) made.insert(inVnetRg(entry));
        made.erase("");
        if (made.empty()) {
            missing.push_back("the copy of route table " + source.key());
            continue;
        }
        if (!replicated || !source.value().is_array()) continue;
        for (const Value& item : source.value()) {
            const Value subnet = get(item, "subnetId"), copy = get(item, "rtbName");
            if (!subnet.is_string() || !copy.is_string()) continue;
            const bool needed = std::find(onIt.begin(), onIt.end(), subnet.get<std::string>()) != onIt.end();
            const std::string what = "route table " + copy.get<std::string>();
            if (needed && !made.count(toLower(copy.get<std::string>())) &&
                std::find(missing.begin(), missing.end(), what) == missing.end())
                missing.push_back(what);
        }
    }
}

// What the move would leave undone, decided per subnet as the move decides: the subnets whose
// table has no copy of their own (a namesake of another resource group, or of other letter case,
// is another table), and the tables whose copies discovery.json does not name.
struct UnmovableSubnets {
    std::vector<std::string> withoutCopy;       // "subnet <name> on route table <table> of resource group <rg>"
    std::vector<std::string> notInDiscovery;    // table names
};

UnmovableSubnets unmovableSubnets(const SwitchAccount& a, const VnetPass& p) {
    UnmovableSubnets out;
    const SubnetMovePlanner planner(*p.vnetYaml, *a.network_client, p.vnet, p.rtb_target_rtb_map, p.orgPathbookInfo);
    for (const Value& subnet : azure::subnets(p.vnet)) {
        const SubnetMove move = planner.plan(subnet);
        if (move.kind == SubnetMove::Kind::NoCopy) {
            const std::string tableId = azure::routeTableId(subnet);
            out.withoutCopy.push_back("subnet " + azure::name(subnet) + " on route table " + move.table +
                                      " of resource group " + idPart(tableId, Scoutkit::RG_I));
        } else if (move.kind == SubnetMove::Kind::NoDiscoveryEntry &&
                   std::find(out.notInDiscovery.begin(), out.notInDiscovery.end(), move.table) == out.notInDiscovery.end()) {
            out.notInDiscovery.push_back(move.table);
        }
    }
    return out;
}

// Every attached spoke gateway with its transit, over every transit gateway of the controller;
// null when the controller could not tell (the reason in a.attachmentsFailure).
const SpokeAttachments* spokeAttachments(const SwitchRun& run, SwitchAccount& a) {
    if (a.spokeAttachments || !a.attachmentsFailure.empty()) return a.spokeAttachments ? &*a.spokeAttachments : nullptr;
    const auto* gateways = accountGateways(run, a);
    if (!gateways) {
        a.attachmentsFailure = a.gatewaysFailure;
        return nullptr;
    }
    try {
        SpokeAttachments attached;
        for (const auto& [name, gateway] : *gateways) {
            if (gateway.type != "transit") continue;
            for (const std::string& spoke : Nimbara::list_attached_spoke(run.apiEndpoint(), run.CID, name)) {
                if (!attached.transitOf.emplace(spoke, name).second) continue;
                const auto known = gateways->find(spoke);
                if (known != gateways->end()) attached.byVpc[toLower(known->second.vpcId)].push_back(spoke);
            }
        }
        a.spokeAttachments = std::move(attached);
    } catch (const std::exception& e) {
        a.attachmentsFailure = e.what();
        if (a.attachmentsFailure.empty()) a.attachmentsFailure = "no answer";
    }
    return a.spokeAttachments ? &*a.spokeAttachments : nullptr;
}

}  // namespace

bool stagesCanRun(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const std::string notSwitched = p.name + " not switched, nothing changed";
    std::vector<std::string> missing;
    UnmovableSubnets unmovable;
    bool discovered = false;
    try {
        addMissingTables(a, p, missing);
        discovered = discoveredTables(a, azure::id(p.vnet)) != nullptr;
        unmovable = unmovableSubnets(a, p);
    } catch (const std::exception& e) {
        logger.error("**Error** discovery.json of " + a.target_location + " cannot be read -" + e.what() + " -- " + notSwitched);
        return false;
    }
    // A discovery that stopped before the VNet leaves the copies without the record of which
    // subnet takes which: the move would stop at the first such subnet, after the VNet changed.
    if (!unmovable.notInDiscovery.empty()) {
        const std::string what = discovered ? "route table " + pyJoin(unmovable.notInDiscovery, ", ") + " of " + p.name : p.name;
        logger.error("**Error** " + p.name + ": discovery.json of " + a.target_location + " holds no entry for " + what +
                     " -- run discovery for the account again and apply its Terraform; " + notSwitched);
        return false;
    }
    const auto* gateways = accountGateways(run, a);
    if (!gateways) {
        logger.error("**Error** cannot read the controller's gateways -" + a.gatewaysFailure + " -- " + notSwitched);
        return false;
    }
    if (!isGatewayOfType(*gateways, p.gw_name, "spoke")) missing.push_back("spoke gateway " + p.gw_name);
    if (!isGatewayOfType(*gateways, p.transit_name, "transit")) missing.push_back("transit gateway " + p.transit_name);
    if (!missing.empty()) {
        logger.error("**Error** " + p.name + ": " + pyJoin(missing, ", ") + " not found -- the Terraform of " +
                     a.target_location + " must be applied first; " + notSwitched);
        return false;
    }
    if (unmovable.withoutCopy.empty()) return true;
    // The move would leave these on the old paths and end the VNet half switched.
    logger.error("**Error** " + p.name + ": " + pyJoin(unmovable.withoutCopy, ", ") + ": no copy of its own was made for " +
                 p.name + ", so its subnets would stay on the old paths -- " + notSwitched);
    return false;
}

std::optional<AttachedSpoke> attachedSpokeOfVnet(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    const SpokeAttachments* attached = spokeAttachments(run, a);
    if (!attached) return std::nullopt;
    // Another spoke gateway of the VNet attached somewhere counts first: the YAML's is then not
    // the one the switch-over attached. The HA gateway goes with the YAML's.
    const auto own = a.controllerGateways->find(p.gw_name);
    const std::string ha = own == a.controllerGateways->end() ? "" : own->second.haGwName;
    const auto ofVnet = attached->byVpc.find(toLower(p.name + ":" + vnetResourceGroup(p)));
    if (ofVnet != attached->byVpc.end()) {
        for (const std::string& spoke : ofVnet->second)
            if (spoke != p.gw_name && spoke != ha) return AttachedSpoke{spoke, attached->transitOf.at(spoke)};
    }
    const auto found = attached->transitOf.find(p.gw_name);
    if (found == attached->transitOf.end()) return AttachedSpoke{};
    return AttachedSpoke{p.gw_name, found->second};
}

}  // namespace tq::arm::flipdrive
