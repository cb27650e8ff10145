// Staged route tables and the old-to-new route-table map, read back from the copies' tags.
#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ReadCache.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {
std::string resourceGroupOf(const Value& resource) { return idPart(azure::id(resource), Scoutkit::RG_I); }

std::string stagedEntry(const Value& rtb) { return azure::name(rtb) + ":" + resourceGroupOf(rtb); }

// A subnet of the VNet (its id begins with `subnetPrefix`, the VNet's lower-cased id and
// "/subnets/") uses the table: the VNet itself, not a namesake in another resource group.
bool usedByVnet(const Value& rtb, const std::string& subnetPrefix) {
    for (const Value& ref : azure::subnets(rtb))
        if (startsWith(toLower(azure::id(ref)), subnetPrefix)) return true;
    return false;
}

// The subscription's route tables by what a VNet's pass looks them up by, built once per
// listing: the pass runs for every VNet and would otherwise go through every table each time.
struct PathbookIndex {
    azure::ReadCache::Items listing;
    // Lower-cased name -> tables: every team may call its table "rt-web", each in its own
    // resource group.
    std::map<std::string, std::vector<const Value*>> byName;
    // Positions in the listing, by exact name and by the text of the "vnet" tag.
    std::unordered_map<std::string, std::vector<size_t>> byExactName, byVnetTag;
};

std::shared_ptr<const PathbookIndex> pathbookIndex(const azure::NetworkManagementClient& client) {
    auto listing = client.route_tables().list_all_without_routes();
    // One index per subscription, made again when the listing changed (after a write).
    const std::string key = "pathbook-index\n" + client.arm()->endpoint() + "\n" + toLower(client.subscriptionId());
    if (auto hit = azure::ReadCache::lookupDerived<PathbookIndex>(key); hit && hit->listing == listing) return hit;
    auto index = std::make_shared<PathbookIndex>();
    index->listing = listing;
    const auto& tables = *listing;
    for (size_t i = 0; i < tables.size(); ++i) {
        const Value& t = *tables[i];
        const std::string name = azure::name(t);
        index->byName[toLower(name)].push_back(&t);
        index->byExactName[name].push_back(i);
        const Value& tags = azure::attrRef(t, "tags");
        if (tags.is_object() && has(tags, "vnet") && at(tags, "vnet").is_string())
            index->byVnetTag[at(tags, "vnet").get<std::string>()].push_back(i);
    }
    azure::ReadCache::storeDerived<PathbookIndex>(key, index);
    return index;
}

// The names of a VNet's two main tables.
std::pair<std::string, std::string> mainTableNames(const std::string& vnetName) {
    const Value prefix = Common::getMainTablePrefix(vnetName);
    const std::string base = prefix.is_null() ? vnetName : pyStr(prefix);
    return {base + "-main-1", base + "-main-2"};
}

// The original a copy names in its Org_RT tag, when it is a copy made for the VNet; "" when not
// (an alert when the tag is not what a copy carries).
std::string originalOfCopy(const Value& table, const Value& vnetTag, log::Logger& logger) {
    const Value& tags = azure::attrRef(table, "tags");
    if (!tags.is_object()) return "";
    if (!has(tags, "vnet") || at(tags, "vnet") != vnetTag) return "";
    if (!has(tags, "Org_RT")) return "";
    const Value& origin = at(tags, "Org_RT");
    if (!origin.is_string() || !startsWith(origin.get<std::string>(), "org_")) {
        logger.warning("  **Alert** cannot find org_<pathbookId> in the Org_RT tag of new route table " + azure::id(table));
        return "";
    }
    return origin.get<std::string>().substr(4);
}

