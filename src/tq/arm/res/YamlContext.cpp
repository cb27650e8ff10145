#include "tq/arm/res/YamlContext.h"

namespace tq::arm::res {

void YamlContext::setSubscriptionMap(const Value& subscriptionMap) { subscriptionMap_ = subscriptionMap; }
const Value& YamlContext::getSubscriptionMap() { return subscriptionMap_; }

const Value* YamlContext::findSubscriptionRecord(const Value& subscriptionMap, const std::string& subId) {
    if (!subscriptionMap.is_object()) return nullptr;
    if (subId != "nimbara" && has(subscriptionMap, subId)) return &at(subscriptionMap, subId);
    const std::string wanted = toLower(subId);
    for (auto it = subscriptionMap.begin(); it != subscriptionMap.end(); ++it)
        if (it.key() != "nimbara" && toLower(it.key()) == wanted) return &it.value();
    return nullptr;
}

void YamlContext::setGlobalContext(const Value& accounts_data) { globalContext_ = accounts_data; }
const Value& YamlContext::getGlobalContextData() { return globalContext_; }

Value YamlContext::getGlobalContext(std::string_view key) {
    // The replication count is compared as a number: an empty list standing in for it would
    // compare above 0, so its absence is an error here.
    if (key == "configure_shared_route_table_replication") return getSharedRouteTableReplication();
    const Value config = get(globalContext_, "config", Value::object());
    if (!has(config, key)) return Value::array();
    const Value& option = at(config, key);
    // "option:" with nothing after it reads as None, which no step list can be.
    if (option.is_null())
        throw TypeError("option " + std::string(key) +
                         " in section config has no value: give it a list of steps or leave it out");
    return option;
}

void YamlContext::resetForTests() {
    RunMode::resetForTests();
    subscriptionMap_ = Value::object();
    globalContext_ = Value::object();
}

}  // namespace tq::arm::res
