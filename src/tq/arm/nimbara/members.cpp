// The controller client's members: one action each (the action is the member's name).
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tq/arm/nimbara.h"
#include "tq/arm/nimbara/Wire.h"
#include "tq/azure/ReadCache.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

using nimbara_wire::expectOk;
using nimbara_wire::Fields;

// The route tables an action names ("<table>:<resource group>,..."): the controller programs
// their routes, so the run's read cache reads them again.
std::vector<std::string> tablesNamed(const Fields& fields) {
    std::vector<std::string> out;
    for (const auto& [name, value] : fields) {
        if (name != "route_table_list") continue;
        for (const std::string& entry : pySplit(value, ",")) {
            const auto colon = entry.rfind(':');
            if (colon == std::string::npos || colon == 0 || colon + 1 == entry.size()) continue;
            out.push_back("/resourcegroups/" + entry.substr(colon + 1) + "/providers/microsoft.network/routetables/" +
                          entry.substr(0, colon));
        }
    }
    return out;
}

// A changing action that is sent drops what the run kept of the controller's state, and the
// kept route tables it names. It changes nothing else the run reads from Azure: the controller
// programs only the routes of the tables its attachments manage, which the run always reads
// from the table itself (its routes, etag and settings), never from a kept listing.
Value send(const std::string& api_endpoint_url, const Fields& fields) {
    if (!fields.empty() && !Nimbara::isReadAction(fields.front().second) && !Nimbara::getDryRun()) {
        azure::ReadCache::controllerChanged();
        if (const auto tables = tablesNamed(fields); !tables.empty()) azure::ReadCache::noteChangedElsewhere(tables);
    }
    return nimbara_wire::send(api_endpoint_url, fields);
}

// A listing asked for once per VNet and growing with the estate (gateways, accounts): read
// once and kept in the run's read cache until the run's next change on the controller. Only a
// reply that says "return": true is kept.
Value cachedListing(const std::string& api_endpoint_url, const Fields& fields) {
    std::string key = "controller\n" + api_endpoint_url;
    for (const auto& [name, value] : fields) key += "\n" + name + "=" + value;
    if (auto hit = azure::ReadCache::lookupDerived<Value>(key)) return *hit;
    Value reply = send(api_endpoint_url, fields);
    if (pyEqualsTrue(get(reply, "return"))) azure::ReadCache::storeDerived<Value>(key, std::make_shared<const Value>(reply),
                                                                          azure::ReadCache::DependsOn::Controller);
    return reply;
}

std::atomic<int> receivedCidrTries{6};
std::atomic<long long> receivedCidrIntervalMs{10'000};

}  // namespace

void Nimbara::setReceivedCidrPolling(int tries, std::chrono::milliseconds interval) {
    receivedCidrTries = tries < 1 ? 1 : tries;
    receivedCidrIntervalMs = interval.count() < 0 ? 0 : interval.count();
}

void Nimbara::setReceivedCidrInterval(std::chrono::milliseconds interval) {
    receivedCidrIntervalMs = interval.count() < 0 ? 0 : interval.count();
}

std::string Nimbara::getCid(const std::string& controller_ip, const std::string& username,
                            const std::string& password) {
    const Value reply = send("https://" + controller_ip + "/v1/api",
                             Fields{{"action", "login"}, {"username", username}, {"password", password}});
    expectOk(reply, "login");
    const Value cid = get(get(reply, "results"), "CID");
    if (!cid.is_string() || cid.get<std::string>().empty())
        throw Error("controller action login failed: the reply holds no login identifier");
    tq::log::getLogger(nimbara_wire::kLoggerName).debug("logged in to the controller as " + username);
    return cid.get<std::string>();
}

Value Nimbara::list_gateway_info(const std::string& api_endpoint_url, const std::string& CID,
                                 const std::string& vpc_access_account_name) {
    return cachedListing(api_endpoint_url, Fields{{"action", "list_gateway_info"},
                                                  {"CID", CID},
                                                  {"vpc_access_account_name", vpc_access_account_name}});
}

Value Nimbara::list_accounts(const std::string& api_endpoint_url, const std::string& CID,
                             const std::string& iam_based) {
    return cachedListing(api_endpoint_url, Fields{{"action", "list_accounts"}, {"CID", CID}, {"iam_based", iam_based}});
}

