// YAML values the switch-over would otherwise read as a silent choice: refused, with the key
// and the line that holds it, before the controller login and before any change.
#include "tq/arm/core/key_place.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

// This maps a YAML boolean or case-insensitive text to one of three spellings. Numbers, null,
// lists and any other text give nullopt: "Yes" gives "yes", false gives "no", and "none" gives
// nullopt.
std::optional<std::string> deletePeeringMode(const Value& delete_peering) {
    if (delete_peering.is_boolean()) return delete_peering.get<bool>() ? "yes" : "no";
    if (!delete_peering.is_string()) return std::nullopt;
    // Quoted text is the README's advice; its letter case is the operator's.
    const std::string text = toLower(delete_peering.get<std::string>());
    if (text == "yes" || text == "true") return "yes";
    if (text == "no" || text == "false") return "no";
    if (text == "all") return "all";
    return std::nullopt;
}

// Every refusal is logged before the run stops, so one run reports all bad values. It exits with
// status 1 only after both checks have run.
void checkSwitchInput(const SwitchRun& run) {
    log::Logger& logger = log::getLogger("tq");
    const Value& data = run.accounts_data;
    bool refused = false;
    // Each refusal names the key path, which keyPlace turns into a place in run.input_file.
    auto refuse = [&](const std::string& what, const std::vector<core::KeyStep>& path) {
        logger.error("**Error** YAML " + what + " (" + core::keyPlace(run.input_file, path) + ")");
        refused = true;
    };

    // get rather than at, so a missing section passes here; an absent delete_peering key is not
    // refused by this check.
    const Value section = get(data, "switch_traffic");
    if (section.is_object() && has(section, "delete_peering")) {
        const Value& value = at(section, "delete_peering");
        if (!deletePeeringMode(value)) {
            // Text is shown through pyRepr so its quotes set it apart; other kinds go through
            // pyStr.
            const std::string shown = value.is_string() ? pyRepr(value.get<std::string>()) : pyStr(value);
            refuse("switch_traffic.delete_peering: " + shown + " is not one of yes, no, all, true, false",
                   {std::string("switch_traffic"), std::string("delete_peering")});
        }
    }

    // A missing or non-list account_info passes this check, and entries that are not mappings are
    // skipped.
    const Value accounts = get(data, "account_info");
    if (accounts.is_array()) {
        for (std::size_t i = 0; i < accounts.size(); ++i) {
            const Value& account = accounts[i];
            if (!account.is_object()) continue;
            // This gives labels such as "account_info[2] (subscription …)", the index counted from
            // zero.
            const std::string which = "account_info[" + std::to_string(i) + "] (subscription " +
                                      pyStr(get(account, "subscription_id")) + ")";
            if (!has(account, "vnets")) {
                refuse(which + ": no vnets list", {std::string("account_info"), i});
            } else if (!at(account, "vnets").is_array()) {
                const Value& vnets = at(account, "vnets");
                refuse(which + ".vnets: " + (vnets.is_null() ? std::string("empty") : pyStr(vnets)) +
                           " is not a list of VNets",
                       {std::string("account_info"), i, std::string("vnets")});
            }
        }
    }
    if (refused) throw ProcessExit{1};
}

}  // namespace tq::arm::flipdrive
