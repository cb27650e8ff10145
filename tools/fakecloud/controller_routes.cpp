// The routes the fake controller programs into the route tables its attachments manage (see
// ControllerState.h): called with the cloud's mutex held after every change of attachments or
// advertisements, and at load.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/internal.h"
#include "tq/core/IpNetwork.h"

namespace fakecloud {

namespace {

// Marks the routes this code owns: a rebuild drops and re-creates every route whose name starts
// with it, and leaves every other route in the table as it was.
const std::string kCtrlRoutePrefix = "nimbara-ctrl-";

// Takes only objects whose name begins with the prefix, since rfind from position 0 can match only
// there; a route with no name reads as empty and does not match.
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

// The table's routes where it holds a list of them, read in place: the tables of a large
// estate hold hundreds, and every action looks at every managed table.
const Value* routesOf(const Value& table) {
    // Returns a pointer into the table, which holds only while the table itself is left unchanged.
    const auto p = table.find("properties");
    if (p == table.end() || !p->is_object()) return nullptr;
    const auto r = p->find("routes");
    return r != p->end() && r->is_array() ? &*r : nullptr;
}

size_t routeCount(const Value& table) {
    const Value* routes = routesOf(table);
    return routes ? routes->size() : 0;
}

}  // namespace

// An explicit private_ip string comes first. Otherwise the address comes from the subnet named
// nimbara-spoke-gw-subnet, matched without regard to case, in the gateway's vnet: addressPrefix is
// used before the first of addressPrefixes. An empty result makes programRoutes skip the
// attachment.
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

// Collects what the transit and each of its peers learn: the advertisements of the spoke gateways
// attached to any of them. Each CIDR is kept once, in the order transit, then attachment, then
// advertisement.
std::vector<std::string> FakeController::learnedCidrsLocked(const std::string& transit) const {
    std::vector<std::string> transits{transit};
    for (const auto& p : state_.peersOf(transit))
        if (std::find(transits.begin(), transits.end(), p) == transits.end()) transits.push_back(p);
    std::unordered_map<std::string, const Value*> gateways;
    // Attachments name their spoke gateway, so gateways are indexed by gw_name and each lookup is
    // direct rather than a scan.
    for (const auto& g : state_.gateways) gateways.emplace(g["gw_name"].get<std::string>(), &g);
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const auto& t : transits)
        for (const auto& a : state_.attachments) {
            if (a["transit_gw"] != t) continue;
            const auto gw = gateways.find(a["spoke_gw"].get<std::string>());
            if (gw == gateways.end()) continue;
            for (const auto& c : spokeAdvertisement(*gw->second))
                if (seen.insert(c).second) out.push_back(c);
        }
    return out;
}

