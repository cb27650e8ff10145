#pragma once
// Azure Resource Manager REST client: bearer authentication, paging, long-running writes and
// error mapping. Every facade (network, compute, resources, locks, quota, Resource Graph)
// goes through one of these, so there is exactly one place where reads happen (getJson,
// list) and one where writes happen (send) — the place to slot in a read cache of
// subscription-wide listings or to count calls.
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tq/azure/HttpMethod.h"
#include "tq/azure/ReadCache.h"
#include "tq/core/Errors.h"
#include "tq/azure/TokenCredential.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"
#include "tq/net/HttpClient.h"
#include "tq/net/Pipeline.h"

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
    // A write answered 409 AnotherOperationInProgress is sent again this many times, waiting
    // conflictBackoff (doubled each time, or what Retry-After asks) in between.
    int conflictRetries = 5;
    std::chrono::milliseconds conflictBackoff{2'000};
    // An operation that ends Failed with a code that asks for another try (RetryableError,
    // InternalServerError) is sent again this many times, waiting failedOperationBackoff
    // (doubled each time) in between, as the HTTP client does for a 429/5xx answer.
    int failedOperationRetries = 4;
    std::chrono::milliseconds failedOperationBackoff{500};
    std::string endpoint;  // empty: armEndpoint()
    // Principals of other tenants whose tokens go along in x-ms-authorization-auxiliary: a
    // write that links to a resource of another tenant (a peering's far VNet) is authorised
    // there with them.
    std::vector<std::shared_ptr<TokenCredential>> auxiliary;
};

// A changing request refused by the write gate in a dry run before it was sent.
using DryRunRefused = net::DryRunRefusal;

// The one change a write makes to an object as read (the whole object is sent back).
using WriteChange = std::function<void(Value&)>;

class ArmClient;

// Handle of a long-running write (PUT, DELETE or POST). The initial answer has already been
// checked when the handle is made (a refused write throws there). The polling style is fixed
// then: the Azure-AsyncOperation link (its "status"; a missing status counts as running),
// else the Location link (202: running; 200/204: done), else the resource's
// provisioningState. result() waits for the end and gives the final object (null for a
// delete; for a POST the result the Location link gives, else the final status document).
// Failed/Canceled/timeout throw AzureError; an operation that failed with a code that asks for
// another try is first sent again (see ArmOptions). Copies share one operation: a caller that does not
// wait may drop its handle; the client keeps the operation and the next write to the same
// resource waits for it first.
class Poller {
public:
    Poller() = default;
    Value result();
    Value result(std::chrono::milliseconds timeout);
    // One step of polling: at most one request; true once the operation has ended (its result
    // or error is then what result() gives).
    bool poll();
    bool done() const;
    int initialStatus() const;
    const Value& initialBody() const;
    // The caller lets go of the write: nobody reads the resource it leaves, so once a PUT's
    // operation has succeeded the resource is not read again. Its own answer, with the state
    // the operation ended in, is then its result (and what the run's kept listings hold).
    void release();

    struct State;

private:
    friend class ArmClient;
    std::shared_ptr<State> state_;
};

// A stretch of the program that waits for Azure writes started together: however many it
// waits for, it is one wait, as long as the slowest of them. When a wait inside it had to
// sleep, its end logs one debug line on "tq.net.arm", "waited once for N Azure write(s)"
// (N: the writes not yet ended when it looked at them), so that the waits a run makes one
// after another can be counted from its --debug log. Nested stretches count in the outermost;
// Poller::result() is a stretch of its own.
class WriteWait {
public:
    WriteWait();
    ~WriteWait();
    WriteWait(const WriteWait&) = delete;
    WriteWait& operator=(const WriteWait&) = delete;
};

class ArmClient : public std::enable_shared_from_this<ArmClient> {
public:
    static std::shared_ptr<ArmClient> create(std::shared_ptr<TokenCredential> cred, ArmOptions options = {},
                                             std::shared_ptr<net::HttpClient> http = nullptr);

    // In a dry run (a view of the run mode) every changing request (PUT, PATCH, DELETE and
    // every POST that is not a read-only action) is refused with DryRunRefused before it is
    // sent, whichever client sends it.
    static bool getDryRun() { return RunMode::current().dryRun; }

    // The writes started through any client and not yet seen to their end, by resource scope.
    static size_t inFlightCount();
    // How many times a request had to wait for an earlier write still running, which Azure
    // had asked to come back to later (process-wide).
    static long inFlightWaits();
    // Waits for every write still in flight. Returns how many ended failed, counting also the
    // failed writes that a later write or read has waited for since the last call; each is
    // logged at error.
    static int awaitInFlight();
    static void forgetInFlightForTests();

    const std::string& endpoint() const { return endpoint_; }
    const ArmOptions& options() const { return options_; }
    const std::shared_ptr<TokenCredential>& credential() const { return cred_; }