// Revert run on a record that holds the tables the subnets had: the tables the VNet is switched
// back from are its main tables and the copies its subnets are on now, and only those are read.
// The subscription's listing answers with every table's routes, and after the switch-over each
// new table holds a route to every other spoke: read for every VNet it would cost the square of
// the estate. The originals are not looked up: the record names each subnet's table by id.
std::vector<std::string> revertPathbook(const SwitchTraffic::NetworkManagementClient& client, const Value& vnet,
                                        Value& rtb_target_rtb_map, log::Logger& logger) {
    const std::string vnetName = azure::name(vnet);
    const std::string vnetRg = resourceGroupOf(vnet);
    const std::string subnetPrefix = toLower(azure::id(vnet)) + "/subnets/";
    const auto [main1, main2] = mainTableNames(vnetName);
    // (resource group, name) of each table to read, once each: ids compare without letter case.
    std::vector<std::pair<std::string, std::string>> wanted;
    std::set<std::string> seen;
    auto want = [&](const std::string& rg, const std::string& name) {
        if (seen.insert(toLower(rg + "/" + name)).second) wanted.emplace_back(rg, name);
    };
    want(vnetRg, main1);
    want(vnetRg, main2);
    // A VNet's subnets use tables of its own subscription only, as the listing holds them.
    const std::string subscription = toLower(client.subscriptionId());
    for (const Value& subnet : client.subnets().list(vnetRg, vnetName)) {
        const std::string tableId = azure::routeTableId(subnet);
        if (tableId.empty() || toLower(idPart(tableId, Scoutkit::SUB_I)) != subscription) continue;
        want(idPart(tableId, Scoutkit::RG_I), idPart(tableId, -1));
    }
    const Value vnetTag(vnetName);
    std::vector<std::string> staged;
    for (const auto& [rg, name] : wanted) {
        Value table;
        try {
            table = client.route_tables().get(rg, name);
        } catch (const AzureError& e) {
            if (e.notFound()) continue;
            throw;
        }
        const std::string tableName = azure::name(table);
        if ((tableName == main1 || tableName == main2) && resourceGroupOf(table) == vnetRg) {
            staged.push_back(stagedEntry(table));
            continue;
        }
        const std::string original = originalOfCopy(table, vnetTag, logger);
        if (original.empty() || !usedByVnet(table, subnetPrefix)) continue;
        rtb_target_rtb_map[tableName] = original;
        staged.push_back(stagedEntry(table));
    }
    return staged;
}

// The tables of `tables` in the region of `copy`: a copy lies in its original's region.
std::vector<const Value*> inRegionOf(const std::vector<const Value*>& tables, const Value& copy) {
    const std::string region = toLower(azure::location(copy));
    std::vector<const Value*> out;
    for (const Value* t : tables)
        if (region.empty() || toLower(azure::location(*t)) == region) out.push_back(t);
    return out;
}
}  // namespace

bool SwitchTraffic::isMainRtb(const Value& vnet, const Value& rtb) {
    if (resourceGroupOf(rtb) != resourceGroupOf(vnet)) return false;
    const std::string vnetName = azure::name(vnet);
    const Value prefix = Common::getMainTablePrefix(vnetName);
    const std::string base = prefix.is_null() ? vnetName : pyStr(prefix);
    const std::string name = azure::name(rtb);
    return name == base + "-main-1" || name == base + "-main-2";
}

