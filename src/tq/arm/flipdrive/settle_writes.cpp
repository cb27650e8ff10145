// The run's own Azure writes that were started and not awaited (gateway route propagation,
// remote-gateway use) end before the controller is asked to change the route tables they
// write — a table write still in flight when the controller takes its routes out of that table
// (a detach) would land afterwards and put them back — and before the VNet's peerings and hub
// connections go or the revert counts the VNet as restored.
#include <string>

#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/azure/ArmClient.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

void awaitStartedWrites(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    // Started together, so one wait for all of them.
    const azure::WriteWait stretch;
    const int failed = peering::awaitAllPending() + azure::ArmClient::awaitInFlight();
    if (failed == 0) return;
    if (run.mode.revert) {
        a.restoreFailures += failed;
    } else {
        log::getLogger("tq").error("**Error** " + std::to_string(failed) + " Azure change(s) of " + p.name +
                                   " failed after Azure accepted them");
    }
}

}  // namespace tq::arm::flipdrive
