// Single-option readers of the configuration and of account entries.
#include <filesystem>
#include <initializer_list>

#include "tq/arm/basekit.h"
#include "tq/arm/basekit/log.h"

namespace tq::arm {

namespace {

// The value at a key path, or nullptr when any step is missing or not a mapping.
const Value* lookup(const Value& root, std::initializer_list<const char*> path) {
    const Value* v = &root;
    for (const char* key : path) {
        if (!has(*v, key)) return nullptr;
        v = &at(*v, key);
    }
    return v;
}

// Reads <section>.delete_vnet_lock. An absent value means false and a boolean is returned as is;
// anything else is logged and treated as false.
bool deleteVnetLock(const Value& data, const char* section) {
    const Value* v = lookup(data, {section, "delete_vnet_lock"});
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    basekitLogger().error("**Error** expect a boolean value for delete_vnet_lock, False by default");
    return false;
}
}  // namespace

Value Common::getControllerPrivateIp(const Value& yamlObj) {
    const Value* v = lookup(yamlObj, {"nimbara", "controller_private_ip"});
    return v ? *v : Value(nullptr);
}

Value Common::getPreStageDefaultPathbook(const Value& yamlObj) {
    const Value* v = lookup(yamlObj, {"prestage", "default_route_table"});
    return v ? *v : Value(nullptr);
}

bool Common::getSWDeleteVnetLock(const Value& accounts_data) { return deleteVnetLock(accounts_data, "switch_traffic"); }
bool Common::getCUDeleteVnetLock(const Value& accounts_data) { return deleteVnetLock(accounts_data, "cleanup"); }

// A missing section, a missing key or a null value all give an empty mapping; any other value is
// returned unchecked.
Value Common::getTransitPeeringMap(const Value& yamlObj) {
    if (!has(yamlObj, "switch_traffic")) return Value::object();
    const Value& section = at(yamlObj, "switch_traffic");
    if (!section.is_object()) at(section, "transit_peerings");  // not a mapping: ends the run
    if (!has(section, "transit_peerings")) return Value::object();
    const Value& v = at(section, "transit_peerings");
    return v.is_null() ? Value::object() : v;
}

Value Common::getFilterCidrs(const Value& account) {
    // An empty `filter_cidrs:` (None) means no filter, as a missing key does.
    const Value* v = lookup(account, {"filter_cidrs"});
    return v && !v->is_null() ? *v : Value::array();
}

Value Common::getSubscriptionVnets(const Value& subscription) {
    const Value* v = lookup(subscription, {"vnets"});
    // A missing vnets value, one that is not text, a list or a mapping, or an empty one gives an
    // empty mapping.
    if (!v || !(v->is_string() || v->is_array() || v->is_object()) || pyLen(*v) == 0) return Value::object();
    return *v;
}

// When any step of terraform.nimbara_account.account_name is missing, it logs an error and falls
// back to 'AzureDev'; a present value, even null, is returned as is.
Value Common::getArmAccountName(const Value& yamlObj) {
    const std::string fallback = "AzureDev";
    const Value* v = lookup(yamlObj, {"terraform", "nimbara_account", "account_name"});
    if (!v) {
        basekitLogger().error("**Error** failed to read account name from yaml. Use default " + fallback);
        return fallback;
    }
    return *v;
}

// Logs and returns null when account_name is missing or not text, so callers must handle a null
// name.
Value Common::getAccountName(const Value& account) {
    if (!has(account, "account_name")) {
        basekitLogger().error("**Error** missing 'account_name' for " + pyStr(at(account, "subscription_id")) + " in 'account_info'");
        return nullptr;
    }
    const Value& name = at(account, "account_name");
    if (!name.is_string()) {
        basekitLogger().error("**Error** expect 'account_name' to be a string but got " + pyStr(name));
        return nullptr;
    }
    return name;
}

// Main.tf is required when any account_info entry for this subscription has a truthy
// onboard_account, or when terraform.enable_s3_backend equals true. Every entry is scanned, so
// matching duplicates only set the same flag again.
bool Common::isMainTfRequired(const Value& accounts_data, const Value& subsId) {
    bool onboard = false;
    const Value& accounts = at(accounts_data, "account_info");
    if (!accounts.is_array()) throw TypeError("'account_info' must be a list, got " + pyStr(accounts));
    for (const auto& entry : accounts) {
        if (at(entry, "subscription_id") == subsId && has(entry, "onboard_account") && pyTruthy(at(entry, "onboard_account")))
            onboard = true;
    }
    bool s3Backend = pyEqualsTrue(at(at(accounts_data, "terraform"), "enable_s3_backend"));
    return onboard || s3Backend;
}

// terraform.tmp_folder_id chooses the temporary folder id. 'VNET_ID' takes the first account's
// first VNet name. 'YAML_ID' takes the YAML file's base name with every '.' turned into '-', so
// 'dir/a.b.yaml' gives 'a-b-yaml'. Any other value gives null.
Value Common::getTmpFolderId(const Value& data, const std::string& yamlFileName) {
    if (at(at(data, "terraform"), "tmp_folder_id") == "VNET_ID")
        return at(at(at(at(at(data, "account_info"), 0), "vnets"), 0), "vnet_name");
    if (at(at(data, "terraform"), "tmp_folder_id") == "YAML_ID")
        return pyReplace(std::filesystem::path(yamlFileName).filename().string(), ".", "-");
    return nullptr;
}

}  // namespace tq::arm
