#pragma once
// Forward run: where the re-association puts each subnet of a VNet. The check before the VNet's
// first change and the move itself ask the same planner, so that a VNet whose move could not be
// whole is refused before anything of it changes, and what the check lets through is what moves.
#include <string>

#include "tq/azure/NetworkManagementClient.h"
#include "tq/core/Value.h"

namespace tq::arm {

// The Azure subnets (GatewaySubnet, AzureFirewallSubnet, ...) the switch-over never moves.
bool isReservedSubnetName(const std::string& name);
// The system's own spoke-gateway subnets: they stay on their tables in both directions.
bool isSpokeGatewaySubnetName(const std::string& name);
// Azure's ids (and names) compare without letter case.
bool sameIdAnyCase(const std::string& a, const std::string& b);

struct SubnetMove {
    enum class Kind {
        Reserved,          // an Azure subnet: stays
        SpokeGwSubnet,     // the spoke gateway's own subnet: stays
        Unassociated,      // no table (or the default one) and migrate_non_associated_subnet false: stays
        ToMainTable,       // no table (or the default one): onto a main table
        ToCopy,            // onto `copy`, the copy of its table in the VNet's resource group
        OnNewTable,        // already on one of the VNet's new tables
        NoCopy,            // its table (by id) has no copy of its own: it would stay on the old paths
        NoDiscoveryEntry,  // shared-table replication: discovery.json does not say which copy it takes
    };
    Kind kind = Kind::Reserved;
    std::string table;  // the name of its table now, "" for none
    std::string copy;   // ToCopy
};

class SubnetMovePlanner {
public:
    // `yaml` is the VNet's context; the map and orgPathbookInfo are discoverPathbook's, forward.
    SubnetMovePlanner(const Value& yaml, const azure::NetworkManagementClient& client, const Value& vnet,
                      const Value& rtb_target_rtb_map, const Value& orgPathbookInfo);

    // Reads a table only to tell whether a subnet already sits on a new one; writes nothing.
    SubnetMove plan(const Value& subnet) const;

    const std::string& mainTablePrefix() const { return prefix_; }
    const std::string& defaultTableName() const { return defaultTable_; }

private:
    const Value& yaml_;
    const azure::NetworkManagementClient& client_;
    const Value& map_;
    const Value& org_;
    std::string vnetName_, vnetId_, vnetRg_, prefix_, defaultTable_;
};

}  // namespace tq::arm
