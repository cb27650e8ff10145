#pragma once
// Azure Resource Manager REST client: bearer authentication, paging, long-running writes and
// error mapping. Every facade (network, compute, resources, locks, quota, Resource Graph)
// goes through one of these, so there is exactly one place where reads happen (getJson,
// list) and one where writes happen (send) — the place to slot in a read cache of
// subscription-wide listings or to count calls.
#include <chrono>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tq/azure/TokenCredential.h"
#include "tq/core/Value.h"
#include "tq/net/HttpClient.h"

namespace tq::azure {

// $TQ_ARM_ENDPOINT, else https://management.azure.com (no trailing "/").
std::string armEndpoint();

// "/seg1/seg2/..." with every segment percent-encoded; empty segments are left out, so an
// empty parent resource path adds no empty URL segment.
std::string armPath(std::initializer_list<std::string_view> segments);
// Same for a "/"-separated piece that is itself a path (resource type "a/b", parent path):
// each of its parts is encoded, "/" kept, empty parts dropped.
std::string armSubPath(std::string_view path);

struct ArmOptions {
    // Wait between polls when the service does not say (Retry-After).
    std::chrono::milliseconds pollInterval{5'000};
    // Overall limit of one long-running operation's result().
    std::chrono::milliseconds lroTimeout{std::chrono::minutes(30)};
    std::string endpoint;  // empty: armEndpoint()
};

class ArmClient;

// Handle of a long-running write (PUT, DELETE or POST). The initial answer has already been
// checked when the handle is made (a refused write throws there); result() waits for the
// end through Azure-AsyncOperation, Location or the resource's provisioningState and gives
// the final object (null for a delete). Failed/Canceled/timeout throw AzureError.
class Poller {
public:
    Poller() = default;
    Value result();
    Value result(std::chrono::milliseconds timeout);
    int initialStatus() const { return initialStatus_; }
    const Value& initialBody() const { return initialBody_; }

private:
    friend class ArmClient;
    std::shared_ptr<const ArmClient> client_;
    std::string method_, resourceUrl_, asyncUrl_, locationUrl_;
    int initialStatus_ = 0;
    Value initialBody_;
    std::chrono::milliseconds firstDelay_{0};
    bool hasResult_ = false;
    Value result_;
};

class ArmClient : public std::enable_shared_from_this<ArmClient> {
public:
    // Write gate of a dry run: once set, no changing request reaches Azure.
    static void setDryRun();
    static bool getDryRun();

    static std::shared_ptr<ArmClient> create(std::shared_ptr<TokenCredential> cred, ArmOptions options = {},
                                             std::shared_ptr<net::HttpClient> http = nullptr);

    const std::string& endpoint() const { return endpoint_; }
    const ArmOptions& options() const { return options_; }
    const std::shared_ptr<TokenCredential>& credential() const { return cred_; }

    // GET one object. `path` is an ARM path ("/subscriptions/..."), without query.
    Value getJson(const std::string& path, const std::string& apiVersion) const;
    // GET a list: the items of "value" of every page, following nextLink, in Azure's order.
    std::vector<Value> list(const std::string& path, const std::string& apiVersion) const;
    // The same listing, shared with the read cache rather than copied out of it: for callers
    // that only read a subscription-wide listing many times over.
    std::shared_ptr<const std::vector<Value>> listShared(const std::string& path, const std::string& apiVersion) const;
    // Long-running writes.
    Poller beginPut(const std::string& path, const std::string& apiVersion, const Value& body) const;
    Poller beginDelete(const std::string& path, const std::string& apiVersion) const;
    Poller beginPost(const std::string& path, const std::string& apiVersion, const Value& body = nullptr) const;
    // Plain calls whose first answer is final.
    Value postJson(const std::string& path, const std::string& apiVersion, const Value& body) const;
    void deleteNow(const std::string& path, const std::string& apiVersion) const;

    // One authenticated request to an ARM path (with query) or to an absolute URL on the ARM
    // endpoint's origin. Errors (non-2xx) are returned, not thrown. The token is renewed once
    // when the answer is 401.
    net::Response send(const std::string& method, const std::string& pathOrUrl, const Value& body = nullptr) const;
    // Same, throwing AzureError for an answer that is not 2xx.
    net::Response sendChecked(const std::string& method, const std::string& pathOrUrl,
                              const Value& body = nullptr) const;

private:
    ArmClient(std::shared_ptr<TokenCredential> cred, ArmOptions options, std::shared_ptr<net::HttpClient> http);
    std::string absolute(const std::string& pathOrUrl) const;
    std::vector<Value> fetchList(const std::string& path, const std::string& apiVersion) const;  // every page, uncached
    std::string cacheKey(const std::string& path, const std::string& apiVersion) const;
    Poller begin(const std::string& method, const std::string& path, const std::string& apiVersion,
                 const Value& body) const;

    std::shared_ptr<TokenCredential> cred_;
    ArmOptions options_;
    std::shared_ptr<net::HttpClient> http_;
    std::string endpoint_;
};

}  // namespace tq::azure
