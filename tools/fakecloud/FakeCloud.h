#pragma once
// A fake Azure on loopback for tests, benchmarks and the demo: the directory's token
// endpoint, the Resource Manager calls the system makes (state in memory, loaded from an
// estate file, so a write is seen by the next read), Resource Graph answered from the same
// state, paging, long-running operations, a request log and fault injection per path.
//
// Extra services (controller API, S3, ...) add their routes in routes.cpp through route().
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakecloud/Estate.h"
#include "tq/core/Value.h"

namespace fakecloud {

using tq::Value;
class FakeController;  // ControllerState.h

struct Request {
    std::string method;
    std::string path;    // decoded
    std::string target;  // path as sent, percent-encoding kept, without query
    std::string query;   // raw query string
    std::string body;
    std::map<std::string, std::string> params;  // decoded query parameters
    std::vector<std::string> match;              // regex groups of the route (0 = whole path)
    std::map<std::string, std::string> headers;  // names lower-cased
    long seq = 0;                                // its entry in the request log
    bool failAfterAccept = false;                // a write fault: accepted, its operation then fails
    std::string header(const std::string& name) const;
    std::string param(const std::string& name) const;
    Value json() const;  // body as JSON; throws BadRequest when it is not
};

struct Response {
    int status = 200;
    std::string body;
    // As ARM answers; the charset also keeps the HTTP library from compressing the answer.
    std::string contentType = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
    void json(int status, const Value& v);
    // ARM-style error {"error": {"code", "message"}}.
    void armError(int status, const std::string& code, const std::string& message);
};

// Thrown by handlers to answer with an ARM error.
struct HttpError {
    int status;
    std::string code;
    std::string message;
};

struct LoggedRequest {
    std::string method;
    std::string path;    // decoded
    std::string target;  // as sent
    std::string query;
    std::string body;    // client secrets are masked
    long seq = 0;        // order of arrival
    int status = 0;      // the answer's status
    size_t bytes = 0;    // the answer's body, in bytes
    std::string code;    // the error code of an error answer
    // For a write answered with an operation: "InProgress", then "Succeeded" or "Failed"
    // once the operation has ended, whether or not anyone polled it.
    std::string outcome;
};

// An injected answer for requests whose method (empty: any) and path (regex search on the
// decoded path) match; `times` < 0 means every time.
struct Fault {
    std::string method;
    std::string pathRegex;
    int status = 500;
    std::string retryAfter;  // header value, "" for none
    int times = -1;
    std::string code = "InjectedFault";
    std::string message = "fault injected by the fake cloud";
    // The request is carried out as usual and only its answer replaced by the fault's: an
    // answer lost on its way back, which the client may take for a request never made.
    bool carriedOut = false;
};

// Another writer's change to the estate, made right after a request that matches (method
// empty: any; path: regex search on the decoded path) was answered with success: a test of a
// write that races someone else's between its read and its write. `times` < 0: every time.
struct ConcurrentChange {
    std::string method;
    std::string pathRegex;
    std::function<void(Estate&)> change;
    int times = 1;
};

enum class LroOutcome { Succeed, Fail, Never };

// Outcome of the long-running writes that match (method empty: any).
struct LroRule {
    std::string method;
    std::string pathRegex;
    LroOutcome outcome = LroOutcome::Succeed;
    int times = -1;
    std::string code = "OperationFailed";
    std::string message = "the operation failed in the fake cloud";
};

struct Options {
    int pageSize = 100;          // items per list page before a nextLink
    int lroPolls = 1;            // "InProgress" answers before an operation ends; 0: synchronous
    std::string pollRetryAfter = "0";  // Retry-After of operation answers
    int graphPageSize = 1000;    // Resource Graph rows per answer (0: none, negative: all)
    int tokenLifetime = 3599;    // seconds
    int latencyMs = 0;           // added to every answer (benchmarks)
    // Simulated duration of a long-running write: the change lands this long after it was
    // accepted, polled or not, and until then another write to the resource is refused with
    // 409 AnotherOperationInProgress; its answers then carry retry-after-ms with the time
    // left. With 0 it lands before the next request is answered.
    int lroDurationMs = 0;
    // Resource Graph per-user quota: queries per window (0: no quota, no quota headers).
    int graphQuota = 0;
    int graphQuotaWindowMs = 5000;
    // Test-only endpoints under /_fake/ (test_api.cpp): the estate, the changing requests and
    // a fault at the k-th of them.
    bool testApi = false;
    // Resource Manager reads (GET under /subscriptions/<id>): a bucket per subscription and
    // principal of armReadQuota reads, refilled at armReadRefillPerSecond (0: no throttling).
    int armReadQuota = 0;
    int armReadRefillPerSecond = 25;
    // S3 and STS: the long-term access key that may sign requests, and its secret, with which
    // each signature is checked. Without a key id every request is refused.
    std::string s3AccessKeyId;
    std::string s3SecretAccessKey;
};

class FakeCloud {
public:
    explicit FakeCloud(const Value& estate = Value::object());
    static std::unique_ptr<FakeCloud> fromFile(const std::string& path);
    ~FakeCloud();
    FakeCloud(const FakeCloud&) = delete;
    FakeCloud& operator=(const FakeCloud&) = delete;

