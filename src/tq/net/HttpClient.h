#pragma once
// The bottom of every client's pipeline (Pipeline.h): connections kept and reused per host, TLS
// verified, time-outs (the transport), and 429/5xx answers and dropped connections retried a
// bounded number of times, honouring Retry-After (the retry step, Retry.h).
// Nothing here logs a request body, a header value or a query string: they may carry
// secrets or tokens.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tq/core/Errors.h"
#include "tq/core/Value.h"

namespace tq::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// When a request whose attempt failed may go out again: each client's rule.
enum class Resend {
    // A 429/5xx answer and a dropped or timed-out connection are tried again.
    AfterAnyFailure,
    // The request must not reach the peer twice: it goes out on a fresh connection, is tried
    // again only when no connection could be made, and a 429/5xx answer is returned as it came.
    OnlyIfNeverSent,
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // Extra libcurl settings for this request (e.g. S3 signing); applied last.
    std::function<void(void* curlEasy)> customize;
    // The request changes something at the peer; set once by the client that makes it. The
    // write gate (Pipeline.h) refuses such a request in a dry run.
    bool changes = false;
    // This request's time for one attempt, in place of the client's totalTimeout.
    std::optional<std::chrono::milliseconds> timeout = std::nullopt;
    Resend resend = Resend::AfterAnyFailure;
    // How messages name the request (never a query or a secret); empty: its method and URL.
    std::string what = {};
};

struct Response {
    int status = 0;
    std::string body;
    Headers headers;  // names lower-cased, in the order received (final answer only)
    // First header of that name (case-insensitive), if any.
    std::optional<std::string> header(std::string_view name) const;
    // The body as JSON; ValueError when it is not JSON. An empty body gives null.
    Value json() const;
    bool ok() const { return status >= 200 && status < 300; }
};

// The request never got an HTTP answer (DNS, connect, TLS, timeout, reset after retries).
struct TransportError : Error {
    using Error::Error;
};

// The peer asked to wait before a retry (Retry-After) longer than the request's retry budget
// allows: the request fails at once instead of sleeping through it.
struct RetryAfterBeyondBudget : Error {
    using Error::Error;
};

struct HttpOptions {
    std::chrono::milliseconds connectTimeout{10'000};
    std::chrono::milliseconds totalTimeout{120'000};  // per attempt
    int maxRetries = 4;                                // attempts after the first
    std::chrono::milliseconds firstBackoff{500};       // doubled per retry when no Retry-After
    std::chrono::milliseconds maxRetryWait{60'000};    // cap of one wait, Retry-After included
    std::chrono::milliseconds retryBudget{300'000};    // cap of all waits of one request
    // CA file certificates are verified against, in place of the system store; defaults to
    // $CURL_CA_BUNDLE.
    std::string caBundle;
    // Plain http is refused except to loopback hosts unless this is set. Certificates are
    // always verified: a test certificate is trusted through caBundle, never by skipping the check.
    bool allowPlainHttp = false;
};

struct HttpStats {
    long requests = 0;      // attempts sent, retries included
    long connections = 0;   // TCP connections opened
    long retries = 0;
};

struct Attempt;

// The transport and the retry step of every client's pipeline (Pipeline.h).
class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request through the retry step (Retry.h) over the transport; returns the final
    // answer whatever its status.
    // Throws TransportError when no answer could be had, ValueError on a refused URL.
    Response send(const Request& request);

    Response get(const std::string& url, const Headers& headers = {});
    Response post(const std::string& url, const std::string& body, const Headers& headers = {});

    HttpStats stats() const;
    // Closes the pooled connections that no request is using (a peer is going away).
    void closeIdleConnections();
    const HttpOptions& options() const { return options_; }

    // The client shared by the Azure layer: one connection pool for the whole process.
    static std::shared_ptr<HttpClient> shared();

private:
    // One exchange over a pooled connection (libcurl).
    Attempt attempt(const Request& request);
    struct Impl;
    HttpOptions options_;
    std::unique_ptr<Impl> impl_;
};

// Percent-encodes one URL path segment or query value (RFC 3986 unreserved kept).
std::string urlEncode(std::string_view s);
// application/x-www-form-urlencoded body from name/value pairs.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);
// Host of an absolute URL (lower-cased, without port or brackets); empty when unparsable.
std::string urlHost(const std::string& url);
bool isLoopbackHost(const std::string& host);
// Wait asked for by a Retry-After value (seconds or an HTTP date); nullopt when unparsable.
std::optional<std::chrono::milliseconds> parseRetryAfter(const std::string& value);

}  // namespace tq::net
