// Staged route tables and the old-to-new route-table map, read back from the copies' tags.
#include <map>

#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {
std::string resourceGroupOf(const Value& resource) { return idPart(azure::id(resource), Scoutkit::RG_I); }

std::string stagedEntry(const Value& rtb) { return azure::name(rtb) + ":" + resourceGroupOf(rtb); }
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
    // The subscription's listing, shared with the read cache: this runs for every VNet, so
    // each table costs no more here than a name and a tag compared.
    const auto listing = network_client.route_tables().list_all_shared();
    const std::vector<Value>& tables = *listing;
    std::map<std::string, const Value*> byName;  // the last table of a name wins
    for (const auto& t : tables) byName[azure::name(t)] = &t;

    std::vector<std::string> stagedUdrLst;
    Value orgPathbookInfo = Value::object();
    const std::string vnetName = azure::name(vnet);
    // isMainRtb, with the main tables' names worked out once.
    const Value prefix = Common::getMainTablePrefix(vnetName);
    const std::string mainBase = prefix.is_null() ? vnetName : pyStr(prefix);
    const std::string main1 = mainBase + "-main-1", main2 = mainBase + "-main-2";
    const std::string vnetRg = resourceGroupOf(vnet);
    const Value vnetTag(vnetName);
    for (const auto& table : tables) {
        const std::string tableName = azure::name(table);
        if ((tableName == main1 || tableName == main2) && resourceGroupOf(table) == vnetRg) {
            stagedUdrLst.push_back(stagedEntry(table));
            continue;
        }
        const Value& tags = azure::attrRef(table, "tags");
        if (!tags.is_object()) continue;
        if (!has(tags, "vnet") || at(tags, "vnet") != vnetTag) continue;
        if (!has(tags, "Org_RT")) continue;
        const Value& origin = at(tags, "Org_RT");
        if (!origin.is_string() || !startsWith(origin.get<std::string>(), "org_")) {
            logger.warning("  **Alert** cannot find org_<pathbookId> in the Org_RT tag of new route table " +
                           azure::id(table));
            continue;
        }
        const std::string original = origin.get<std::string>().substr(4);
        const auto found = byName.find(original);
        if (!revert) {
            if (found == byName.end() || !Scoutkit::isPathbookUsedInVnet(*found->second, vnet)) continue;
            rtb_target_rtb_map[original] = azure::name(table);
        } else {
            if (!Scoutkit::isPathbookUsedInVnet(table, vnet)) continue;
            rtb_target_rtb_map[azure::name(table)] = original;
            if (!has(orgPathbookInfo, original) && found != byName.end()) orgPathbookInfo[original] = *found->second;
        }
        stagedUdrLst.push_back(stagedEntry(table));
    }
    return {stagedUdrLst, orgPathbookInfo};
}

}  // namespace tq::arm
