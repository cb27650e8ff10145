#pragma once
// A VNet that a run reads again for every VNet it switches (the hub VNet a spoke is peered
// with, the transit gateway's VNet), whose answer grows with the estate (a peering per spoke):
// read once and kept in the run's read cache until a write of the run changes it.
#include <memory>
#include <string>

#include "tq/azure/NetworkManagementClient.h"
#include "tq/core/Value.h"

namespace tq::arm::kept {

// The VNet as virtual_networks().get would give it; its errors (not found included) as well,
// and those are not kept.
std::shared_ptr<const Value> vnet(const azure::NetworkManagementClient& client, const std::string& rg,
                                  const std::string& name);
// Only the VNet's id and name ({"id", "name"}), kept until the VNet itself is written or
// deleted: a change below it (a peering of the hub deleted for every spoke) leaves them as
// they are.
std::shared_ptr<const Value> vnetIdentity(const azure::NetworkManagementClient& client, const std::string& rg,
                                          const std::string& name);

}  // namespace tq::arm::kept