    // GET one object. `path` is an ARM path ("/subscriptions/..."), without query. A write to
    // the same resource that is still in flight is waited for first, so the read sees it.
    Value getJson(const std::string& path, const std::string& apiVersion) const;
    // GET a list: the items of "value" of every page, following nextLink, in Azure's order.
    std::vector<Value> list(const std::string& path, const std::string& apiVersion) const;
    // The same listing, shared with the read cache rather than copied out of it: for callers
    // that only read a subscription-wide listing many times over.
    std::shared_ptr<const std::vector<Value>> listShared(const std::string& path, const std::string& apiVersion) const;
    // The same listing as items shared with the read cache, which keeps it across the run's
    // writes and reads again only the items a write changed. With `withoutProperty`, each
    // item's properties leave that one out (a table's routes, which the caller never reads and
    // which grow with the estate); such a listing is kept apart from the whole one.
    ReadCache::Items listItems(const std::string& path, const std::string& apiVersion,
                               const std::string& withoutProperty = "") const;
    // Long-running writes. Each first waits for an earlier write to the same resource (the
    // top-level resource its path names) that is still in flight, and sends again, within
    // ArmOptions' bound, while Azure answers 409 AnotherOperationInProgress. A PUT with an
    // `ifMatch` etag is refused by Azure (412 PreconditionFailed) when the resource has changed.
    // Azure gives the resource a new etag when it accepts a PUT, even one whose operation then
    // fails: such a PUT sent again under `ifMatch` would be refused. With `reapply`, a PUT
    // that is sent again reads the resource first and sends `reapply` applied to it, under
    // its etag then.
    Poller beginPut(const std::string& path, const std::string& apiVersion, const Value& body,
                    const std::string& ifMatch = "", WriteChange reapply = nullptr) const;
    Poller beginDelete(const std::string& path, const std::string& apiVersion) const;
    Poller beginPost(const std::string& path, const std::string& apiVersion, const Value& body = nullptr) const;
    // Plain calls whose first answer is final.
    Value postJson(const std::string& path, const std::string& apiVersion, const Value& body) const;
    void deleteNow(const std::string& path, const std::string& apiVersion) const;

    // One authenticated request to an ARM path (with query) or to an absolute URL on the ARM
    // endpoint's origin, through the client's pipeline (the write gate, then ArmSteps.h).
    // Errors (non-2xx) are returned, not thrown. The token is renewed once when the answer is
    // 401. A POST without a body goes out without a content type.
    net::Response send(HttpMethod method, const std::string& pathOrUrl, const Value& body = nullptr,
                       const net::Headers& extraHeaders = {}) const;
    net::Response send(const std::string& method, const std::string& pathOrUrl, const Value& body = nullptr) const;
    // Same, throwing AzureError for an answer that is not 2xx.
    net::Response sendChecked(HttpMethod method, const std::string& pathOrUrl, const Value& body = nullptr) const;
    net::Response sendChecked(const std::string& method, const std::string& pathOrUrl,
                              const Value& body = nullptr) const;

    // scheme://host:port of an absolute URL, lower-cased and with the default port spelled
    // out, so "https://h" and "https://h:443" compare equal; "" when it is not an absolute
    // URL or names a user ("https://a@b").
    static std::string originOf(const std::string& url);
    // The key under which writes to one resource wait for each other: the origin and the
    // lower-cased path up to the top-level resource it names (".../providers/ns/type/name").
    std::string scopeKey(const std::string& pathOrUrl) const;

private:
    ArmClient(std::shared_ptr<TokenCredential> cred, ArmOptions options, std::shared_ptr<net::HttpClient> http);
    std::string absolute(const std::string& pathOrUrl) const;
    // Every page, uncached.
    std::vector<Value> fetchList(const std::string& path, const std::string& apiVersion,
                                 const std::string& withoutProperty) const;
    std::string cacheKey(const std::string& path, const std::string& apiVersion, const std::string& withoutProperty) const;
    static void dropProperty(Value& item, const std::string& property);
    Poller begin(HttpMethod method, const std::string& path, const std::string& apiVersion, const Value& body,
                 const net::Headers& headers = {}, WriteChange reapply = nullptr) const;
    net::Response sendWrite(HttpMethod method, const std::string& url, const Value& body,
                            const net::Headers& headers) const;
    friend struct Poller::State;  // sends a failed operation's write again
    // A read does not wait for a write whose own caller has given up waiting for it.
    static void waitForEarlierWrite(const std::string& scope, bool forRead);

    std::shared_ptr<TokenCredential> cred_;
    ArmOptions options_;
    std::shared_ptr<net::HttpClient> http_;
    std::string endpoint_;
    net::Pipeline pipeline_;
};

}  // namespace tq::azure
