#include "tq/azure/ArmClient.h"
#include "tq/azure/ReadCache.h"

#include <cstdlib>
#include <thread>

#include "tq/azure/ArmError.h"
#include "tq/log/Logger.h"

namespace tq::azure {

namespace {

std::string withoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// scheme://host[:port] of an absolute URL, lower-cased.
std::string origin(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    auto end = url.find_first_of("/?#", scheme + 3);
    return toLower(url.substr(0, end));
}

std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string addApiVersion(const std::string& path, const std::string& apiVersion) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "api-version=" + net::urlEncode(apiVersion);
}

std::chrono::milliseconds retryAfter(const net::Response& r, std::chrono::milliseconds fallback) {
    if (auto v = r.header("retry-after"))
        if (auto w = net::parseRetryAfter(*v)) return *w;
    return fallback;
}

Value bodyOf(const net::Response& r, const std::string& what) {
    try {
        return r.json();
    } catch (const ValueError&) {
        throw AzureError(r.status, "InvalidResponse", what + " answered with a body that is not JSON");
    }
}

std::string textOrEmpty(const Value& v, std::string_view key) {
    if (!v.is_object()) return "";
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

std::string armEndpoint() {
    const char* env = std::getenv("TQ_ARM_ENDPOINT");
    return withoutTrailingSlash(env && *env ? env : "https://management.azure.com");
}

std::string armPath(std::initializer_list<std::string_view> segments) {
    std::string out;
    for (auto s : segments)
        if (!s.empty()) out += "/" + net::urlEncode(s);
    return out;
}

std::string armSubPath(std::string_view path) {
    std::string out;
    for (const auto& part : pySplit(std::string(path), "/"))
        if (!part.empty()) out += "/" + net::urlEncode(part);
    return out;
}

std::shared_ptr<ArmClient> ArmClient::create(std::shared_ptr<TokenCredential> cred, ArmOptions options,
                                             std::shared_ptr<net::HttpClient> http) {
    return std::shared_ptr<ArmClient>(new ArmClient(std::move(cred), std::move(options), std::move(http)));
}

ArmClient::ArmClient(std::shared_ptr<TokenCredential> cred, ArmOptions options, std::shared_ptr<net::HttpClient> http)
    : cred_(std::move(cred)),
      options_(std::move(options)),
      http_(http ? std::move(http) : cred_ ? cred_->http() : net::HttpClient::shared()),
      endpoint_(withoutTrailingSlash(options_.endpoint.empty() ? armEndpoint() : options_.endpoint)) {
    if (!cred_) throw ValueError("an Azure client needs a credential");
}

std::string ArmClient::absolute(const std::string& pathOrUrl) const {
    if (pathOrUrl.find("://") == std::string::npos) return endpoint_ + pathOrUrl;
    // Links from answers (nextLink, operation URLs) must stay on the endpoint we trust with
    // the bearer token.
    if (origin(pathOrUrl) != origin(endpoint_))
        throw AzureError(0, "UntrustedLink", "Azure answered with a link to another host: " + withoutQuery(pathOrUrl));
    return pathOrUrl;
}

net::Response ArmClient::send(const std::string& method, const std::string& pathOrUrl, const Value& body) const {
    // A write may change what a cached listing says (Resource Graph queries only read).
    if (method != "GET" && pathOrUrl.find("/providers/Microsoft.ResourceGraph/") == std::string::npos) ReadCache::clear();
    std::string url = absolute(pathOrUrl);
    auto attempt = [&] {
        net::Request req;
        req.method = method;
        req.url = url;
        req.headers = {{"Authorization", "Bearer " + cred_->getToken()}, {"Accept", "application/json"}};
        if (!body.is_null()) {
            req.body = body.dump();
            req.headers.emplace_back("Content-Type", "application/json");
        }
        return http_->send(req);
    };
    net::Response r = attempt();
    if (r.status == 401) {
        cred_->invalidate();
        r = attempt();
    }
    tq::log::getLogger("tq.net.arm").debug(method + " " + withoutQuery(url) + " -> " + std::to_string(r.status));
    return r;
}

net::Response ArmClient::sendChecked(const std::string& method, const std::string& pathOrUrl, const Value& body) const {
    net::Response r = send(method, pathOrUrl, body);
    if (!r.ok()) throw errorFromResponse(r, method + " " + withoutQuery(absolute(pathOrUrl)));
    return r;
}

Value ArmClient::getJson(const std::string& path, const std::string& apiVersion) const {
    net::Response r = sendChecked("GET", addApiVersion(path, apiVersion));
    return bodyOf(r, "GET " + path);
}

std::string ArmClient::cacheKey(const std::string& path, const std::string& apiVersion) const {
    return endpoint_ + path + "?api-version=" + apiVersion;
}

std::vector<Value> ArmClient::list(const std::string& path, const std::string& apiVersion) const {
    const bool cacheable = ReadCache::cacheable(path);
    if (cacheable)
        if (auto hit = ReadCache::lookup(cacheKey(path, apiVersion))) return *hit;
    std::vector<Value> items = fetchList(path, apiVersion);
    if (cacheable && ReadCache::enabled())
        ReadCache::store(cacheKey(path, apiVersion), std::make_shared<const std::vector<Value>>(items));
    return items;
}

std::shared_ptr<const std::vector<Value>> ArmClient::listShared(const std::string& path, const std::string& apiVersion) const {
    const bool cacheable = ReadCache::cacheable(path);
    if (cacheable)
        if (auto hit = ReadCache::lookup(cacheKey(path, apiVersion))) return hit;
    auto items = std::make_shared<const std::vector<Value>>(fetchList(path, apiVersion));
    if (cacheable) ReadCache::store(cacheKey(path, apiVersion), items);
    return items;
}

std::vector<Value> ArmClient::fetchList(const std::string& path, const std::string& apiVersion) const {
    std::vector<Value> items;
    std::string next = addApiVersion(path, apiVersion);
    for (int page = 0; !next.empty(); ++page) {
        if (page > 100000) throw AzureError(0, "TooManyPages", "GET " + path + " does not stop paging");
        Value body = bodyOf(sendChecked("GET", next), "GET " + path);
        next.clear();
        if (body.is_array()) {  // a few list operations answer with a bare array
            for (auto& v : body) items.push_back(std::move(v));
            break;
        }
        if (!body.is_object()) throw AzureError(200, "InvalidResponse", "GET " + path + " answered without a list");
        if (auto it = body.find("value"); it != body.end() && it->is_array())
            for (auto& v : *it) items.push_back(std::move(v));
        next = textOrEmpty(body, "nextLink");
    }
    return items;
}

Value ArmClient::postJson(const std::string& path, const std::string& apiVersion, const Value& body) const {
    return bodyOf(sendChecked("POST", addApiVersion(path, apiVersion), body), "POST " + path);
}

void ArmClient::deleteNow(const std::string& path, const std::string& apiVersion) const {
    sendChecked("DELETE", addApiVersion(path, apiVersion));
}

Poller ArmClient::beginPut(const std::string& path, const std::string& apiVersion, const Value& body) const {
    return begin("PUT", path, apiVersion, body);
}
Poller ArmClient::beginDelete(const std::string& path, const std::string& apiVersion) const {
    return begin("DELETE", path, apiVersion, nullptr);
}
Poller ArmClient::beginPost(const std::string& path, const std::string& apiVersion, const Value& body) const {
    return begin("POST", path, apiVersion, body);
}

Poller ArmClient::begin(const std::string& method, const std::string& path, const std::string& apiVersion,
                        const Value& body) const {
    std::string url = addApiVersion(path, apiVersion);
    net::Response r = sendChecked(method, url, method == "DELETE" ? Value() : body.is_null() && method == "PUT" ? Value::object() : body);
    Poller p;
    p.client_ = shared_from_this();
    p.method_ = method;
    p.resourceUrl_ = url;
    p.initialStatus_ = r.status;
    p.initialBody_ = r.status == 204 ? Value() : bodyOf(r, method + " " + path);
    if (auto a = r.header("azure-asyncoperation")) p.asyncUrl_ = absolute(*a);
    if (auto l = r.header("location")) p.locationUrl_ = absolute(*l);
    p.firstDelay_ = retryAfter(r, options_.pollInterval);
    return p;
}

Value Poller::result() { return result(client_ ? client_->options().lroTimeout : std::chrono::milliseconds(0)); }

Value Poller::result(std::chrono::milliseconds timeout) {
    if (hasResult_) return result_;
    if (!client_) throw ValueError("empty operation handle");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::string what = method_ + " " + resourceUrl_.substr(0, resourceUrl_.find('?'));
    auto delay = firstDelay_;
    auto waitOrGiveUp = [&] {
        if (std::chrono::steady_clock::now() + delay > deadline)
            throw AzureError(0, "OperationTimedOut",
                             what + " did not finish within " +
                                 std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                                 " s");
        std::this_thread::sleep_for(delay);
    };
    auto failed = [&](const Value& b, const std::string& status, int http) {
        Value err = b.is_object() && b.contains("error") ? b["error"] : Value();
        std::string code = textOrEmpty(err, "code");
        std::string msg = textOrEmpty(err, "message");
        return AzureError(http, code.empty() ? "Operation" + status : code,
                          msg.empty() ? what + " ended " + status : msg);
    };
    auto isTerminal = [](const std::string& s) { return s == "Succeeded" || s == "Failed" || s == "Canceled"; };
    auto finalGet = [&]() -> Value {
        if (method_ == "DELETE") return nullptr;
        if (method_ == "POST") {
            if (locationUrl_.empty()) return nullptr;
            net::Response r = client_->sendChecked("GET", locationUrl_);
            return r.status == 204 ? Value() : bodyOf(r, "GET operation result");
        }
        return bodyOf(client_->sendChecked("GET", resourceUrl_), what);
    };

    if (!asyncUrl_.empty()) {
        for (;;) {
            waitOrGiveUp();
            net::Response r = client_->sendChecked("GET", asyncUrl_);
            Value b = bodyOf(r, "GET operation status");
            std::string status = textOrEmpty(b, "status");
            if (status == "Succeeded") break;
            if (status == "Failed" || status == "Canceled") throw failed(b, status, r.status);
            delay = retryAfter(r, client_->options().pollInterval);
        }
        result_ = finalGet();
    } else if (!locationUrl_.empty() && initialStatus_ == 202) {
        for (;;) {
            waitOrGiveUp();
            net::Response r = client_->sendChecked("GET", locationUrl_);
            if (r.status != 202) {
                Value b = r.status == 204 ? Value() : bodyOf(r, "GET operation result");
                if (method_ == "PUT" && !b.is_object()) b = finalGet();
                result_ = method_ == "DELETE" ? Value() : b;
                break;
            }
            delay = retryAfter(r, client_->options().pollInterval);
        }
    } else {
        // No operation to follow: a PUT may still be provisioning; watch the resource itself.
        Value b = initialBody_;
        std::string state = b.is_object() && b.contains("properties")
                                ? textOrEmpty(b["properties"], "provisioningState")
                                : std::string();
        while (method_ == "PUT" && !state.empty() && !isTerminal(state)) {
            waitOrGiveUp();
            net::Response r = client_->sendChecked("GET", resourceUrl_);
            b = bodyOf(r, what);
            state = b.is_object() && b.contains("properties") ? textOrEmpty(b["properties"], "provisioningState")
                                                              : std::string();
            delay = retryAfter(r, client_->options().pollInterval);
        }
        if (state == "Failed" || state == "Canceled") throw failed(b, state, 200);
        result_ = method_ == "DELETE" ? Value() : b;
    }
    hasResult_ = true;
    return result_;
}

}  // namespace tq::azure
