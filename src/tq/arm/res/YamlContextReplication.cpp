// The shared route-table replication count, read strictly.
#include "tq/arm/res/YamlContext.h"

namespace tq::arm::res {

// Throws KeyError when the config section is absent, is not an object or lacks the key, and
// TypeError for any non-integer such as 3.5 or the text "3"; an integer is returned unchanged.
long long YamlContext::getSharedRouteTableReplication() {
    static const std::string key = "configure_shared_route_table_replication";
    const Value config = get(getGlobalContextData(), "config");
    if (!config.is_object() || !has(config, key))
        throw KeyError("'" + key + "' is missing from the YAML config section; set it to 0 (off) or a count");
    const Value& value = at(config, key);
    if (!value.is_number_integer())
        throw TypeError("'" + key + "' must be an integer, got " + pyStr(value));
    return value.get<long long>();
}

}  // namespace tq::arm::res
