// The fake controller's state: loaded from the estate's "controller" section and dumped back.
#include <stdexcept>

#include "fakecloud/ControllerState.h"

namespace fakecloud {

namespace {

// A missing key throws unless optional is set; a present key must be text even when optional, so
// "vpc_region": 5 throws while an absent vpc_region passes.
void ctrlRequireText(const Value& item, const char* key, const std::string& where, bool optional = false) {
    if (!item.contains(key)) {
        if (optional) return;
        throw std::runtime_error("controller " + where + " has no \"" + key + "\"");
    }
    if (!item[key].is_string()) throw std::runtime_error("controller " + where + ": \"" + key + "\" must be text");
}

// An empty list passes; any non-text element, e.g. [1], throws.
void ctrlRequireTextList(const Value& v, const std::string& where) {
    if (!v.is_array()) throw std::runtime_error("controller " + where + " must be a list");
    for (const auto& x : v)
        if (!x.is_string()) throw std::runtime_error("controller " + where + " must hold texts only");
}

// An absent or null key gives an empty list; otherwise it must be a list of objects, and a copy is
// returned for the caller to edit.
Value ctrlListOrEmpty(const Value& section, const char* key) {
    Value v = section.value(key, Value::array());
    if (v.is_null()) v = Value::array();
    if (!v.is_array()) throw std::runtime_error(std::string("controller \"") + key + "\" must be a list");
    for (const auto& item : v)
        if (!item.is_object()) throw std::runtime_error(std::string("controller \"") + key + "\" must hold objects");
    return v;
}

// Like ctrlListOrEmpty for mappings; the mapping's values are left for the caller to check.
Value ctrlMapOrEmpty(const Value& section, const char* key) {
    Value v = section.value(key, Value::object());
    if (v.is_null()) v = Value::object();
    if (!v.is_object()) throw std::runtime_error(std::string("controller \"") + key + "\" must be a mapping");
    return v;
}

}  // namespace

// Resetting first means values from an earlier load never survive into this one.
void ControllerState::load(const Value& section) {
    if (!section.is_object()) throw std::runtime_error("the estate's \"controller\" section must be an object");
    *this = ControllerState();
    if (section.empty()) return;  // no controller in this estate: every login is refused
    ctrlRequireText(section, "username", "section");
    ctrlRequireText(section, "password", "section");
    username = section["username"].get<std::string>();
    password = section["password"].get<std::string>();

    accounts = ctrlListOrEmpty(section, "accounts");
    for (const auto& a : accounts) {
        ctrlRequireText(a, "account_name", "account");
        // The three ARM identifiers are optional per account, but must be text when present.
        for (const char* k : {"arm_subscription_id", "arm_application_id", "arm_directory_id"})
            ctrlRequireText(a, k, "account " + a["account_name"].get<std::string>(), true);
    }
    gateways = ctrlListOrEmpty(section, "gateways");
    for (auto& g : gateways) {
        ctrlRequireText(g, "gw_name", "gateway");
        const std::string where = "gateway " + g["gw_name"].get<std::string>();
        for (const char* k : {"gw_type", "vpc_id", "account_name"}) ctrlRequireText(g, k, where);
        ctrlRequireText(g, "vpc_region", where, true);
        // Runs after the text check, so gw_type is known to be a string here.
        if (g["gw_type"] != "spoke" && g["gw_type"] != "transit")
            throw std::runtime_error("controller " + where + ": gw_type must be \"spoke\" or \"transit\"");
    }
    attachments = ctrlListOrEmpty(section, "attachments");
    for (auto& a : attachments) {
        ctrlRequireText(a, "spoke_gw", "attachment");
        ctrlRequireText(a, "transit_gw", "attachment");
        // Attachments are normalised in place: a missing or null route_table_list becomes [] and a
        // missing no_max_performance becomes false, so every stored and dumped attachment has both
        // fields.
        if (!a.contains("route_table_list") || a["route_table_list"].is_null()) a["route_table_list"] = Value::array();
        ctrlRequireTextList(a["route_table_list"], "attachment route_table_list");
        if (!a.contains("no_max_performance")) a["no_max_performance"] = false;
        if (!a["no_max_performance"].is_boolean())
            throw std::runtime_error("controller attachment no_max_performance must be true or false");
    }
    advertised_cidrs = ctrlMapOrEmpty(section, "advertised_cidrs");
    for (const auto& [gw, cidrs] : advertised_cidrs.items()) ctrlRequireTextList(cidrs, "advertised_cidrs of " + gw);
    security_domains = ctrlMapOrEmpty(section, "security_domains");
    for (const auto& [d, members] : security_domains.items()) ctrlRequireTextList(members, "security domain " + d);
    subnet_groups = ctrlMapOrEmpty(section, "subnet_groups");
    // Each group is checked against its gateway's list; missing subnets default to [] and a
    // missing inspected_by to null, which dump() then writes back.
    for (auto& [gw, groups] : subnet_groups.items()) {
        if (!groups.is_array()) throw std::runtime_error("controller subnet_groups of " + gw + " must be a list");
        for (auto& g : groups) {
            ctrlRequireText(g, "group_name", "subnet group of " + gw);
            ctrlRequireTextList(g.value("subnets", Value::array()), "subnet group " + g["group_name"].get<std::string>());
            if (!g.contains("subnets")) g["subnets"] = Value::array();
            if (!g.contains("inspected_by")) g["inspected_by"] = nullptr;
        }
    }
    transit_peerings = ctrlListOrEmpty(section, "transit_peerings");
    for (const auto& p : transit_peerings) {
        ctrlRequireText(p, "transit_gw1", "transit peering");
        ctrlRequireText(p, "transit_gw2", "transit peering");
    }
}

// Writes back every field, including the defaults load() filled in, so dumping and reloading gives
// the same state.
Value ControllerState::dump() const {
    Value out = Value::object();
    out["username"] = username;
    out["password"] = password;
    out["accounts"] = accounts;
    out["gateways"] = gateways;
    out["attachments"] = attachments;
    out["advertised_cidrs"] = advertised_cidrs;
    out["security_domains"] = security_domains;
    out["subnet_groups"] = subnet_groups;
    out["transit_peerings"] = transit_peerings;
    return out;
}

// A linear scan returning the first gateway with that exact name, or null; the pointer points into
// gateways and lasts only while that vector is unchanged.
const Value* ControllerState::gateway(const std::string& name) const {
    for (const auto& g : gateways)
        if (g["gw_name"] == name) return &g;
    return nullptr;
}

Value* ControllerState::attachmentOf(const std::string& spoke) {
    for (auto& a : attachments)
        if (a["spoke_gw"] == spoke) return &a;
    return nullptr;
}

const Value* ControllerState::account(const std::string& name) const {
    for (const auto& a : accounts)
        if (a["account_name"] == name) return &a;
    return nullptr;
}

// Collects the other end of each peering, whichever side the transit appears on; with peerings
// {A,B} and {C,A}, peersOf("A") is [B, C].
std::vector<std::string> ControllerState::peersOf(const std::string& transit) const {
    std::vector<std::string> out;
    for (const auto& p : transit_peerings) {
        if (p["transit_gw1"] == transit) out.push_back(p["transit_gw2"].get<std::string>());
        if (p["transit_gw2"] == transit) out.push_back(p["transit_gw1"].get<std::string>());
    }
    return out;
}

}  // namespace fakecloud
