/*
 * Warns about VNets that need the operator's attention before the switch-over. One warning lists,
 * in a single line, every peering whose name lacks the controller's prefix. Another flags a name
 * longer than Common::VPC_NAME_MAX_LENGTH. Both read only the VNet record passed in and write
 * through the "tq.arm.alert" logger.
 */
#include "tq/arm/alert.h"

#include <string>
#include <vector>

#include "tq/arm/basekit.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {
log::Logger& alertLogger() { return log::getLogger("tq.arm.alert"); }

// Peerings the controller made itself are named so and left alone by the switch-over.
constexpr const char* kControllerPeeringPrefix = "nb-peer-";
}  // namespace

void Alert::alertVnetPeering(const Value& vnet) {
    const Value peerings = get(get(vnet, "properties"), "virtualNetworkPeerings");
    // When the peering list is absent or not a list, nothing is logged.
    if (!peerings.is_array()) return;
    std::vector<std::string> names;
    for (const auto& peering : peerings) {
        std::string name = pyStr(get(peering, "name"));
        // Controller-made peerings are skipped; the others keep their order in the one joined
        // warning.
        if (!startsWith(name, kControllerPeeringPrefix)) names.push_back(pyRepr(name));
    }
    if (names.empty()) return;
    alertLogger().warning("  **Alert** vnet " + pyStr(get(vnet, "name")) +
                          " has peering(s) that the switch-over will change or delete: [" + pyJoin(names, ", ") + "]");
}

void Alert::alertVnetNameLength(const Value& vnet) {
    const std::string name = pyStr(get(vnet, "name"));
    const size_t limit = Common::VPC_NAME_MAX_LENGTH;
    if (pyLen(Value(name)) <= limit) return;
    alertLogger().warning("  **Alert** vnet name " + name + " is longer than " + std::to_string(limit) +
                          " characters");
}

}  // namespace tq::arm
