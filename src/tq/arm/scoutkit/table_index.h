#pragma once
// An index of the subscription's route-table listing, built once per listing (and kept in the
// read cache beside it): which tables serve subnets of which VNet, which ones every VNet's walk
// logs, and the tables without subnets by region. Route-table discovery and the report of
// tables without subnets then look at the few tables that concern a VNet instead of walking
// the whole listing for every VNet, and log exactly what the full walk would.
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "tq/core/Value.h"

namespace tq::arm::scoutkit {

struct RouteTableIndex {
    std::shared_ptr<const std::vector<Value>> tables;  // the listing, kept alive with its index
    // False when some table does not have the shape the index relies on (a subnet reference
    // without a full id, a table without location or id): callers then walk the whole listing,
    // which fails where it always did.
    bool usable = true;
    // Tables, by position in the listing, that serve subnets and that every VNet's walk looks
    // at: the system's own, those tied to an Azure-reserved subnet, and the first other table
    // (where the walk first reads the VNet's default-table option).
    std::vector<size_t> examinedForEveryVnet;
    std::unordered_map<std::string, std::vector<size_t>> servingByVnet;  // VNet key (vnet_identity.h) -> tables
    std::unordered_map<std::string, std::vector<size_t>> servingByName;  // table name -> tables
    // Tables with no subnet, by location: position and resource group.
    std::unordered_map<std::string, std::vector<std::pair<size_t, std::string>>> withoutSubnetsByRegion;

    // The tables a VNet's walk must look at, in listing order; every other table would be
    // passed over without a line. `vnetKey` is the VNet's key (vnet_identity.h);
    // `defaultTableName` is "" when the VNet has no default table.
    std::vector<size_t> forVnet(const std::string& vnetKey, const std::string& defaultTableName) const;
};

// The index of a listing (built once while the read cache is on, else on every call).
std::shared_ptr<const RouteTableIndex> routeTableIndex(std::shared_ptr<const std::vector<Value>> tables);

}  // namespace tq::arm::scoutkit