void FakeController::programRoutes(bool scanEstate) {
    // With no cloud there is no estate to program, so nothing is done.
    if (!cloud_) return;
    Estate& estate = cloud_->estate();
    // Each managed table's managers, in attachment order: what decides its routes.
    struct Manager {
        std::string transit, hop;
        std::set<std::string> own;
    };
    std::unordered_map<std::string, const Value*> gateways;
    for (const auto& g : state_.gateways) gateways.emplace(g["gw_name"].get<std::string>(), &g);
    std::map<std::string, std::vector<Manager>> managers;  // table (lower-cased id) -> managers
    std::map<std::string, std::vector<std::string>> learned;
    // Attachments whose gateway is unknown, has no usable address or has no vnet manage nothing.
    // Each transit's learned list is worked out once and shared by all its attachments.
    for (const auto& a : state_.attachments) {
        const auto gw = gateways.find(a["spoke_gw"].get<std::string>());
        if (gw == gateways.end()) continue;
        const std::string hop = gatewayAddress(*gw->second);
        const Value vnetId = vnetOf(*gw->second);
        if (hop.empty() || vnetId.is_null()) continue;
        Manager m{a["transit_gw"].get<std::string>(), hop, {}};
        for (const auto& c : spokeAdvertisement(*gw->second)) m.own.insert(c);
        if (!learned.count(m.transit)) learned[m.transit] = learnedCidrsLocked(m.transit);
        const std::string sub = tq::idPart(vnetId.get<std::string>(), 2);
        // Each entry is split on a colon, and entries that do not give exactly two parts are
        // skipped. The table id is built from those parts and the vnet id's part at index 2, then
        // lower-cased by Estate::key so it matches estate lookups.
        for (const auto& rt : a["route_table_list"]) {
            const auto parts = tq::pySplit(rt.get<std::string>(), ":");
            if (parts.size() != 2) continue;
            managers[Estate::key(Estate::resourceId(sub, parts[1], "Microsoft.Network/routeTables", parts[0]))].push_back(m);
        }
    }
    auto signatureOf = [](const std::vector<Manager>& ms) {
        std::string sig;
        for (const auto& m : ms) {
            sig += m.transit + "|" + m.hop + "|";
            for (const auto& c : m.own) sig += c + ",";
            sig += "\n";
        }
        return sig;
    };
    auto route = [](const std::string& tableId, const std::string& cidr, const std::string& hop) {
        const std::string name = ctrlRouteName(cidr);
        return Value{{"name", name},
                     {"id", tableId + "/routes/" + name},
                     {"properties",
                      {{"addressPrefix", cidr}, {"nextHopType", "VirtualAppliance"}, {"nextHopIpAddress", hop}, {"provisioningState", "Succeeded"}}}};
    };
    // The gateway's address is IPv4: Azure takes no IPv6 route to it.
    auto routable = [](const std::string& cidr) {
        const auto net = tq::IpNetwork::tryParse(cidr);
        return net && net->version() == 4;
    };
    // What each transit's learned CIDRs gained and lost since the last programming.
    std::map<std::string, std::vector<std::string>> gained;
    std::map<std::string, std::set<std::string>> lost;  // transit -> the names of the routes it no longer gives
    // Lost entries hold route names rather than CIDRs, so they compare directly with the names in
    // ctrlNames_.
    for (const auto& [transit, now] : learned) {
        const auto before = lastLearned_.find(transit);
        const std::set<std::string> old = before == lastLearned_.end() ? std::set<std::string>{}
                                                                        : std::set<std::string>(before->second.begin(), before->second.end());
        const std::set<std::string> current(now.begin(), now.end());
        for (const auto& c : now)
            if (!old.count(c)) gained[transit].push_back(c);
        for (const auto& c : old)
            if (!current.count(c)) lost[transit].insert(ctrlRouteName(c));
    }
    // A transit that no longer has any attachment loses everything it learned last time.
    for (const auto& [transit, old] : lastLearned_)
        if (!learned.count(transit))
            for (const auto& c : old) lost[transit].insert(ctrlRouteName(c));

    // The tables this change touches, each rebuilt whole or given the routes it gained.
    std::set<std::string> tables = programmed_;
    // Tables in programmed_ stay in the set even when nothing manages them any more. Such a table
    // has no stored signature, because those are pruned below, so it gets rebuilt, which strips
    // its old routes.
    for (const auto& [k, ms] : managers) tables.insert(k);
    if (scanEstate) {
        // At load: the tables that already hold routes of ours.
        for (const auto& s : estate.subscriptions)
            for (const Value* t : estate.ofType(s["subscriptionId"].get<std::string>(), "", "Microsoft.Network/routeTables"))
                for (const auto& r : t->value(Value::json_pointer("/properties/routes"), Value::array()))
                    if (isCtrlRoute(r)) tables.insert(Estate::key(t->value("id", "")));
    }
    struct Planned {
        Value* table;
        std::optional<Value> rebuilt;  // the table's whole route list
        std::vector<Value> added;      // else routes to append
        std::set<std::string> removed;  // and the names of routes to take out
        std::string signature;
    };
    std::vector<Planned> plan;
    // Unmanaged tables are given an empty manager list. For them losing is false, oneTransit is
    // true because all_of holds on an empty range, and their signature is empty.
    const std::vector<Manager> none;
    for (const auto& k : tables) {
        Value* table = estate.find(k);
        if (!table) continue;
        const auto m = managers.find(k);
        const std::vector<Manager>& ms = m == managers.end() ? none : m->second;
        const std::string sig = signatureOf(ms);
        const auto known = tableSignature_.find(k);
        // A table whose managers all use one transit loses only the routes of what that transit
        // no longer learns: a detach changes every managed table, and rebuilding each would
        // make the fake's work grow with the square of the estate.
        const bool losing = std::any_of(ms.begin(), ms.end(), [&](const Manager& x) { return lost.count(x.transit); });
        const bool oneTransit =
            std::all_of(ms.begin(), ms.end(), [&](const Manager& x) { return ms.empty() || x.transit == ms.front().transit; });
        // A rebuild happens at load, the first time a table is seen, when its managers change, or
        // when routes are lost under more than one transit. In that last case, which manager's hop
        // should serve a name cannot be told from the lost set alone.
        const bool rebuild = scanEstate || known == tableSignature_.end() || known->second != sig || (losing && !oneTransit);
        const std::string tableId = table->value("id", "");
        Planned p{table, std::nullopt, {}, {}, sig};
        std::set<std::string> names;
        if (rebuild) {
            Value routes = Value::array();
            if (const Value* held = routesOf(*table))
                for (const auto& r : *held)
                    if (!isCtrlRoute(r)) routes.push_back(r);
            // A name already taken by an earlier manager stays with that manager's hop. A manager
            // never gets a route to its own CIDRs, and only IPv4 CIDRs become routes.
            for (const auto& x : ms)
                for (const auto& cidr : learned[x.transit])
                    if (!x.own.count(cidr) && routable(cidr) && names.insert(ctrlRouteName(cidr)).second)
                        routes.push_back(route(tableId, cidr, x.hop));
            p.rebuilt = std::move(routes);
        } else {
            const auto& held = ctrlNames_[k];
            // Here every manager shares the front manager's transit, so the lost entry looked up
            // with at() is the one that set losing.
            if (losing)
                for (const auto& name : lost.at(ms.front().transit))
                    if (held.count(name)) p.removed.insert(name);
            for (const auto& x : ms)
                for (const auto& cidr : gained[x.transit])
                    if (!x.own.count(cidr) && routable(cidr) && !held.count(ctrlRouteName(cidr)) &&
                        names.insert(ctrlRouteName(cidr)).second)
                        p.added.push_back(route(tableId, cidr, x.hop));
            // A table with nothing to add or remove is left out of the plan entirely, and its etag
            // stays the same.
            if (p.added.empty() && p.removed.empty()) continue;
        }
        // For an incremental change, the removals counted are only names already held, and the
        // additions only names not yet held.
        const size_t count = p.rebuilt ? p.rebuilt->size() : routeCount(*table) - p.removed.size() + p.added.size();
        // As Azure refuses the table's update, the controller's action fails and changes nothing.
        if (!scanEstate && count > kMaxRoutesPerTable)
            throw std::length_error("route table " + table->value("name", "") + " would hold " + std::to_string(count) +
                                    " routes: Azure allows at most " + std::to_string(kMaxRoutesPerTable) + " routes per route table");
        plan.push_back(std::move(p));
    }
    // Tables are changed only after every one has passed the size check, so a throw above leaves
    // the whole estate as it was.
    for (auto& p : plan) {
        const std::string k = Estate::key(p.table->value("id", ""));
        Value& tp = props(*p.table);
        auto& held = ctrlNames_[k];
        // A rebuilt table gets a new etag only when its routes actually differ. The set of names
        // it holds is recomputed from the rebuilt list either way.
        if (p.rebuilt) {
            const Value before = tp.value("routes", Value::array());
            held.clear();
            for (const auto& r : *p.rebuilt)
                if (isCtrlRoute(r)) held.insert(r["name"].get<std::string>());
            if (before != *p.rebuilt) {
                tp["routes"] = std::move(*p.rebuilt);
                (*p.table)["etag"] = newEtag();
            }
        } else {
            // An incremental change always bumps the etag, since reaching this branch means
            // something was added or removed.
            if (!tp.contains("routes") || !tp["routes"].is_array()) tp["routes"] = Value::array();
            if (!p.removed.empty()) {
                auto& routes = tp["routes"].get_ref<Value::array_t&>();
                routes.erase(std::remove_if(routes.begin(), routes.end(),
                                            [&](const Value& r) { return isCtrlRoute(r) && p.removed.count(r["name"].get<std::string>()); }),
                             routes.end());
                for (const auto& name : p.removed) held.erase(name);
            }
            for (auto& r : p.added) {
                held.insert(r["name"].get<std::string>());
                tp["routes"].push_back(std::move(r));
            }
            (*p.table)["etag"] = newEtag();
        }
        tableSignature_[k] = p.signature;
        // programmed_ tracks exactly the tables that still hold our routes, so a table left with
        // none is not revisited later.
        if (held.empty()) programmed_.erase(k);
        else programmed_.insert(k);
    }
    // Managed tables skipped by the continue above still get their current signature stored.
    for (const auto& [k, ms] : managers) tableSignature_[k] = signatureOf(ms);
    // Signatures of tables no longer managed are dropped, so if such a table is managed again, it
    // starts with a rebuild.
    for (auto it = tableSignature_.begin(); it != tableSignature_.end();)
        it = managers.count(it->first) ? std::next(it) : tableSignature_.erase(it);
    // The next call's gained and lost sets are measured against this learned state.
    lastLearned_ = std::move(learned);
}

}  // namespace fakecloud
