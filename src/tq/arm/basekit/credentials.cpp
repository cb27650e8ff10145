// Credential records per subscription.
#include "tq/arm/basekit.h"
#include "tq/arm/basekit/log.h"
#include "tq/arm/res/YamlContext.h"

namespace tq::arm {

namespace {

// Logs the message, then throws ProcessExit{1} so that the run ends with status 1 instead of
// continuing with bad credentials.
[[noreturn]] void refuse(const std::string& message) {
    basekitLogger().error(message);
    throw ProcessExit{1};
}

// A required key of an `azure_cred` entry; a missing one ends the process naming it.
const Value& required(const Value& entry, const std::string& label, const std::string& key) {
    if (!has(entry, key)) {
        if (!entry.is_object()) at(entry, key);  // not a mapping: the lookup's own error
        refuse("**Error** YAML azure_cred: '" + label + "' missing '" + key + "'");
    }
    return at(entry, key);
}

// Builds the record for one subscription id. The secret env name, application id and directory id
// are required. The secret data source defaults to an empty string. 'apps' keeps the azure_cred
// label that the record came from.
Value credentialRecord(const Value& entry, const std::string& label, const Value& subId) {
    Value rec = Value::object();
    rec["secret_env"] = required(entry, label, "arm_application_secret_env");
    rec["secret_data_src"] = has(entry, "arm_application_secret_data_src") ? at(entry, "arm_application_secret_data_src") : Value("");
    rec["app_id"] = required(entry, label, "arm_application_id");
    rec["dir_id"] = required(entry, label, "arm_directory_id");
    rec["sub_id"] = subId;
    rec["apps"] = label;
    return rec;
}
}  // namespace

Value Common::getAzureSubscriptionInfo(const Value& yamlObj) {
    if (!has(yamlObj, "azure_cred") || !at(yamlObj, "azure_cred").is_object())
        refuse("**Error** YAML missing 'azure_cred' definition");
    const Value& section = at(yamlObj, "azure_cred");
    Value map = Value::object();
    for (auto it = section.begin(); it != section.end(); ++it) {
        const std::string& label = it.key();
        const Value& entry = it.value();
        // The 'nimbara' entry needs no subscription list. It is stored under its own label with
        // sub_id 'nimbara', and getSubscription later uses it as the default.
        if (label == "nimbara") {
            map["nimbara"] = credentialRecord(entry, label, "nimbara");
            continue;
        }
        const Value& ids = required(entry, label, "arm_subscription_id");
        if (!ids.is_array())
            refuse("**Error** YAML azure_cred: '" + label + "' arm_subscription_id - list of subscription Id strings expected");
        // One label can cover several subscriptions, and each id gets its own record keyed by its
        // text form. For example, ids [a, b] yield map entries a and b that differ only in sub_id.
        // A later label listing the same id overwrites the earlier record.
        for (const auto& id : ids) map[pyStr(id)] = credentialRecord(entry, label, id);
    }
    return map;
}

Value Common::getSubscription(const Value& subscriptionMap, const Value& subscriptionId, const Value& account) {
    const std::string key = pyStr(subscriptionId);
    Value result;
    if (const Value* record = res::YamlContext::findSubscriptionRecord(subscriptionMap, key)) {
        result = *record;
    } else if (has(subscriptionMap, "nimbara")) {
        result = at(subscriptionMap, "nimbara");
        result["sub_id"] = subscriptionId;
    } else {
        return nullptr;
    }
    if (account.is_null()) return result;
    // account_name also sets the alias; a non-null tf_provider_alias set after it takes
    // precedence.
    if (has(account, "account_name")) {
        result["account_name"] = at(account, "account_name");
        result["alias"] = at(account, "account_name");
    }
    if (has(account, "tf_provider_alias") && !at(account, "tf_provider_alias").is_null())
        result["alias"] = at(account, "tf_provider_alias");
    return result;
}

namespace {
// The two list-based builders: one record per entry, keyed by its (single) subscription id.
Value listBuilder(const Value& entries, bool full) {
    Value map = Value::object();
    // Unlike azure_cred, these sections are lists with one subscription id per entry; when two
    // entries share an id, the later entry wins.
    if (!entries.is_array()) throw TypeError("expected a list of subscription entries, got " + pyStr(entries));
    for (const auto& entry : entries) {
        const Value& id = at(entry, "arm_subscription_id");
        Value rec = Value::object();
        rec["secret_env"] = at(entry, "arm_application_secret_env");
        rec["app_id"] = at(entry, "arm_application_id");
        rec["dir_id"] = at(entry, "arm_directory_id");
        // Only the azurerm builder adds alias, account name and sub_id; vnet_cidr records carry
        // just the credentials.
        if (full) {
            rec["alias"] = at(entry, "alias");
            rec["account_name"] = at(entry, "account_name");
            rec["sub_id"] = id;
        }
        map[pyStr(id)] = rec;
    }
    return map;
}
}  // namespace

Value Common::getAzurermSubscriptionInfo(const Value& yamlObj) {
    return listBuilder(at(at(yamlObj, "terraform"), "azurerm"), true);
}

Value Common::getVnetCidrSubscriptionInfo(const Value& yamlObj) { return listBuilder(at(yamlObj, "vnet_cidr"), false); }

}  // namespace tq::arm
