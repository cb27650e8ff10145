#include "tq/arm/nimbara/Wire.h"

#include <memory>
#include <mutex>
#include <set>

#include "tq/arm/nimbara.h"
#include "tq/log/Logger.h"
#include "tq/net/HttpClient.h"

namespace tq::arm {

namespace {

std::mutex& nimbaraClientMutex() {
    static std::mutex m;
    return m;
}

std::shared_ptr<net::HttpClient>& nimbaraClientSlot() {
    static std::shared_ptr<net::HttpClient> client;
    return client;
}

std::shared_ptr<net::HttpClient> nimbaraClient() {
    std::lock_guard g(nimbaraClientMutex());
    auto& slot = nimbaraClientSlot();
    if (!slot) slot = std::make_shared<net::HttpClient>();
    return slot;
}

bool isSecretField(const std::string& name) { return name == "password" || name == "CID"; }

// Every secret value of the request, so that a text coming back (a reason, a transport error)
// can be cleaned before it is shown.
std::string withoutSecrets(std::string text, const nimbara_wire::Fields& fields) {
    for (const auto& [k, v] : fields) {
        if (!isSecretField(k) || v.empty()) continue;
        for (auto at = text.find(v); at != std::string::npos; at = text.find(v, at + 3)) text.replace(at, v.size(), "***");
    }
    return text;
}

}  // namespace

bool Nimbara::isReadAction(const std::string& action) {
    static const std::set<std::string> reads = {
        "login",
        "list_gateway_info",
        "list_accounts",
        "get_spoke_gw_adv_cidr",
        "list_attached_spoke",
        "check_transit_received_cidr",
        "list_spoke_gateway_subnet_groups",
    };
    return reads.count(action) > 0;
}

namespace nimbara_wire {

std::string shownFields(const Fields& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (k == "action") continue;
        if (!out.empty()) out += ", ";
        out += k + "=" + (isSecretField(k) ? std::string("***") : pyRepr(v));
    }
    return out;
}

const Value& expectOk(const Value& reply, const std::string& action) {
    if (!pyEqualsTrue(get(reply, "return"))) {
        const Value reason = get(reply, "reason");
        throw Error("controller action " + action + " failed: " +
                    (reason.is_string() ? reason.get<std::string>() : std::string("no reason given")));
    }
    return reply;
}

Value send(const std::string& api_endpoint_url, const Fields& fields) {
    auto& log = tq::log::getLogger(kLoggerName);
    if (fields.empty() || fields.front().first != "action") throw ValueError("a controller request starts with its action");
    const std::string& action = fields.front().second;
    if (toLower(api_endpoint_url.substr(0, 8)) != "https://")
        throw ValueError("the controller is reached over https only, not " + api_endpoint_url.substr(0, api_endpoint_url.find('?')));
    const bool read = Nimbara::isReadAction(action);
    if (!read && Nimbara::getDryRun()) {
        log.info("  dry run: not sending " + action + " (" + shownFields(fields) + ")");
        Value reply = Value::object();
        reply["return"] = true;
        reply["results"] = nullptr;
        return reply;
    }
    log.debug("controller " + action + " (" + shownFields(fields) + ")");

    net::Request request;
    request.method = "POST";
    request.url = api_endpoint_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = net::formEncode(fields);
    request.changes = !read;
    net::Response response;
    try {
        response = nimbaraClient()->send(request);
    } catch (const std::exception& e) {
        throw Error("controller action " + action + " failed: " + withoutSecrets(e.what(), fields));
    }
    Value reply;
    try {
        reply = response.json();
    } catch (const std::exception&) {
        reply = nullptr;
    }
    if (reply.is_object() && reply.contains("reason") && reply["reason"].is_string())
        reply["reason"] = withoutSecrets(reply["reason"].get<std::string>(), fields);
    if (!response.ok()) {
        std::string why = "HTTP " + std::to_string(response.status);
        if (reply.is_object() && reply.contains("reason") && reply["reason"].is_string())
            why += ": " + reply["reason"].get<std::string>();
        throw Error("controller action " + action + " failed: " + why);
    }
    if (!reply.is_object() || !reply.contains("return") || !reply["return"].is_boolean())
        throw Error("controller action " + action + " failed: the answer is not a controller reply");
    return reply;
}

}  // namespace nimbara_wire

void Nimbara::resetForTests() {
    dryRun_ = false;
    setReceivedCidrPolling(6, std::chrono::seconds(10));
    std::lock_guard g(nimbaraClientMutex());
    nimbaraClientSlot().reset();
}

}  // namespace tq::arm