std::pair<std::vector<std::string>, Value> SwitchTraffic::discoverPathbook(const NetworkManagementClient& network_client,
                                                                           bool revert, const Value& vnet,
                                                                           Value& rtb_target_rtb_map) {
    log::Logger& logger = log::getLogger(LOGGER_NAME);
    if (revert) {
        const auto record = res::Globals::getRevertInfo();
        if (record && record->holds(res::RevertSection::SubnetTables))
            return {revertPathbook(network_client, vnet, rtb_target_rtb_map, logger), Value::object()};
    }
    // The subscription's listing (without routes: not read here), shared with the read cache,
    // and its index: this runs for every VNet, so only the tables that may be the VNet's are
    // looked at.
    const auto index = pathbookIndex(network_client);
    const auto& tables = *index->listing;
    const auto& byName = index->byName;

    std::vector<std::string> stagedUdrLst;
    Value orgPathbookInfo = Value::object();
    const std::string vnetName = azure::name(vnet);
    const std::string subnetPrefix = toLower(azure::id(vnet)) + "/subnets/";
    // isMainRtb, with the main tables' names worked out once.
    const auto [main1, main2] = mainTableNames(vnetName);
    const std::string vnetRg = resourceGroupOf(vnet);
    const Value vnetTag(vnetName);
    // Every other table is passed over below: neither a main table nor tagged with the VNet.
    std::vector<size_t> candidates;
    for (const std::string* key : {&main1, &main2})
        if (auto it = index->byExactName.find(*key); it != index->byExactName.end())
            candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    if (auto it = index->byVnetTag.find(vnetName); it != index->byVnetTag.end())
        candidates.insert(candidates.end(), it->second.begin(), it->second.end());
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    for (const size_t position : candidates) {
        const Value& table = *tables[position];
        const std::string tableName = azure::name(table);
        if ((tableName == main1 || tableName == main2) && resourceGroupOf(table) == vnetRg) {
            stagedUdrLst.push_back(stagedEntry(table));
            continue;
        }
        const std::string original = originalOfCopy(table, vnetTag, logger);
        if (original.empty()) continue;
        const auto named = byName.find(toLower(original));
        const std::vector<const Value*> namesakes = named == byName.end() ? std::vector<const Value*>{} : named->second;
        if (!revert) {
            std::vector<const Value*> used;
            for (const Value* t : namesakes)
                if (usedByVnet(*t, subnetPrefix)) used.push_back(t);
            if (used.size() > 1) used = inRegionOf(used, table);
            if (used.empty()) continue;
            if (used.size() > 1) {
                logger.warning("  **Alert** route tables named " + original + " in several resource groups are used by " +
                               vnetName + ": the original of new route table " + azure::id(table) +
                               " is unknown -- skipped");
                continue;
            }
            rtb_target_rtb_map[original] = azure::name(table);
            if (!has(orgPathbookInfo, original)) orgPathbookInfo[original] = *used.front();
        } else {
            if (!usedByVnet(table, subnetPrefix)) continue;
            rtb_target_rtb_map[azure::name(table)] = original;
            if (!has(orgPathbookInfo, original)) {
                const std::vector<const Value*> candidates = inRegionOf(namesakes, table);
                if (candidates.size() == 1) {
                    orgPathbookInfo[original] = *candidates.front();
                } else if (candidates.size() > 1) {
                    // Moving the subnets back to a namesake would give them another table's routes.
                    logger.warning("  **Alert** route tables named " + original +
                                   " in several resource groups: the original of new route table " + azure::id(table) +
                                   " is unknown");
                }
            }
        }
        stagedUdrLst.push_back(stagedEntry(table));
    }
    return {stagedUdrLst, orgPathbookInfo};
}

std::map<std::string, std::vector<std::string>> SwitchTraffic::taggedCopies(const NetworkManagementClient& network_client,
                                                                            const Value& vnet) {
    const auto index = pathbookIndex(network_client);
    std::map<std::string, std::vector<std::string>> out;
    const auto tagged = index->byVnetTag.find(azure::name(vnet));
    if (tagged == index->byVnetTag.end()) return out;
    for (const size_t position : tagged->second) {
        const Value& table = *(*index->listing)[position];
        const Value& tags = azure::attrRef(table, "tags");
        if (!tags.is_object() || !has(tags, "Org_RT")) continue;
        const Value& origin = at(tags, "Org_RT");
        if (!origin.is_string() || !startsWith(origin.get<std::string>(), "org_")) continue;
        out[toLower(origin.get<std::string>().substr(4))].push_back(stagedEntry(table));
    }
    return out;
}

}  // namespace tq::arm
