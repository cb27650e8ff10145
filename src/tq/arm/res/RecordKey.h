#pragma once
// How the revert record files a VNet's entries.
#include <string>

namespace tq::arm::res {

// The key of a VNet's entries in the revert record: subscription id, ":" and VNet name.
inline std::string subVnetKey(const std::string& subscriptionId, const std::string& vnetName) {
    return subscriptionId + ":" + vnetName;
}

}  // namespace tq::arm::res
