// Subnet groups of a spoke gateway on the controller.
//
// The VNet context's `subnet_groups` items each put one subnet (`subnet_name`) into a group:
// the item's `group_name`, or the subnet's own name when the item has none; items of one group
// name make one group. `subnet_groups_inspected` says which groups the transit gateway
// inspects: true (all), false or null (none), or a list of group names.
//
// configure: reads the gateway's groups, then adds the missing ones and updates those that
// differ; a group already as wanted is left alone, so a second run changes nothing.
// revert: deletes the wanted groups that exist; nothing exists, nothing is sent.
// Both do nothing unless the context's `configure_subnet_groups` is set and groups are given.
// The changing actions pass the controller client's dry-run gate.
#include "tq/arm/lib/subnet_groups.h"

#include <algorithm>
#include <map>
#include <vector>

#include "tq/arm/nimbara.h"
#include "tq/arm/nimbara/Wire.h"
#include "tq/log/Logger.h"

namespace tq::arm::lib {

namespace {

struct WantedSubnetGroup {
    std::string name;
    std::vector<std::string> subnets;
    bool inspected = false;
};

tq::log::Logger& sgLogger() { return tq::log::getLogger("tq.arm.lib.subnet_groups"); }

std::vector<WantedSubnetGroup> wantedSubnetGroups(const Value& vnetYaml, const std::string& gw_name) {
    std::vector<WantedSubnetGroup> wanted;
    if (!pyTruthy(get(vnetYaml, "configure_subnet_groups"))) return wanted;
    const Value groups = get(vnetYaml, "subnet_groups");
    if (groups.is_null()) return wanted;
    if (!groups.is_array()) throw TypeError("subnet_groups of " + gw_name + " must be a list, got " + pyStr(groups));
    for (const auto& item : groups) {
        const Value subnet = at(item, "subnet_name");
        if (!subnet.is_string() || subnet.get<std::string>().empty())
            throw ValueError("a subnet group of " + gw_name + " names no subnet: " + pyStr(item));
        const Value group = get(item, "group_name");
        std::string name = group.is_string() && !group.get<std::string>().empty() ? group.get<std::string>()
                                                                                 : subnet.get<std::string>();
        auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return w.name == name; });
        if (it == wanted.end()) it = wanted.insert(wanted.end(), WantedSubnetGroup{name, {}, false});
        if (std::find(it->subnets.begin(), it->subnets.end(), subnet.get<std::string>()) == it->subnets.end())
            it->subnets.push_back(subnet.get<std::string>());
    }
    const Value inspected = get(vnetYaml, "subnet_groups_inspected");
    if (inspected.is_boolean()) {
        for (auto& w : wanted) w.inspected = inspected.get<bool>();
    } else if (inspected.is_array()) {
        for (const auto& n : inspected) {
            auto it = std::find_if(wanted.begin(), wanted.end(), [&](const auto& w) { return n == w.name; });
            if (it == wanted.end())
                throw ValueError("subnet_groups_inspected of " + gw_name + " names no subnet group: " + pyStr(n));
            it->inspected = true;
        }
    } else if (!inspected.is_null()) {
        throw ValueError("subnet_groups_inspected of " + gw_name +
                         " must be true, false or a list of subnet group names, got " + pyStr(inspected));
    }
    return wanted;
}

// The gateway's groups on the controller: group name -> group.
std::map<std::string, Value> existingSubnetGroups(const std::string& url, const std::string& CID,
                                                  const std::string& gw_name) {
    Value payload = Value::object();
    payload["action"] = "list_spoke_gateway_subnet_groups";
    payload["CID"] = CID;
    payload["gateway_name"] = gw_name;
    const Value reply = Nimbara::nimbara_post(url, payload);
    if (!pyEqualsTrue(get(reply, "return")))
        throw Error("controller action list_spoke_gateway_subnet_groups failed: " + nimbara_wire::reasonOf(reply));
    std::map<std::string, Value> out;
    const Value results = get(reply, "results");
    if (!results.is_array()) throw Error("controller action list_spoke_gateway_subnet_groups failed: no list of groups");
    for (const auto& g : results) out[at(g, "group_name").get<std::string>()] = g;
    return out;
}

void postSubnetGroupAction(const std::string& url, Value payload) {
    const std::string action = payload["action"].get<std::string>();
    const Value reply = Nimbara::nimbara_post(url, payload);
    if (!pyEqualsTrue(get(reply, "return")))
        throw Error("controller action " + action + " failed: " + nimbara_wire::reasonOf(reply));
}

bool sameSubnetGroup(const Value& existing, const WantedSubnetGroup& w, const std::string& inspectedBy) {
    std::vector<std::string> have;
    for (const auto& s : get(existing, "subnets", Value::array())) have.push_back(s.is_string() ? s.get<std::string>() : pyStr(s));
    std::vector<std::string> want = w.subnets;
    std::sort(have.begin(), have.end());
    std::sort(want.begin(), want.end());
    const Value by = get(existing, "inspected_by");
    const std::string haveBy = by.is_string() ? by.get<std::string>() : "";
    return have == want && haveBy == inspectedBy;
}

}  // namespace

void SubnetGroups::configure(const Value& vnet, const Value& vnetYaml, const std::string& gw_name,
                             const std::string& transit_name, const std::string& api_ep_url, const std::string& CID) {
    (void)vnet;
    const auto wanted = wantedSubnetGroups(vnetYaml, gw_name);
    if (wanted.empty()) return;
    auto& log = sgLogger();
    const std::string url = api_ep_url + "api";
    log.info("- Configure subnet groups of " + gw_name);
    const auto existing = existingSubnetGroups(url, CID, gw_name);
    for (const auto& w : wanted) {
        const std::string subnets = pyJoin(w.subnets, ",");
        const std::string inspectedBy = w.inspected ? transit_name : "";
        auto it = existing.find(w.name);
        if (it != existing.end() && sameSubnetGroup(it->second, w, inspectedBy)) {
            log.info("  subnet group " + w.name + " already configured");
            continue;
        }
        const bool add = it == existing.end();
        log.info(std::string("  ") + (add ? "add" : "update") + " subnet group " + w.name + " (" + subnets + ")" +
                 (w.inspected ? ", inspected by " + transit_name : ""));
        Value payload = Value::object();
        payload["action"] = add ? "add_spoke_gateway_subnet_group" : "update_spoke_gateway_subnet_group";
        payload["CID"] = CID;
        payload["gateway_name"] = gw_name;
        payload["group_name"] = w.name;
        payload["subnets"] = subnets;
        payload["inspected_by"] = inspectedBy;
        postSubnetGroupAction(url, payload);
    }
}

void SubnetGroups::revert(const Value& vnet, const Value& vnetYaml, const std::string& gw_name,
                          const std::string& transit_name, const std::string& api_ep_url, const std::string& CID) {
    (void)vnet;
    (void)transit_name;
    const auto wanted = wantedSubnetGroups(vnetYaml, gw_name);
    if (wanted.empty()) return;
    auto& log = sgLogger();
    const std::string url = api_ep_url + "api";
    log.info("- Revert subnet groups of " + gw_name);
    const auto existing = existingSubnetGroups(url, CID, gw_name);
    for (const auto& w : wanted) {
        if (!existing.count(w.name)) continue;
        log.info("  delete subnet group " + w.name);
        Value payload = Value::object();
        payload["action"] = "delete_spoke_gateway_subnet_group";
        payload["CID"] = CID;
        payload["gateway_name"] = gw_name;
        payload["group_name"] = w.name;
        postSubnetGroupAction(url, payload);
    }
}

}  // namespace tq::arm::lib
