#pragma once
// Shared pieces of the peering operations of SwitchTraffic: the revert records of a peering,
// the request body that re-creates one, and the register of peering writes that were started
// without being awaited.
#include <optional>
#include <string>

#include "tq/arm/res/RecordKey.h"
#include "tq/azure/ArmClient.h"
#include "tq/core/Value.h"
#include "tq/log/Logger.h"

namespace tq::arm::peering {

// PeeringProperties of a peering as Azure returned it on a read: "id", "name",
// "allow_virtual_network_access", "allow_forwarded_traffic", "allow_gateway_transit",
// "use_remote_gateways", "remote_virtual_network" {"id"}, in this order, then its other
// writable settings ("do_not_verify_remote_gateways", "peer_complete_vnets",
// "enable_only_ipv6_peering", "local_subnet_names", "remote_subnet_names", the four address
// spaces and "remote_bgp_communities"); unset values are null.
Value properties(const Value& peering);

// The create-or-update body that gives a peering the settings of a PeeringProperties record.
// Null flags are left out, so Azure applies its defaults as it did when the peering was made.
Value requestBody(const Value& peeringProperties);

// LocalPeeringRecord: the first five keys of a PeeringPair.
Value localRecord(const std::string& subscriptionId, const std::string& rgName, const std::string& vnetName,
                  const std::string& peeringName, const Value& peeringProperties);

using res::subVnetKey;

// The resource id of a VNet's peering.
std::string peeringId(const std::string& subscriptionId, const std::string& rgName, const std::string& vnetName,
                      const std::string& peeringName);

// The YAML option switch_traffic.delete_peering asks for no peering deletion: the text "no",
// or the boolean false that an unquoted `no` is read as.
bool deletePeeringIsNo(const Value& deletePeering);

// Peerings the peering operations leave to their own paths: one whose name begins with
// `exclude` (made by the controller) and one that leads to a virtual hub. Logs why at info
// through `logger` and gives true for those.
bool leftToItsOwnPath(log::Logger& logger, const Value& listedPeering, const std::optional<std::string>& exclude);

// Writes to a peering that were started and not awaited, by peering resource id (compared
// without regard to letter case). Any operation that reads, changes or deletes a peering
// calls awaitPending first, so it never sees the peering half-way through an earlier update
// and never collides with it (409).
void addPending(const std::string& peeringId, azure::Poller poller);
bool isPending(const std::string& peeringId);
// Waits for the write in flight on that peering, if any. A write that failed is logged at
// error ("  **Error** " and Azure's text) and gives false.
bool awaitPending(const std::string& peeringId);
// Waits for every write in flight; returns how many failed.
int awaitAllPending();
// Test support: forget every pending write.
void resetPendingForTests();

}  // namespace tq::arm::peering
