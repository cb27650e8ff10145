/*
 * Fills Alert::AlertTable from the YAML `alert` section with one on/off entry per configurable
 * check, clearing earlier entries first.
 */
#include "tq/arm/alert.h"
#include "tq/log/Logger.h"

namespace tq::arm {

void Alert::setupAlerts(const Value& accounts_data) {
    AlertTable.clear();
    const Value section = get(accounts_data, "alert");
    for (const std::string& check : {VCPU_LIMIT}) {
        const Value v = get(section, check, false);
        // A non-boolean setting is logged but still stored, switched on only if pyEqualsTrue
        // accepts it.
        if (!v.is_boolean() && !v.is_null()) {
            log::getLogger("tq").error("**Error** alert " + check + " expects true or false, got " + pyStr(v));
        }
        AlertTable[check] = pyEqualsTrue(v);
    }
}

}  // namespace tq::arm
