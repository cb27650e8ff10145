#include "tq/azure/ArmClient.h"
#include "tq/azure/ArmSteps.h"
#include "tq/azure/ReadCache.h"

#include <cstdlib>
#include <thread>

#include "tq/azure/ArmDetail.h"
#include "tq/azure/ArmError.h"

namespace tq::azure {

using namespace armdetail;

namespace {

std::string trimTrailingSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string armEndpoint() {
    const char* env = std::getenv("TQ_ARM_ENDPOINT");
    return trimTrailingSlashes(env && *env ? env : "https://management.azure.com");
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

std::string ArmClient::originOf(const std::string& url) {
    const auto schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos || schemeEnd == 0) return "";
    const std::string scheme = toLower(url.substr(0, schemeEnd));
    const auto authorityEnd = url.find_first_of("/?#", schemeEnd + 3);
    const std::string authority = toLower(url.substr(schemeEnd + 3, authorityEnd - (schemeEnd + 3)));
    if (authority.empty() || authority.find('@') != std::string::npos) return "";
    std::string host = authority, port;
    const auto bracket = authority.rfind(']');
    const auto colon = authority.rfind(':');
    if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (port.empty()) port = scheme == "https" ? "443" : scheme == "http" ? "80" : "";
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return "";
    while (port.size() > 1 && port.front() == '0') port.erase(0, 1);
    return scheme + "://" + host + ":" + port;
}

std::string ArmClient::scopeKey(const std::string& pathOrUrl) const {
    std::string url = withoutQuery(pathOrUrl);
    std::string path = url;
    if (url.find("://") != std::string::npos) {
        const auto start = url.find('/', url.find("://") + 3);
        path = start == std::string::npos ? "/" : url.substr(start);
    }
    // /subscriptions/{s}/resourceGroups/{rg}/providers/{ns}/{type}/{name}: eight segments.
    auto parts = pySplit(toLower(path), "/");
    std::string key;
    int taken = 0;
    for (size_t i = 1; i < parts.size() && taken < 8; ++i, ++taken) key += "/" + parts[i];
    return originOf(endpoint_) + key;
}

std::shared_ptr<ArmClient> ArmClient::create(std::shared_ptr<TokenCredential> cred, ArmOptions options,
                                             std::shared_ptr<net::HttpClient> http) {
    return std::shared_ptr<ArmClient>(new ArmClient(std::move(cred), std::move(options), std::move(http)));
}

namespace {

std::vector<net::Step> armSteps(const std::shared_ptr<TokenCredential>& cred, const ArmOptions& options,
                             const std::string& endpoint) {
    if (!cred) throw ValueError("an Azure client needs a credential");
    net::LogLines log;
    log.logger = "tq.net.arm";
    log.after = [](const net::Request& r, const net::Response& answer) {
        return r.method + " " + withoutQuery(r.url) + " -> " + std::to_string(answer.status);
    };
    return {net::writeGate("Azure"),
            dropCachedListings(),
            onEndpoint(endpoint),
            paceReads(cred->tenantId() + "\n" + cred->clientId()),
            net::logging(std::move(log)),
            bearerAuth(cred, options.auxiliary)};
}

}  // namespace

ArmClient::ArmClient(std::shared_ptr<TokenCredential> cred, ArmOptions options, std::shared_ptr<net::HttpClient> http)
    : cred_(std::move(cred)),
      options_(std::move(options)),
      http_(http ? std::move(http) : cred_ ? cred_->http() : net::HttpClient::shared()),
      endpoint_(trimTrailingSlashes(options_.endpoint.empty() ? armEndpoint() : options_.endpoint)),
      pipeline_(armSteps(cred_, options_, endpoint_), http_) {}

std::string ArmClient::absolute(const std::string& pathOrUrl) const {
    // Links from answers (nextLink, operation URLs) must stay on the endpoint we trust with
    // the bearer token.
    return onEndpointUrl(endpoint_, pathOrUrl);
}

net::Response ArmClient::send(const std::string& method, const std::string& pathOrUrl, const Value& body) const {
    return send(parseHttpMethod(method), pathOrUrl, body);
}

net::Response ArmClient::send(HttpMethod method, const std::string& pathOrUrl, const Value& body,
                              const net::Headers& extraHeaders) const {
    net::Request req;
    req.method = methodName(method);
    req.changes = changesState(method, pathOrUrl);
    req.what = req.method + " " + withoutQuery(pathOrUrl);
    req.url = pathOrUrl;
    req.headers = {{"Accept", "application/json"}};
    req.headers.insert(req.headers.end(), extraHeaders.begin(), extraHeaders.end());
    if (!body.is_null()) {
        req.body = body.dump();
        req.headers.emplace_back("Content-Type", "application/json");
    } else if (method == HttpMethod::Post || method == HttpMethod::Put || method == HttpMethod::Patch) {
        // Without this the transport would label the empty body as a form.
        req.headers.emplace_back("Content-Type", "");
    }
    return pipeline_.send(std::move(req));
}

net::Response ArmClient::sendChecked(const std::string& method, const std::string& pathOrUrl, const Value& body) const {
    return sendChecked(parseHttpMethod(method), pathOrUrl, body);
}

net::Response ArmClient::sendChecked(HttpMethod method, const std::string& pathOrUrl, const Value& body) const {
    net::Response r = send(method, pathOrUrl, body);
    if (!r.ok()) throw errorFromResponse(r, std::string(methodName(method)) + " " + withoutQuery(absolute(pathOrUrl)));
    return r;
}

Value ArmClient::getJson(const std::string& path, const std::string& apiVersion) const {
    waitForEarlierWrite(scopeKey(path), true);
    net::Response r = sendChecked(HttpMethod::Get, addApiVersion(path, apiVersion));
    return bodyOf(r, "GET " + path);
}

std::string ArmClient::cacheKey(const std::string& path, const std::string& apiVersion,
                                const std::string& withoutProperty) const {
    return endpoint_ + path + "?api-version=" + apiVersion + (withoutProperty.empty() ? "" : "#without=" + withoutProperty);
}

std::vector<Value> ArmClient::list(const std::string& path, const std::string& apiVersion) const {
    if (!ReadCache::cacheable(path) || !ReadCache::enabled()) return fetchList(path, apiVersion, "");
    std::vector<Value> out;
    const auto items = listItems(path, apiVersion);
    out.reserve(items->size());
    for (const auto& item : *items) out.push_back(*item);
    return out;
}

std::shared_ptr<const std::vector<Value>> ArmClient::listShared(const std::string& path, const std::string& apiVersion) const {
    if (!ReadCache::cacheable(path)) return std::make_shared<const std::vector<Value>>(fetchList(path, apiVersion, ""));
    return ReadCache::materialised(cacheKey(path, apiVersion, ""), listItems(path, apiVersion));
}

ReadCache::Items ArmClient::listItems(const std::string& path, const std::string& apiVersion,
                                      const std::string& withoutProperty) const {
    // Each item shares the listing read, which stays whole in memory until its last item goes.
    auto itemsOf = [](const std::shared_ptr<const std::vector<Value>>& listing) {
        auto out = std::make_shared<std::vector<ReadCache::Item>>();
        out->reserve(listing->size());
        for (const Value& v : *listing) out->emplace_back(listing, &v);
        return ReadCache::Items(std::move(out));
    };
    if (!ReadCache::cacheable(path))
        return itemsOf(std::make_shared<const std::vector<Value>>(fetchList(path, apiVersion, withoutProperty)));
    const std::string key = cacheKey(path, apiVersion, withoutProperty);
    if (auto kept = ReadCache::lookup(key)) {
        if (kept->toRead.empty()) return kept->items;
        // The items a write of the run may have changed since, read again one by one.
        std::vector<std::pair<std::string, Value>> read;
        try {
            for (const std::string& id : kept->toRead) {
                Value item;
                try {
                    item = getJson(armSubPath(id), apiVersion);
                    if (!withoutProperty.empty()) dropProperty(item, withoutProperty);
                } catch (const AzureError& e) {
                    if (!e.notFound()) throw;
                }
                read.emplace_back(id, std::move(item));
            }
            if (auto items = ReadCache::refresh(key, kept->mark, read, inFlightCount() == 0)) return items;
        } catch (const AzureError&) {
            // Read again whole below.
        }
    }
    std::vector<Value> items = fetchList(path, apiVersion, withoutProperty);
    auto listing = std::make_shared<const std::vector<Value>>(std::move(items));
    // A listing read while a write of this run is under way may show it half done: not kept.
    if (inFlightCount() == 0)
        if (auto kept = ReadCache::store(key, path, listing, withoutProperty)) return kept;
    return itemsOf(listing);
}

void ArmClient::dropProperty(Value& item, const std::string& property) {
    if (!item.is_object()) return;
    if (auto p = item.find("properties"); p != item.end() && p->is_object()) p->erase(property);
}

std::vector<Value> ArmClient::fetchList(const std::string& path, const std::string& apiVersion,
                                        const std::string& withoutProperty) const {
    std::vector<Value> items;
    std::string next = addApiVersion(path, apiVersion);
    for (int page = 0; !next.empty(); ++page) {
        if (page > 100000) throw AzureError(0, "TooManyPages", "GET " + path + " does not stop paging");
        Value body = bodyOf(sendChecked(HttpMethod::Get, next), "GET " + path);
        next.clear();
        if (body.is_array()) {  // a few list operations answer with a bare array
            for (auto& v : body) items.push_back(std::move(v));
            break;
        }
        if (!body.is_object()) throw AzureError(200, "InvalidResponse", "GET " + path + " answered without a list");
        if (auto it = body.find("value"); it != body.end() && it->is_array())
            for (auto& v : *it) {
                // Left out page by page: a whole listing of what is left out may not fit in memory.
                if (!withoutProperty.empty()) dropProperty(v, withoutProperty);
                items.push_back(std::move(v));
            }
        next = textOrEmpty(body, "nextLink");
    }
    return items;
}

Value ArmClient::postJson(const std::string& path, const std::string& apiVersion, const Value& body) const {
    return bodyOf(sendChecked(HttpMethod::Post, addApiVersion(path, apiVersion), body), "POST " + path);
}

void ArmClient::deleteNow(const std::string& path, const std::string& apiVersion) const {
    sendChecked(HttpMethod::Delete, addApiVersion(path, apiVersion));
}

}  // namespace tq::azure
