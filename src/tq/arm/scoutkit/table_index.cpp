/*
 * Builds and caches an index over one route-table listing, so that route-table discovery looks
 * only at the tables that can matter for a VNet. buildTableIndex sorts each table into one or more
 * groups: tables without subnets by location, tables by name, tables by each VNet they serve, and
 * the tables every VNet's walk must see. It stops and marks the index unusable at the first entry
 * whose shape it cannot read. forVnet merges the groups that concern one VNet into positions in
 * listing order. routeTableIndex stores each built index in the read cache under the listing's
 * address.
 */
#include "tq/arm/scoutkit/table_index.h"

#include <algorithm>
#include <cstdint>

#include "tq/arm/basekit.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/vnet_identity.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ReadCache.h"

namespace tq::arm::scoutkit {

namespace {

// The same reserved-name test that skipTable in route-table discovery applies to each subnet of a
// table; entries of the list that are not text never match.
bool reservedSubnetName(const std::string& name) {
    const Value& reserved = Common::AZURE_SUBNET;
    return std::any_of(reserved.begin(), reserved.end(),
                       [&](const Value& r) { return r.is_string() && r.get_ref<const std::string&>() == name; });
}

// The name test with which skipTable logs a table as the system's own, whatever VNet it serves.
bool systemOwnName(const std::string& name) { return startsWith(name, "org_") || name.find("nimbara") != std::string::npos; }

// Positions are indexes into `tables`, and the index keeps the listing alive. On an early return
// the groups filled so far stay in place, but callers only use them when `usable` is true.
RouteTableIndex buildTableIndex(std::shared_ptr<const std::vector<Value>> tables) {
    RouteTableIndex index;
    index.tables = tables;
    bool firstOtherSeen = false;
    for (size_t i = 0; i < tables->size(); ++i) {
        const Value& rt = (*tables)[i];
        const Value& refs = azure::listRef(rt, "subnets");
        const Value location = get(rt, "location");
        // Location is checked first, before the table counts as with or without subnets.
        if (!location.is_string()) {
            index.usable = false;
            return index;
        }
        // A table with no subnets is passed silently by every VNet's walk, so it goes only into
        // the by-region group, never into a VNet's list.
        if (refs.empty()) {
            const Value id = get(rt, "id");
            if (!get(rt, "name").is_string() || !id.is_string() ||
                pySplit(id.get<std::string>(), "/").size() <= static_cast<size_t>(Scoutkit::RG_I)) {
                index.usable = false;
                return index;
            }
            index.withoutSubnetsByRegion[location.get<std::string>()].emplace_back(i, idPart(id.get<std::string>(), Scoutkit::RG_I));
            continue;
        }
        const std::string name = azure::name(rt);
        index.servingByName[name].push_back(i);
        bool reserved = false;
        std::vector<std::string> vnets;
        for (const auto& ref : refs) {
            const Value id = get(ref, "id");
            if (!id.is_string()) {
                index.usable = false;
                return index;
            }
            const std::vector<std::string> parts = pySplit(id.get<std::string>(), "/");
            if (parts.size() <= static_cast<size_t>(Scoutkit::SUBNET_I)) {
                index.usable = false;
                return index;
            }
            // A table touching a reserved subnet anywhere is logged as skipped by every VNet's
            // walk, so it joins the shared list.
            reserved = reserved || reservedSubnetName(parts[Scoutkit::SUBNET_I]);
            const std::string vnet = vnetKeyOfSubnet(id.get<std::string>());
            // A table serving two subnets of VNet A and one of VNet B is listed once under A and
            // once under B.
            if (std::find(vnets.begin(), vnets.end(), vnet) == vnets.end()) vnets.push_back(vnet);
        }
        for (const auto& vnet : vnets) index.servingByVnet[vnet].push_back(i);
        const bool own = systemOwnName(name);
        // Only the first serving table without a system name is shared. It is the first table
        // whose walk in skipTable reaches the read of the default-table option.
        if (own || reserved || !firstOtherSeen) index.examinedForEveryVnet.push_back(i);
        if (!own) firstOtherSeen = true;
    }
    return index;
}

}  // namespace

// Merges the shared list, the VNet's own tables and the tables carrying its default name. Sorting
// and then removing duplicates gives each position once, in listing order; for example {0,4} plus
// {4,7} gives 0,4,7.
std::vector<size_t> RouteTableIndex::forVnet(const std::string& vnetKey, const std::string& defaultTableName) const {
    std::vector<size_t> out = examinedForEveryVnet;
    if (auto it = servingByVnet.find(vnetKey); it != servingByVnet.end()) out.insert(out.end(), it->second.begin(), it->second.end());
    if (!defaultTableName.empty())
        if (auto it = servingByName.find(defaultTableName); it != servingByName.end())
            out.insert(out.end(), it->second.begin(), it->second.end());
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::shared_ptr<const RouteTableIndex> routeTableIndex(std::shared_ptr<const std::vector<Value>> tables) {
    // Keyed by the listing itself: a listing read again (after a write) gets its own index.
    const std::string key = "route-table-index\n" + std::to_string(reinterpret_cast<std::uintptr_t>(tables.get()));
    // A hit counts only when the cached index holds this very listing, so a different listing that
    // reuses a freed address gets a fresh index.
    if (auto hit = azure::ReadCache::lookupDerived<RouteTableIndex>(key); hit && hit->tables == tables) return hit;
    auto index = std::make_shared<const RouteTableIndex>(buildTableIndex(std::move(tables)));
    azure::ReadCache::storeDerived<RouteTableIndex>(key, index);
    return index;
}

}  // namespace tq::arm::scoutkit
