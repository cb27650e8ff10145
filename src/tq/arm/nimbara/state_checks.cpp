// What the controller's state shows of a changing action whose answer was lost: each action
// is matched with the read that shows whether it took effect.
#include <algorithm>
#include <functional>
#include <map>

#include "tq/arm/nimbara/Wire.h"

namespace tq::arm::nimbara_wire {

namespace {

std::string stateField(const Fields& fields, const std::string& name) {
    for (const auto& [k, v] : fields)
        if (k == name) return v;
    return "";
}

std::vector<std::string> stateCommaList(const std::string& s) {
    std::vector<std::string> out;
    if (!s.empty())
        for (auto& part : pySplit(s, ",")) out.push_back(part);
    return out;
}

// The results of a read of the controller, or an error naming what could not be read.
Value stateRead(const std::string& url, const Fields& fields) {
    const std::string action = fields.front().second;
    return at(expectOk(send(url, fields), action), "results");
}

bool spokeAttached(const std::string& url, const Fields& f) {
    const Value attached = stateRead(url, {{"action", "list_attached_spoke"}, {"CID", stateField(f, "CID")},
                                           {"transit_gw", stateField(f, "transit_gw")}});
    if (!attached.is_array()) throw Error("the controller's list of attached spokes is not a list");
    return std::find(attached.begin(), attached.end(), Value(stateField(f, "spoke_gw"))) != attached.end();
}

bool advertisementIsAsSent(const std::string& url, const Fields& f) {
    const Value all = stateRead(url, {{"action", "get_spoke_gw_adv_cidr"}, {"CID", stateField(f, "CID")}});
    const Value cidrs = get(all, stateField(f, "gw_name"));
    if (!cidrs.is_array()) return false;
    std::vector<std::string> have;
    for (const auto& c : cidrs) have.push_back(c.is_string() ? c.get<std::string>() : pyStr(c));
    std::vector<std::string> want = stateCommaList(stateField(f, "cidrs"));
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    return have == want;
}

bool attachmentInDomain(const std::string& url, const Fields& f) {
    const Value domains =
        stateRead(url, {{"action", "list_multi_cloud_security_domains"}, {"CID", stateField(f, "CID")}});
    const Value members = get(domains, stateField(f, "domain_name"));
    if (!members.is_array()) return false;
    return std::find(members.begin(), members.end(), Value(stateField(f, "attachment_name"))) != members.end();
}

// The gateway's subnet group of that name, or null.
Value subnetGroup(const std::string& url, const Fields& f) {
    const Value groups = stateRead(url, {{"action", "list_spoke_gateway_subnet_groups"}, {"CID", stateField(f, "CID")},
                                         {"gateway_name", stateField(f, "gateway_name")}});
    if (!groups.is_array()) throw Error("the controller's list of subnet groups is not a list");
    for (const auto& g : groups)
        if (get(g, "group_name") == stateField(f, "group_name")) return g;
    return nullptr;
}

bool subnetGroupIsAsSent(const std::string& url, const Fields& f) {
    const Value g = subnetGroup(url, f);
    if (g.is_null()) return false;
    std::vector<std::string> have;
    for (const auto& s : get(g, "subnets", Value::array())) have.push_back(s.is_string() ? s.get<std::string>() : pyStr(s));
    std::vector<std::string> want = stateCommaList(stateField(f, "subnets"));
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    want.erase(std::unique(want.begin(), want.end()), want.end());
    const Value by = get(g, "inspected_by");
    return have == want && (by.is_string() ? by.get<std::string>() : "") == stateField(f, "inspected_by");
}

using StateCheck = std::function<bool(const std::string&, const Fields&)>;

const std::map<std::string, StateCheck>& stateChecks() {
    static const std::map<std::string, StateCheck> checks = {
        {"attach_spoke_to_transit_gw", spokeAttached},
        {"detach_spoke_from_transit_gw", [](const auto& u, const auto& f) { return !spokeAttached(u, f); }},
        {"edit_gw_adv_cidr", advertisementIsAsSent},
        {"associate_attachment_to_multi_cloud_security_domain", attachmentInDomain},
        {"disassociate_attachment_from_multi_cloud_security_domain",
         [](const auto& u, const auto& f) { return !attachmentInDomain(u, f); }},
        {"add_spoke_gateway_subnet_group", subnetGroupIsAsSent},
        {"update_spoke_gateway_subnet_group", subnetGroupIsAsSent},
        {"delete_spoke_gateway_subnet_group", [](const auto& u, const auto& f) { return subnetGroup(u, f).is_null(); }},
    };
    return checks;
}

}  // namespace

bool hasStateCheck(const std::string& action) { return stateChecks().count(action) > 0; }

bool stateShowsDone(const std::string& api_endpoint_url, const Fields& fields) {
    const auto it = stateChecks().find(fields.front().second);
    if (it == stateChecks().end()) throw Error("no state of the controller shows whether " + fields.front().second + " took effect");
    return it->second(api_endpoint_url, fields);
}

}  // namespace tq::arm::nimbara_wire
