#pragma once
// The run's shared context: dry-run switch, subscription map, whole configuration, global
// options by key, and the factory of a subscription's Azure credential. Every instance sees
// the same process-wide state, so callers may write `YamlContext().getGlobalContext(k)` or
// call the operations on the class.
#include <memory>
#include <string>
#include <string_view>

#include "tq/arm/res/AzureCredential.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm::res {

class YamlContext {
public:
    // A view of the run mode the program decided.
    static bool getDryRun() { return RunMode::current().dryRun; }

    static void setSubscriptionMap(const Value& subscriptionMap);
    static const Value& getSubscriptionMap();

    static void setGlobalContext(const Value& accounts_data);
    static const Value& getGlobalContextData();
    // The option `key` of the configuration's `config` section, as the YAML holds it. An option
    // (or a `config` section) that is absent gives an empty list, i.e. "no steps / not set";
    // except `configure_shared_route_table_replication`, answered as by
    // getSharedRouteTableReplication(). An option written with no value is a TypeError naming
    // the option and its section.
    static Value getGlobalContext(std::string_view key);
    // `config.configure_shared_route_table_replication` as a number. Unlike getGlobalContext,
    // a missing option is a KeyError naming it (an empty list must never pass for a count),
    // and a value that is not an integer (booleans included) is a TypeError.
    static long long getSharedRouteTableReplication();

    // The credential of `subId`: built from its own record of the subscription map, else from
    // the "nimbara" default record; null when neither exists.
    static std::shared_ptr<AzureCredential> generateAzureCredential(const std::string& subId);
    // The record of a subscription id in a subscription map, the id compared as Azure compares
    // ids (without regard to letter case); null when the map has none (the "nimbara" default
    // is not looked at).
    static const Value* findSubscriptionRecord(const Value& subscriptionMap, const std::string& subId);
    // The same, never null: a KeyError naming the subscription when neither record exists.
    static std::shared_ptr<AzureCredential> requireAzureCredential(const std::string& subId);

    // Test support: back to the state of a fresh process.
    static void resetForTests();

private:
    static inline Value subscriptionMap_ = Value::object();
    static inline Value globalContext_ = Value::object();
};

}  // namespace tq::arm::res
