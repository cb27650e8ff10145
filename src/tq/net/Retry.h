#pragma once
// The retry step under every client: a 429/5xx answer or a lost connection is tried again a
// bounded number of times, honouring Retry-After, within the request's retry budget. Whether a
// request may go out again is its client's rule (Request::resend).
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include "tq/net/HttpClient.h"

namespace tq::net {

// What one exchange with the peer gave: an answer, or why there was none.
struct Attempt {
    std::optional<Response> response;
    std::string failure;     // why no answer came (the transport's text)
    bool retryable = false;  // a failure that another try may get past (reset, timeout, refused)
    bool neverSent = false;  // no connection was made: the peer cannot have seen the request
};

// Sends through `attempt` until the answer is final. `shown` names the request in messages;
// `retries` counts the tries after the first. Throws TransportError when no answer could be
// had and RetryAfterBeyondBudget when the peer asks for a longer wait than is left.
Response sendWithRetries(const Request& request, const std::string& shown, const HttpOptions& options,
                         const std::function<Attempt()>& attempt, std::atomic<long>& retries);

}  // namespace tq::net
