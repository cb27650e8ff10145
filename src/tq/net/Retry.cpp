#include "tq/net/Retry.h"

#include <algorithm>
#include <thread>

#include "tq/log/Logger.h"

namespace tq::net {

namespace {

bool retryableStatus(int status) { return status == 429 || (status >= 500 && status != 501 && status != 505); }

// The wait an answer asks for (retry-after-ms, else Retry-After); nullopt when it names none.
std::optional<std::chrono::milliseconds> askedWait(const Response& response) {
    if (auto ms = response.header("retry-after-ms"))
        if (auto w = parseRetryAfter(*ms)) return *w / 1000;
    if (auto ra = response.header("retry-after")) return parseRetryAfter(*ra);
    return std::nullopt;
}

// Whether the outcome of this attempt is final under the request's resend rule.
bool isFinal(const Request& request, const Attempt& a) {
    const bool onlyUnsent = request.resend == Resend::OnlyIfNeverSent;
    if (a.response) return onlyUnsent || !retryableStatus(a.response->status);
    return onlyUnsent ? !a.neverSent : !a.retryable;
}

}  // namespace

Response sendWithRetries(const Request& request, const std::string& shown, const HttpOptions& options,
                         const std::function<Attempt()>& attempt, std::atomic<long>& retries) {
    auto& log = tq::log::getLogger("tq.net.http");
    auto budgetLeft = options.retryBudget;
    for (int n = 0;; ++n) {
        Attempt a = attempt();
        if (isFinal(request, a) || n >= options.maxRetries) {
            if (!a.response) throw TransportError(shown + " failed: " + a.failure);
            return *a.response;
        }
        const std::string why = a.response ? "HTTP " + std::to_string(a.response->status) : a.failure;
        const std::optional<std::chrono::milliseconds> wait = a.response ? askedWait(*a.response) : std::nullopt;
        if (wait && *wait > budgetLeft)
            throw RetryAfterBeyondBudget(shown + " failed: " + why + " asks to wait " + std::to_string(wait->count() / 1000) +
                                         " s before retrying, beyond the retry budget of " +
                                         std::to_string(budgetLeft.count() / 1000) + " s");
        auto delay = std::min(wait.value_or(options.firstBackoff * (1L << std::min(n, 10))), options.maxRetryWait);
        if (delay > budgetLeft) {
            if (!a.response) throw TransportError(shown + " failed: " + why);
            return *a.response;  // the caller sees the last answer as it was
        }
        budgetLeft -= delay;
        retries++;
        // A long wait is announced, so a run that seems to hang says why.
        if (delay > std::chrono::seconds(5))
            log.info(shown + ": " + why + ", waiting " + std::to_string(delay.count() / 1000) + " s before retrying");
        else
            log.debug(shown + ": " + why + ", retrying in " + std::to_string(delay.count()) + " ms");
        std::this_thread::sleep_for(delay);
    }
}

}  // namespace tq::net
