// The routes the fake controller programs into the route tables its attachments manage (see
// ControllerState.h): called with the cloud's mutex held after every change of attachments or
// advertisements, and at load.
#include <algorithm>
#include <map>

#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/internal.h"
#include "tq/core/IpNetwork.h"

namespace fakecloud {

namespace {

const std::string kCtrlRoutePrefix = "nimbara-ctrl-";

bool isCtrlRoute(const Value& route) {
    return route.is_object() && route.value("name", "").rfind(kCtrlRoutePrefix, 0) == 0;
}

std::string ctrlRouteName(const std::string& cidr) {
    std::string name = kCtrlRoutePrefix + cidr;
    std::replace(name.begin(), name.end(), '/', '-');
    std::replace(name.begin(), name.end(), ':', '-');
    return name;
}

// The fourth address after the network's first (Azure keeps the first four of a subnet).
std::string ctrlFirstHostOf(const std::string& cidr) {
    const auto net = tq::IpNetwork::tryParse(cidr);
    if (!net || net->version() != 4 || net->prefixLength() > 29) return "";
    auto parts = tq::pySplit(net->networkAddress(), ".");
    if (parts.size() != 4) return "";
    parts[3] = std::to_string(std::stoi(parts[3]) + 4);
    return tq::pyJoin(parts, ".");
}

}  // namespace

std::string FakeController::gatewayAddress(const Value& gw) const {
    if (gw.contains("private_ip") && gw["private_ip"].is_string()) return gw["private_ip"].get<std::string>();
    const Value vnetId = vnetOf(gw);
    if (vnetId.is_null()) return "";
    for (const Value* s : cloud_->estate().children(vnetId.get<std::string>(), "subnets")) {
        if (tq::toLower(s->value("name", "")) != "nimbara-spoke-gw-subnet") continue;
        const Value p = s->value("properties", Value::object());
        if (p.contains("addressPrefix") && p["addressPrefix"].is_string()) return ctrlFirstHostOf(p["addressPrefix"]);
        if (p.contains("addressPrefixes") && p["addressPrefixes"].is_array() && !p["addressPrefixes"].empty())
            return ctrlFirstHostOf(p["addressPrefixes"][0].get<std::string>());
    }
    return "";
}

void FakeController::programRoutes(bool scanEstate) {
    if (!cloud_) return;
    Estate& estate = cloud_->estate();
    // Table (lower-cased id) -> the routes it should hold, in order.
    std::map<std::string, std::vector<Value>> wanted;
    std::map<std::string, std::vector<std::string>> learnedOf;
    for (const auto& a : state_.attachments) {
        const Value* gw = state_.gateway(a["spoke_gw"].get<std::string>());
        if (!gw) continue;
        const std::string hop = gatewayAddress(*gw);
        const Value vnetId = vnetOf(*gw);
        if (hop.empty() || vnetId.is_null()) continue;
        const std::string transit = a["transit_gw"].get<std::string>();
        if (!learnedOf.count(transit)) learnedOf[transit] = learnedCidrs(transit);
        const auto own = spokeAdvertisement(*gw);
        const std::string sub = tq::idPart(vnetId.get<std::string>(), 2);
        for (const auto& rt : a["route_table_list"]) {
            const auto parts = tq::pySplit(rt.get<std::string>(), ":");
            if (parts.size() != 2) continue;
            const std::string tableId = Estate::resourceId(sub, parts[1], "Microsoft.Network/routeTables", parts[0]);
            auto& routes = wanted[Estate::key(tableId)];
            for (const auto& cidr : learnedOf[transit]) {
                if (std::find(own.begin(), own.end(), cidr) != own.end()) continue;
                // The gateway's address is IPv4: Azure takes no IPv6 route to it.
                if (const auto net = tq::IpNetwork::tryParse(cidr); !net || net->version() != 4) continue;
                routes.push_back(Value{{"name", ctrlRouteName(cidr)},
                                       {"properties",
                                        {{"addressPrefix", cidr},
                                         {"nextHopType", "VirtualAppliance"},
                                         {"nextHopIpAddress", hop},
                                         {"provisioningState", "Succeeded"}}}});
            }
        }
    }
    std::set<std::string> tables = programmed_;
    for (const auto& [k, routes] : wanted) tables.insert(k);
    if (scanEstate) {
        // At load: the tables that already hold routes of ours.
        for (const auto& s : estate.subscriptions)
            for (const Value* t : estate.ofType(s["subscriptionId"].get<std::string>(), "", "Microsoft.Network/routeTables"))
                for (const auto& r : t->value(Value::json_pointer("/properties/routes"), Value::array()))
                    if (isCtrlRoute(r)) tables.insert(Estate::key(t->value("id", "")));
    }
    programmed_.clear();
    for (const auto& k : tables) {
        Value* table = estate.find(k);
        if (!table) continue;
        Value& p = props(*table);
        Value kept = Value::array();
        Value ours = Value::array();
        for (const auto& r : p.value("routes", Value::array())) (isCtrlRoute(r) ? ours : kept).push_back(r);
        const auto it = wanted.find(k);
        Value want = Value::array();
        if (it != wanted.end()) {
            for (auto r : it->second) {
                r["id"] = table->value("id", "") + "/routes/" + r["name"].get<std::string>();
                if (std::none_of(want.begin(), want.end(), [&](const Value& w) { return w["name"] == r["name"]; }))
                    want.push_back(r);
            }
            programmed_.insert(k);
        }
        if (ours == want) continue;
        for (const auto& r : want) kept.push_back(r);
        p["routes"] = kept;
        (*table)["etag"] = newEtag();
    }
}

}  // namespace fakecloud