Value Nimbara::get_spoke_gw_adv_cidr(const std::string& api_endpoint_url, const std::string& CID) {
    const std::string action = "get_spoke_gw_adv_cidr";
    try {
        const Value reply = send(api_endpoint_url, Fields{{"action", action}, {"CID", CID}});
        const Value& results = at(expectOk(reply, action), "results");
        if (!results.is_object()) throw Error("controller action " + action + " failed: the results are not a mapping");
        for (const auto& [name, cidrs] : results.items()) {
            if (!cidrs.is_array()) throw Error("controller action " + action + " failed: no CIDR list for " + name);
            for (const auto& c : cidrs)
                if (!c.is_string()) throw Error("controller action " + action + " failed: a CIDR of " + name + " is not text");
        }
        return results;
    } catch (const std::exception& e) {
        tq::log::getLogger(nimbara_wire::kLoggerName).warning(std::string("  **Alert** ") + e.what());
        return nullptr;
    }
}

std::set<std::string> Nimbara::list_attached_spoke(const std::string& api_endpoint_url, const std::string& CID,
                                                   const std::string& transit_gw) {
    const std::string action = "list_attached_spoke";
    const Value reply = send(api_endpoint_url, Fields{{"action", action}, {"CID", CID}, {"transit_gw", transit_gw}});
    const Value& results = at(expectOk(reply, action), "results");
    if (!results.is_array()) throw Error("controller action " + action + " failed: the results are not a list");
    std::set<std::string> names;
    for (const auto& name : results) {
        if (!name.is_string()) throw Error("controller action " + action + " failed: a gateway name is not text");
        names.insert(name.get<std::string>());
    }
    return names;
}

void Nimbara::detach_spoke_from_transit_gw(const std::string& api_endpoint_url, const std::string& CID,
                                           const std::string& spoke_gw, const std::string& transit_gw) {
    const std::string action = "detach_spoke_from_transit_gw";
    expectOk(send(api_endpoint_url,
                  Fields{{"action", action}, {"CID", CID}, {"spoke_gw", spoke_gw}, {"transit_gw", transit_gw}}),
             action);
}

void Nimbara::attach_spoke_to_transit_gw(const AttachSpokeRequest& data) {
    const std::string action = "attach_spoke_to_transit_gw";
    Fields fields{{"action", action}, {"CID", data.CID}, {"spoke_gw", data.spoke_gw}, {"transit_gw", data.transit_gw}};
    if (data.no_max_performance) fields.emplace_back("no_max_performance", *data.no_max_performance);
    if (data.route_table_list) fields.emplace_back("route_table_list", *data.route_table_list);
    expectOk(send(data.api_endpoint_url, fields), action);
}

void Nimbara::edit_gw_adv_cidr(const std::string& api_endpoint_url, const std::string& CID,
                               const std::string& gw_name, const std::string& cidrs) {
    const std::string action = "edit_gw_adv_cidr";
    expectOk(send(api_endpoint_url, Fields{{"action", action}, {"CID", CID}, {"gw_name", gw_name}, {"cidrs", cidrs}}),
             action);
}

void Nimbara::check_transit_received_cidr(const std::string& api_endpoint_url, const std::string& CID,
                                          const std::string& gateway_name, const std::string& aCidr) {
    const std::string action = "check_transit_received_cidr";
    const int tries = receivedCidrTries;
    for (int attempt = 1;; ++attempt) {
        const Value reply = send(api_endpoint_url,
                                 Fields{{"action", action}, {"CID", CID}, {"gateway_name", gateway_name}, {"aCidr", aCidr}});
        if (pyEqualsTrue(get(at(expectOk(reply, action), "results"), "received"))) return;
        if (attempt >= tries) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(receivedCidrIntervalMs.load()));
    }
    throw Error("transit gateway " + gateway_name + " has not received " + aCidr + " (asked " + std::to_string(tries) +
                " times)");
}

Value Nimbara::nimbara_post(const std::string& api_endpoint_url, const Value& payload) {
    const Value action = get(payload, "action");
    if (!action.is_string()) throw ValueError("a controller request needs an \"action\" text");
    Fields fields{{"action", action.get<std::string>()}};
    for (const auto& [k, v] : payload.items())
        if (k != "action") fields.emplace_back(k, v.is_string() ? v.get<std::string>() : pyStr(v));
    return send(api_endpoint_url, fields);
}

}  // namespace tq::arm