    // Serves on a loopback address; port 0 picks a free one. Returns the port.
    int start(int port = 0, const std::string& host = "127.0.0.1");
    void stop();
    // Blocks until stop() (for the standalone program).
    void wait();
    std::string url() const;  // http://host:port
    // Points this process's Azure layer (sign-in and ARM endpoints) at this fake.
    void pointAzureHere() const;
    int port() const { return port_; }

    Options& options() { return options_; }
    void addPrincipal(const std::string& tenantId, const std::string& clientId, const std::string& secret);
    void injectFault(Fault fault);
    void setLroRule(LroRule rule);
    void addConcurrentChange(ConcurrentChange change);
    void clearFaults();  // also the lro rules and the concurrent changes

    std::vector<LoggedRequest> requests() const;
    void clearRequests();
    // Sets the outcome of the logged request `seq` (see LoggedRequest::outcome).
    void noteOutcome(long seq, const std::string& outcome);
    // Answers with that status in the log (e.g. 409).
    size_t countStatus(int status) const;
    // Requests with that method (empty: any) whose decoded path contains `pathPart`.
    size_t count(const std::string& method, const std::string& pathPart) const;
    size_t tokensIssued() const;

    // State, guarded by mutex(): handlers run with it held.
    Estate& estate() { return estate_; }
    std::recursive_mutex& mutex() const { return mutex_; }

    using Handler = std::function<void(const Request&, Response&)>;
    // Adds a route: method ("GET", ...), an anchored case-insensitive regex over the decoded
    // path, and whether a bearer token from the token endpoint is required.
    void route(const std::string& method, const std::string& pathRegex, Handler handler, bool bearer = true);

    // Internals shared by the route files.
    bool tokenValid(const std::string& token) const;
    std::string issueToken(const std::string& tenantId, const std::string& clientId);
    std::optional<LroRule> takeLroRule(const std::string& method, const std::string& path);
    // Answer a list with paging: items from $skiptoken on, and a nextLink when more remain.
    void pageList(const Request& req, Response& res, const std::vector<Value>& items) const;
    // The same for `count` items that `item(i)` renders: only the page's items are rendered.
    void pageList(const Request& req, Response& res, size_t count, const std::function<Value(size_t)>& item) const;

    // The controller API over HTTPS on a loopback port of its own, its state loaded from the
    // estate's "controller" section (ControllerState.h). certFile doubles as the CA file a
    // client trusts (makeTestCertificate). Returns the port.
    int startController(const std::string& certFile, const std::string& keyFile, int port = 0);
    // "127.0.0.1:<port>": what a YAML's controller_ip holds to reach the fake controller.
    std::string controllerAddress();
    FakeController& controller();

    // Per-instance state of a route family, made on first use (e.g. the operations in flight).
    template <class T>
    T& state(const std::string& name) {
        std::lock_guard g(mutex_);
        auto& slot = states_[name];
        if (!slot) slot = std::make_shared<T>();
        return *std::static_pointer_cast<T>(slot);
    }

    struct Impl;

private:
    void loadController(const Value& estate);
    void stopController();
    std::map<std::string, std::shared_ptr<void>> states_;
    Options options_;
    Estate estate_;
    mutable std::recursive_mutex mutex_;
    int port_ = 0;
    std::string host_ = "127.0.0.1";
    std::unique_ptr<Impl> impl_;
};

// The registration point of every route family (routes.cpp).
void installRoutes(FakeCloud& cloud);
// Ends the long-running operations whose simulated duration has passed (lro.cpp); run before
// every request is answered, so a write that nobody polls still lands.
void settleOperations(FakeCloud& cloud);

}  // namespace fakecloud
