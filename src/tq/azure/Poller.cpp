// Long-running writes: starting one (after any earlier write to the same resource has ended),
// following it to its end, and the process-wide list of writes still in flight.
#include <atomic>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "tq/azure/ArmClient.h"
#include "tq/azure/ArmDetail.h"
#include "tq/azure/ArmError.h"
#include "tq/log/Logger.h"

namespace tq::azure {

using namespace armdetail;

struct Poller::State {
    enum class Style { AsyncOperation, Location, ProvisioningState };

    std::mutex mutex;
    std::shared_ptr<const ArmClient> client;
    HttpMethod method = HttpMethod::Put;
    std::string resourceUrl, asyncUrl, locationUrl, scope, what;
    long cacheMark = 0;  // where the read cache's marks stood once the write was sent
    Style style = Style::ProvisioningState;
    int initialStatus = 0;
    Value initialBody;
    std::chrono::milliseconds nextDelay{0};
    // When the next poll may be sent: the last answer's time plus the wait it asked for, so
    // an operation awaited long after it was started is polled at once.
    std::chrono::steady_clock::time_point notBefore{};
    bool ended = false;
    bool givenUp = false;  // a caller's wait timed out: reads no longer wait for it
    Value result;
    std::exception_ptr error;
    // The write as sent, for sending it again when its operation fails with a code that asks
    // for another try (unless it carries its change: see reapply).
    Value body;
    net::Headers headers;
    // A write under If-Match: the change it makes, applied again to the resource as it is
    // read before a resend.
    WriteChange reapply;
    int resends = 0;
    bool resendDue = false;
    bool released = false;  // nobody reads the result: a PUT's answer stands for it

