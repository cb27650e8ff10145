#pragma once
// VWanMgmt: a VNet's Virtual WAN hub connections: tells a hub peering from a VNet peering,
// deletes and restores the connections, and serialises them for the revert record.
#include <string>
#include <utility>
#include <vector>

#include "tq/azure/ArmClient.h"
#include "tq/core/Value.h"

namespace tq::arm::res {

class VWanMgmt {
public:
    // The hub's name when the VNet id (a peering's remote VNet) is a virtual hub's managed VNet
    // ("HV_<hub>_<guid>"); an empty text for any other VNet.
    static std::string getVHubNameFromPeering(const std::string& remoteVnetId);
    // Deletes (and waits for) the hub connections whose remote VNet is this VNet; returns them
    // whole. In a dry run nothing is deleted and the same list is returned. A connection of a
    // hub in another subscription that the revert could not make again (its credential may
    // not write the hub's connections or peer with the VNet) is left in place with an error,
    // not returned, and counted in `leftInPlace`.
    static Value deleteVHubConnection(const Value& vnet, const Value& vnetYaml, int* leftInPlace = nullptr);
    // The stored form of a list deleteVHubConnection returned.
    static Value getSerialize(const Value& connections);
    // Re-creates the connections of a stored form, their writes side by side and all awaited;
    // returns the number that failed.
    static int restoreVhcConnection(const Value& vnet, const Value& vnetYaml, const Value& stored);
    // The same in two halves, so that the writes can run beside others: the writes started
    // (and the connections that failed already), then all of them awaited, returning how many
    // failed in all.
    struct StartedConnections {
        std::vector<std::pair<std::string, azure::Poller>> writes;  // by connection name
        int failed = 0;
    };
    static StartedConnections startVhcConnectionRestore(const Value& stored);
    static int awaitVhcConnectionRestore(StartedConnections& started);
};

}  // namespace tq::arm::res
