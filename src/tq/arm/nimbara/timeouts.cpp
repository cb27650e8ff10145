// How long each controller action may take, from the YAML's `nimbara.action_timeouts`.
#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "tq/arm/nimbara.h"

namespace tq::arm {

namespace {

using Millis = std::chrono::milliseconds;

// A busy controller takes minutes to attach or detach a spoke on a large estate.
const Millis kSlowActionDefault{600'000};
const Millis kActionDefault{120'000};
const double kLongestTimeoutS = 86'400;

const std::set<std::string>& slowActions() {
    static const std::set<std::string> s = {"attach_spoke_to_transit_gw", "detach_spoke_from_transit_gw"};
    return s;
}

const std::set<std::string>& knownActions() {
    static const std::set<std::string> s = {
        "login", "list_gateway_info", "list_accounts", "get_spoke_gw_adv_cidr", "list_attached_spoke",
        "check_transit_received_cidr", "list_spoke_gateway_subnet_groups", "list_multi_cloud_security_domains",
        "detach_spoke_from_transit_gw", "attach_spoke_to_transit_gw", "edit_gw_adv_cidr",
        "associate_attachment_to_multi_cloud_security_domain", "disassociate_attachment_from_multi_cloud_security_domain",
        "add_spoke_gateway_subnet_group", "update_spoke_gateway_subnet_group", "delete_spoke_gateway_subnet_group",
    };
    return s;
}

struct ActionTimeouts {
    std::mutex m;
    std::map<std::string, Millis> named;
    std::optional<Millis> fallback;
};

ActionTimeouts& actionTimeouts() {
    static ActionTimeouts t;
    return t;
}

Millis timeoutSeconds(const Value& v, const std::string& key) {
    const std::string where = "nimbara.action_timeouts." + key;
    if (!v.is_number() || v.is_boolean())
        throw ValueError(where + " must be a number of seconds, got " + (v.is_string() ? pyRepr(v.get<std::string>()) : pyStr(v)));
    const double s = v.get<double>();
    if (!std::isfinite(s) || s <= 0 || s > kLongestTimeoutS)
        throw ValueError(where + " must be more than 0 and at most 86400 seconds, got " + pyStr(v));
    return Millis(static_cast<long long>(std::ceil(s * 1000)));
}

}  // namespace

void Nimbara::setActionTimeouts(const Value& setting) {
    std::map<std::string, Millis> named;
    std::optional<Millis> fallback;
    if (!setting.is_null()) {
        if (!setting.is_object())
            throw ValueError("nimbara.action_timeouts must be a mapping of action names to seconds, got " + pyStr(setting));
        for (const auto& [key, value] : setting.items()) {
            if (key == "default") {
                fallback = timeoutSeconds(value, key);
            } else if (knownActions().count(key)) {
                named[key] = timeoutSeconds(value, key);
            } else {
                throw ValueError("nimbara.action_timeouts." + key + ": no controller action of that name (\"default\" or one of the actions the README lists)");
            }
        }
    }
    auto& t = actionTimeouts();
    std::lock_guard g(t.m);
    t.named = std::move(named);
    t.fallback = fallback;
}

std::chrono::milliseconds Nimbara::actionTimeout(const std::string& action) {
    auto& t = actionTimeouts();
    std::lock_guard g(t.m);
    if (auto it = t.named.find(action); it != t.named.end()) return it->second;
    if (slowActions().count(action)) return std::max(kSlowActionDefault, t.fallback.value_or(kSlowActionDefault));
    return t.fallback.value_or(kActionDefault);
}

}  // namespace tq::arm
