// Global and account options into the template contexts.
#include "tq/arm/basekit.h"
#include "tq/log/Logger.h"

namespace tq::arm {

// Copies each GLOBAL_ATTRIBUTE_LIST option from `config` into YAML and checks it by type. An
// absent boolean becomes false and an absent string becomes empty, while an absent int option is
// left unset. It then copies the name transforms and single options taken from the nimbara,
// terraform, alert and switch_traffic sections.
void Common::readGlobalConfigOption(const Value& data, Value& YAML) {
    const Value& config = at(data, "config");
    for (auto it = GLOBAL_ATTRIBUTE_LIST.begin(); it != GLOBAL_ATTRIBUTE_LIST.end(); ++it) {
        const std::string& option = it.key();
        const std::string type = it.value().get<std::string>();
        if (has(config, option)) {
            const Value& value = at(config, option);
            if (type == "boolean") validateBoolean("Global", option, value);
            else if (type == "string") validateString("Global", option, value);
            else if (type == "int") validateInt("Global", option, value);
            YAML[option] = value;  // a failed check is reported, the value kept as written
        } else if (type == "boolean") {
            YAML[option] = false;
        } else if (type == "string") {
            YAML[option] = "";
        }
    }
    // Name transforms are stored as Key/Value pairs; a malformed list is stored as an empty list.
    YAML["configure_route_table_name"] = getPathbookNameConfig(at(config, "configure_route_table_name"));
    YAML["configure_main_route_table_prefix"] = getPathbookNameConfig(at(config, "configure_main_route_table_prefix"));
    YAML["tf_controller_access"] = at(at(data, "nimbara"), "tf_controller_access");
    YAML["tf_cloud"] = at(at(data, "terraform"), "tf_cloud");
    YAML["module_name"] = at(at(data, "terraform"), "module_name");
    YAML["check_gateway_existence"] = at(at(data, "alert"), "check_gateway_existence");
    YAML["manage_propagate_gateway_routes"] = at(at(data, "switch_traffic"), "manage_propagate_gateway_routes");
}

void Common::validateInt(const Value& scope, const Value& name, const Value& input) {
    if (isPyInt(input)) return;
    log::getLogger("tq.arm.basekit").error("Invalid " + pyStr(scope) + " option " + pyStr(name) + ". Valid input is an integer");
}

Value Common::getPathbookNameConfig(const Value& transformList) {
    // Any malformed list (or no list at all) gives an empty list; partial results are dropped.
    if (!transformList.is_array()) return Value::array();
    Value out = Value::array();
    for (const auto& item : transformList) {
        if (!has(item, "key") || !has(item, "value")) return Value::array();
        out.push_back(Value{{"Key", at(item, "key")}, {"Value", at(item, "value")}});
    }
    return out;
}

// Picks the Terraform provider alias from the account's credential record. YAML must already hold
// subscriptionMap. Unlike getSubscription, a missing record here throws KeyError.
void Common::readAccountOption(const Value& account, Value& YAML) {
    YAML["subscriptionId"] = at(account, "subscription_id");
    Value record = getSubscription(at(YAML, "subscriptionMap"), at(YAML, "subscriptionId"), account);
    if (record.is_null())
        throw KeyError("no credential record for subscription " + pyStr(at(YAML, "subscriptionId")) +
                       " and no 'nimbara' default in 'azure_cred'");
    YAML["provider"] = at(record, "alias");
    YAML["vwan"] = at(account, "vwan");
    // hpe is stored as lower-cased text whatever its YAML type.
    YAML["hpe"] = toLower(pyStr(at(account, "hpe")));
    YAML["max_hpe_performance"] = nullptr;
    const Value& maxHpe = at(account, "max_hpe_performance");
    // max_hpe_performance stays null when unset; otherwise it is lower-cased text, like hpe.
    if (!maxHpe.is_null()) YAML["max_hpe_performance"] = toLower(pyStr(maxHpe));
}

}  // namespace tq::arm
