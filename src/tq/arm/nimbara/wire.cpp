#include "tq/arm/nimbara/Wire.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "tq/arm/nimbara.h"
#include "tq/log/Logger.h"
#include "tq/net/HttpClient.h"
#include "tq/net/Pipeline.h"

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

// The controller's pipeline: the write gate, then logging with the password and the CID
// masked in every line and failure. The session (the CID) travels in the form the callers fill.
net::Pipeline pipeline(const nimbara_wire::Fields& fields) {
    net::LogLines lines;
    lines.logger = nimbara_wire::kLoggerName;
    lines.before = [&fields](const net::Request&) {
        return "controller " + fields.front().second + " (" + nimbara_wire::shownFields(fields) + ")";
    };
    lines.mask = [&fields](const std::string& text) { return nimbara_wire::withoutSecrets(text, fields); };
    return net::Pipeline({net::writeGate("the controller"), net::logging(std::move(lines))}, nimbaraClient());
}

// A changing action whose answer was lost: the controller may still be working on it, so its
// state is read until it shows the action done or the action's time (at least a minute) has
// passed once more. The action is never sent again: done twice, an attachment or a subnet
// group would be refused or doubled.
Value confirmFromState(const std::string& url, const nimbara_wire::Fields& fields, const std::string& why) {
    auto& log = tq::log::getLogger(nimbara_wire::kLoggerName);
    const std::string& action = fields.front().second;
    const std::string failed = "controller action " + action + " failed: ";
    if (!nimbara_wire::hasStateCheck(action)) throw Error(failed + why);
    const auto timeout = Nimbara::actionTimeout(action);
    const auto interval = std::clamp(timeout / 10, std::chrono::milliseconds(100), std::chrono::milliseconds(15'000));
    log.warning("  **Alert** controller action " + action + " (" + nimbara_wire::shownFields(fields) + "): no answer (" +
                why + "); reading the controller's state to learn whether it took effect");
    const auto window = std::max(timeout, std::chrono::milliseconds(60'000));
    const auto deadline = std::chrono::steady_clock::now() + window;
    for (;;) {
        bool done = false;
        try {
            done = nimbara_wire::stateShowsDone(url, fields);
        } catch (const std::exception& e) {
            throw Error(failed + why + "; whether it took effect is unknown: " + nimbara_wire::withoutSecrets(e.what(), fields));
        }
        if (done) {
            log.info("  controller action " + action + " took effect (read from the controller's state)");
            Value reply = Value::object();
            reply["return"] = true;
            reply["results"] = nullptr;
            reply["confirmed"] = true;
            return reply;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(interval);
    }
    throw Error(failed + why + "; the controller's state does not show it done " + std::to_string(window.count() / 1000) +
                " s later -- check the controller before running again");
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
        "list_multi_cloud_security_domains",
    };
    return reads.count(action) > 0;
}

namespace nimbara_wire {

const Value& expectOk(const Value& reply, const std::string& action) {
    if (!pyEqualsTrue(get(reply, "return"))) throw Error("controller action " + action + " failed: " + reasonOf(reply));
    return reply;
}

Value send(const std::string& api_endpoint_url, const Fields& fields) {
    auto& log = tq::log::getLogger(kLoggerName);
    if (fields.empty() || fields.front().first != "action") throw ValueError("a controller request starts with its action");
    const std::string& action = fields.front().second;
    if (toLower(api_endpoint_url.substr(0, 8)) != "https://")
        throw ValueError("the controller is reached over https only, not " + api_endpoint_url.substr(0, api_endpoint_url.find('?')));
    const bool read = Nimbara::isReadAction(action);

    net::Request request;
    request.method = "POST";
    request.url = api_endpoint_url;
    request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
    request.body = net::formEncode(fields);
    request.changes = !read;
    request.what = action;
    // Done twice, an attachment or a subnet group would be refused or doubled.
    request.resend = read ? net::Resend::AfterAnyFailure : net::Resend::OnlyIfNeverSent;
    request.timeout = Nimbara::actionTimeout(action);
    net::Response response;
    try {
        response = pipeline(fields).send(std::move(request));
    } catch (const net::DryRunRefusal&) {
        // The callers were written against a controller that answers; a dry run answers for it.
        log.info("  dry run: not sending " + action + " (" + shownFields(fields) + ")");
        Value reply = Value::object();
        reply["return"] = true;
        reply["results"] = nullptr;
        return reply;
    } catch (const std::exception& e) {
        const std::string why = e.what();  // masked by the pipeline
        if (!read) return confirmFromState(api_endpoint_url, fields, why);
        throw Error("controller action " + action + " failed: " + why);
    }
    // A gateway in front of the controller gave up waiting; the controller may not have.
    if (!read && response.status == 504) return confirmFromState(api_endpoint_url, fields, "HTTP 504");
    Value reply;
    try {
        reply = valueWithoutSecrets(response.json(), fields);
    } catch (const std::exception&) {
        reply = nullptr;
    }
    if (!response.ok()) {
        std::string why = "HTTP " + std::to_string(response.status);
        if (reply.is_object() && reply.contains("reason") && !reply["reason"].is_null()) why += ": " + reasonOf(reply);
        throw Error("controller action " + action + " failed: " + why);
    }
    if (!reply.is_object() || !reply.contains("return") || !reply["return"].is_boolean())
        throw Error("controller action " + action + " failed: the answer is not a controller reply");
    return reply;
}

}  // namespace nimbara_wire

void Nimbara::resetForTests() {
    RunMode::resetForTests();
    setReceivedCidrPolling(6, std::chrono::seconds(10));
    setActionTimeouts(nullptr);
    std::lock_guard g(nimbaraClientMutex());
    nimbaraClientSlot().reset();
}

}  // namespace tq::arm