    // Takes up the answer to the write: how to follow it, or its end.
    void adopt(const net::Response& r);
    void resend();
};

namespace {

// Writes started and not yet seen to their end, by scope key. Process-wide, so that two
// clients of one subscription (or of two) never overlap their writes on one resource.
struct InFlightWrites {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Poller::State>> byScope;
};

std::atomic<long> waitsForEarlierWrites{0};
// Writes nobody awaited that ended failed, found by a later request: awaitInFlight reports them.
std::atomic<int> failedEarlierWrites{0};

InFlightWrites& inFlightWrites() {
    static InFlightWrites registry;
    return registry;
}

void forgetInFlight(const std::shared_ptr<Poller::State>& s) {
    auto& reg = inFlightWrites();
    std::lock_guard g(reg.mutex);
    auto it = reg.byScope.find(s->scope);
    if (it != reg.byScope.end() && it->second == s) reg.byScope.erase(it);
}

// How often a resend is read and made again when the resource changes in between.
constexpr int kResendEtagAttempts = 5;

bool isTerminalState(const std::string& s) { return s == "Succeeded" || s == "Failed" || s == "Canceled"; }

// The operation itself ended Failed or Canceled (not a request about it).
struct FailedOperation : AzureError {
    using AzureError::AzureError;
};

// Codes with which Azure says that the same request may well succeed when sent again.
bool asksForAnotherTry(const std::string& code) {
    return code == "InternalServerError" || code.rfind("Retryable", 0) == 0;
}

std::string provisioningStateOf(const Value& b) {
    if (!b.is_object()) return "";
    auto p = b.find("properties");
    return p == b.end() ? "" : textOrEmpty(*p, "provisioningState");
}

FailedOperation operationFailed(const Poller::State& s, const Value& b, const std::string& status, int http) {
    const Value* err = nullptr;
    if (b.is_object())
        if (auto it = b.find("error"); it != b.end() && it->is_object()) err = &*it;
    const std::string code = err ? textOrEmpty(*err, "code") : "";
    const std::string msg = err ? textOrEmpty(*err, "message") : "";
    return FailedOperation(http, code.empty() ? "Operation" + status : code, msg.empty() ? s.what + " ended " + status : msg);
}

// The body of a final answer; a POST never ends in null, so that "done" and "no result" are
// not confused by its caller.
Value finalBody(const Poller::State& s, const net::Response& r, const std::string& what) {
    Value b = r.status == 204 ? Value() : bodyOf(r, what);
    if (s.method == HttpMethod::Post && b.is_null()) return Value::object();
    return b;
}

// The object a write ends with, once its operation has succeeded.
Value fetchFinal(const Poller::State& s, const Value& statusDoc) {
    switch (s.method) {
        case HttpMethod::Delete: return nullptr;
        case HttpMethod::Post:
            if (!s.locationUrl.empty())
                return finalBody(s, s.client->sendChecked(HttpMethod::Get, s.locationUrl), "GET operation result");
            return statusDoc.is_null() ? Value::object() : statusDoc;
        default:
            if (s.released && s.initialBody.is_object()) {
                // The resource as its write's answer gave it: what the write asked for is what
                // it now holds.
                Value answer = s.initialBody;
                if (auto p = answer.find("properties"); p != answer.end() && p->is_object() && p->contains("provisioningState"))
                    (*p)["provisioningState"] = "Succeeded";
                return answer;
            }
            return bodyOf(s.client->sendChecked(HttpMethod::Get, s.resourceUrl), s.what);
    }
}

// A PUT that ended gives the resource as it left it: the run's kept listings take it in
// place of reading it again.
void keepResult(const Poller::State& s) {
    if (s.ended && s.method == HttpMethod::Put && !s.error) ReadCache::noteResult(s.resourceUrl, s.result, s.cacheMark);
}

// One request against the operation; sets `ended` (with result or error) when it is over.
void pollOnce(Poller::State& s) {
    const auto fallback = s.client->options().pollInterval;
    try {
        if (s.resendDue) return s.resend();
        switch (s.style) {
            case Poller::State::Style::AsyncOperation: {
                net::Response r = s.client->sendChecked(HttpMethod::Get, s.asyncUrl);
                Value b = bodyOf(r, "GET operation status");
                const std::string status = textOrEmpty(b, "status");
                if (status == "Succeeded") {
                    s.result = fetchFinal(s, b);
                    s.ended = true;
                } else if (status == "Failed" || status == "Canceled") {
                    throw operationFailed(s, b, status, r.status);
                }
                // Any other status, or none, is still running.
                s.nextDelay = retryAfter(r, fallback);
                break;
            }
            case Poller::State::Style::Location: {
                net::Response r = s.client->send(HttpMethod::Get, s.locationUrl);
                if (!r.ok()) {  // the operation's own error
                    const AzureError e = errorFromResponse(r, "GET " + withoutQuery(s.locationUrl));
                    throw FailedOperation(e.status, e.code, e.message, e.call);
                }
                if (r.status == 202) {
                    s.nextDelay = retryAfter(r, fallback);
                    break;
                }
                Value b = finalBody(s, r, "GET operation result");
                if (s.method == HttpMethod::Put && !b.is_object()) b = fetchFinal(s, b);
                s.result = s.method == HttpMethod::Delete ? Value() : b;
                s.ended = true;
                break;
            }
            case Poller::State::Style::ProvisioningState: {
                net::Response r = s.client->sendChecked(HttpMethod::Get, s.resourceUrl);
                Value b = bodyOf(r, s.what);
                const std::string state = provisioningStateOf(b);
                if (state == "Failed" || state == "Canceled") throw operationFailed(s, b, state, r.status);
                if (state.empty() || isTerminalState(state)) {
                    s.result = b;
                    s.ended = true;
                }
                s.nextDelay = retryAfter(r, fallback);
                break;
            }
        }
        keepResult(s);
    } catch (const FailedOperation& e) {
        const ArmOptions& o = s.client->options();
        if (s.method != HttpMethod::Post && asksForAnotherTry(e.code) && s.resends < o.failedOperationRetries) {
            s.resendDue = true;
            s.nextDelay = o.failedOperationBackoff * (1L << std::min(s.resends, 10));
            tq::log::getLogger("tq.net.arm")
                .debug(s.what + ": operation failed (" + e.code + "), sending it again in " +
                       std::to_string(s.nextDelay.count()) + " ms");
            return;
        }
        s.error = std::current_exception();
        s.ended = true;
    } catch (...) {
        s.error = std::current_exception();
        s.ended = true;
    }
}

// The open WriteWait stretches of this thread: how deep, and the writes the outermost one
// found still running.
struct WaitStretch {
    int depth = 0;
    int unfinished = 0;
};
thread_local WaitStretch waitStretch;

}  // namespace

WriteWait::WriteWait() { ++waitStretch.depth; }

WriteWait::~WriteWait() {
    if (--waitStretch.depth > 0) return;
    const int unfinished = std::exchange(waitStretch.unfinished, 0);
    if (unfinished == 0) return;
    tq::log::getLogger("tq.net.arm").debug("waited once for " + std::to_string(unfinished) + " Azure write(s)");
}

bool Poller::poll() {
    if (!state_) throw ValueError("empty operation handle");
    bool ended;
    {
        std::lock_guard g(state_->mutex);
        if (!state_->ended) {
            pollOnce(*state_);
            state_->notBefore = std::chrono::steady_clock::now() + state_->nextDelay;
        }
        ended = state_->ended;
    }
    if (ended) forgetInFlight(state_);
    return ended;
}

bool Poller::done() const {
    if (!state_) return true;
    std::lock_guard g(state_->mutex);
    return state_->ended;
}

void Poller::release() {
    if (!state_) return;
    std::lock_guard g(state_->mutex);
    state_->released = true;
}

int Poller::initialStatus() const { return state_ ? state_->initialStatus : 0; }

const Value& Poller::initialBody() const {
    static const Value none;
    return state_ ? state_->initialBody : none;
}

Value Poller::result() {
    return result(state_ && state_->client ? state_->client->options().lroTimeout : std::chrono::milliseconds(0));
}

Value Poller::result(std::chrono::milliseconds timeout) {
    if (!state_) throw ValueError("empty operation handle");
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const WriteWait stretch;
    bool counted = false;
    for (;;) {
        std::chrono::steady_clock::time_point wakeAt;
        {
            std::lock_guard g(state_->mutex);
            if (state_->ended) break;
            wakeAt = state_->notBefore;
            // Sleep no longer than the service asked; give up rather than sleep past the deadline.
            if (wakeAt > deadline) {
                state_->givenUp = true;
                throw AzureError(0, "OperationTimedOut",
                                 state_->what + " did not finish within " +
                                     std::to_string(std::chrono::duration_cast<std::chrono::seconds>(timeout).count()) +
                                     " s");
            }
        }
        if (!counted && wakeAt > std::chrono::steady_clock::now()) {
            counted = true;
            ++waitStretch.unfinished;
        }
        std::this_thread::sleep_until(wakeAt);
        poll();
    }
    forgetInFlight(state_);
    std::lock_guard g(state_->mutex);
    if (state_->error) std::rethrow_exception(state_->error);
    return state_->result;
}

size_t ArmClient::inFlightCount() {
    auto& reg = inFlightWrites();
    std::lock_guard g(reg.mutex);
    return reg.byScope.size();
}

long ArmClient::inFlightWaits() { return waitsForEarlierWrites; }

void ArmClient::forgetInFlightForTests() {
    auto& reg = inFlightWrites();
    std::lock_guard g(reg.mutex);
    reg.byScope.clear();
}

void ArmClient::waitForEarlierWrite(const std::string& scope, bool forRead) {
    // A write that its caller did not wait for ends first, so that Azure never sees two
    // operations on one resource at once and a read sees what was written. Its outcome
    // belonged to that caller.
    std::shared_ptr<Poller::State> earlier;
    {
        auto& reg = inFlightWrites();
        std::lock_guard g(reg.mutex);
        if (auto it = reg.byScope.find(scope); it != reg.byScope.end()) earlier = it->second;
    }
    if (!earlier) return;
    if (forRead) {
        std::lock_guard g(earlier->mutex);
        if (earlier->givenUp) return;
    }
    Poller previous;
    previous.state_ = earlier;
    {
        // Counted when the service had asked to be left alone a while longer: a wait that
        // costs time, not just the one poll that finds the write done.
        std::lock_guard g(earlier->mutex);
        if (!earlier->ended && earlier->notBefore > std::chrono::steady_clock::now()) ++waitsForEarlierWrites;
    }
    try {
        previous.result();
    } catch (const std::exception& e) {
        // Azure accepted a change that did not happen: whoever started it must hear of it.
        tq::log::getLogger("tq.net.arm").error("**Error** earlier write " + earlier->what + " failed: " + e.what());
        ++failedEarlierWrites;
    }
    forgetInFlight(earlier);
}

int ArmClient::awaitInFlight() {
    const WriteWait stretch;
    std::map<std::string, std::shared_ptr<Poller::State>> all;
    {
        auto& reg = inFlightWrites();
        std::lock_guard g(reg.mutex);
        all.swap(reg.byScope);
    }
    int failed = failedEarlierWrites.exchange(0);
    for (auto& [scope, state] : all) {
        Poller p;
        p.state_ = state;
        try {
            p.result();
        } catch (const std::exception& e) {
            tq::log::getLogger("tq.net.arm").error("**Error** " + state->what + " failed: " + e.what());
            ++failed;
        }
    }
    return failed;
}

Poller ArmClient::beginPut(const std::string& path, const std::string& apiVersion, const Value& body,
                           const std::string& ifMatch, WriteChange reapply) const {
    net::Headers headers;
    if (!ifMatch.empty()) headers.emplace_back("If-Match", ifMatch);
    return begin(HttpMethod::Put, path, apiVersion, body.is_null() ? Value::object() : body, headers, std::move(reapply));
}
Poller ArmClient::beginDelete(const std::string& path, const std::string& apiVersion) const {
    return begin(HttpMethod::Delete, path, apiVersion, nullptr);
}
Poller ArmClient::beginPost(const std::string& path, const std::string& apiVersion, const Value& body) const {
    return begin(HttpMethod::Post, path, apiVersion, body);
}

net::Response ArmClient::sendWrite(HttpMethod method, const std::string& url, const Value& body,
                                   const net::Headers& headers) const {
    auto wait = options_.conflictBackoff;
    for (int attempt = 0;; ++attempt) {
        net::Response r = send(method, url, body, headers);
        if (r.ok()) return r;
        AzureError e = errorFromResponse(r, std::string(methodName(method)) + " " + withoutQuery(absolute(url)));
        // Only "busy" is worth another try; a lock, a bad request or a refusal stays as it is.
        if (r.status != 409 || e.code != "AnotherOperationInProgress" || attempt >= options_.conflictRetries) throw e;
        const auto asked = retryAfter(r, wait);
        tq::log::getLogger("tq.net.arm")
            .debug(std::string(methodName(method)) + " " + withoutQuery(url) + ": another operation in progress, retrying in " +
                   std::to_string(asked.count()) + " ms");
        std::this_thread::sleep_for(asked);
        wait *= 2;
    }
}

void Poller::State::adopt(const net::Response& r) {
    cacheMark = ReadCache::currentMark();
    initialStatus = r.status;
    initialBody = r.status == 204 ? Value() : bodyOf(r, what);
    asyncUrl.clear();
    locationUrl.clear();
    if (auto a = r.header("azure-asyncoperation")) asyncUrl = client->absolute(*a);
    if (auto l = r.header("location")) locationUrl = client->absolute(*l);
    nextDelay = retryAfter(r, client->options().pollInterval);
    notBefore = std::chrono::steady_clock::now() + nextDelay;
    if (!asyncUrl.empty()) {
        style = Style::AsyncOperation;
    } else if (!locationUrl.empty()) {
        style = Style::Location;
    } else {
        // No operation to follow: the answer is final unless a PUT is still provisioning.
        style = Style::ProvisioningState;
        const std::string state = provisioningStateOf(initialBody);
        if (method != HttpMethod::Put || state.empty() || isTerminalState(state)) {
            if (state == "Failed" || state == "Canceled") throw operationFailed(*this, initialBody, state, r.status);
            ended = true;
            result = method == HttpMethod::Delete                        ? Value()
                     : method == HttpMethod::Post && initialBody.is_null() ? Value::object()
                                                                           : initialBody;
            keepResult(*this);
        }
    }
}

void Poller::State::resend() {
    ++resends;
    resendDue = false;
    if (!reapply) return adopt(client->sendWrite(method, resourceUrl, body, headers));
    // Azure gave the resource a new etag when it accepted the write that failed: the resource
    // is read again and only the change is made to it, under the etag it has now (and again
    // when someone changes it in between).
    for (int attempt = 1;; ++attempt) {
        Value fresh = bodyOf(client->sendChecked(HttpMethod::Get, resourceUrl), "GET " + withoutQuery(resourceUrl));
        reapply(fresh);
        const std::string etag = fresh.is_object() ? textOrEmpty(fresh, "etag") : "";
        std::erase_if(headers, [](const auto& h) { return toLower(h.first) == "if-match"; });
        if (!etag.empty()) headers.emplace_back("If-Match", etag);
        body = std::move(fresh);
        try {
            return adopt(client->sendWrite(method, resourceUrl, body, headers));
        } catch (const AzureError& e) {
            if (e.status != 412 || attempt >= kResendEtagAttempts) throw;
        }
    }
}

Poller ArmClient::begin(HttpMethod method, const std::string& path, const std::string& apiVersion,
                        const Value& body, const net::Headers& headers, WriteChange reapply) const {
    const std::string url = addApiVersion(path, apiVersion);
    const bool changing = changesState(method, path);
    const std::string scope = scopeKey(path);
    // The write gate refuses before anything is waited for or sent.
    net::passWriteGate(changing, std::string(methodName(method)) + " " + path, "Azure");
    if (changing) waitForEarlierWrite(scope, false);

    net::Response r = sendWrite(method, url, body, headers);
    auto s = std::make_shared<Poller::State>();
    s->client = shared_from_this();
    s->method = method;
    s->resourceUrl = url;
    s->scope = scope;
    s->what = std::string(methodName(method)) + " " + path;
    // A write that carries its change is made again on the resource as read before a resend;
    // only one without it keeps its body to send again.
    if (!reapply) s->body = body;
    s->headers = headers;
    s->reapply = std::move(reapply);
    s->adopt(r);
    Poller p;
    p.state_ = s;
    if (!s->ended && changing) {
        auto& reg = inFlightWrites();
        std::lock_guard g(reg.mutex);
        reg.byScope[scope] = s;
    }
    return p;
}

}  // namespace tq::azure
