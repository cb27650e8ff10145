#pragma once
// Alerts raised while discovering an account: things the operator should look at before
// the switch-over, logged at warning through "tq.arm.alert".
#include <map>
#include <string>

#include "tq/core/Value.h"

namespace tq::arm {

class Alert {
public:
    // A VNet with peerings: the switch-over stops their use of remote gateways and deletes
    // the peerings it replaces. Warns once per VNet, naming the peerings concerned.
    static void alertVnetPeering(const Value& vnet);
    // A VNet whose name is longer than the spoke gateway name allows.
    static void alertVnetNameLength(const Value& vnet);

    // The configurable checks of the YAML `alert` section (alert_setup.cpp).
    static inline const std::string VCPU_LIMIT = "vcpu_limit";  // vCPU quota for the gateways
    // Check name -> on/off, filled by setupAlerts; a check not configured is off.
    static inline std::map<std::string, bool> AlertTable;
    static void setupAlerts(const Value& accounts_data);
};

}  // namespace tq::arm
