// Resource Manager read throttling: a token bucket per subscription and principal, as Azure
// keeps one, refilled continuously; every read answer says how many reads are left.
#include <cmath>

#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

// Tokens can be fractional. started stays false until the bucket's first read, which fills it to
// the full quota.
struct ReadBucket {
    double tokens = 0;
    std::chrono::steady_clock::time_point refilledAt{};
    bool started = false;
};

struct ArmReadThrottle {
    // Maps a bearer token to the "tenant/client" key recorded by the token endpoint.
    std::map<std::string, std::string> principalOfToken;
    std::map<std::string, ReadBucket> buckets;  // "subscription\nprincipal"
    // Counts refused reads, as reported by armReadsThrottled.
    long throttled = 0;
};

ArmReadThrottle& throttleOf(FakeCloud& cloud) { return cloud.state<ArmReadThrottle>("arm-read-throttle"); }

// "/subscriptions/<id>/..." -> the id in lower case; "" for other paths.
std::string subscriptionOf(const std::string& path) {
    const std::string prefix = "/subscriptions/";
    // The prefix is compared without regard to case, so "/Subscriptions/ABC/resourceGroups" gives
    // "abc". "/subscriptions/abc", with no slash after the id, gives "".
    if (tq::toLower(path.substr(0, prefix.size())) != prefix) return "";
    const auto end = path.find('/', prefix.size());
    if (end == std::string::npos) return "";
    return tq::toLower(path.substr(prefix.size(), end - prefix.size()));
}

}  // namespace

void notePrincipalOfToken(FakeCloud& cloud, const std::string& token, const std::string& principal) {
    std::lock_guard g(cloud.mutex());
    throttleOf(cloud).principalOfToken[token] = principal;
}

long armReadsThrottled(FakeCloud& cloud) {
    std::lock_guard g(cloud.mutex());
    return throttleOf(cloud).throttled;
}

bool admitArmRead(FakeCloud& cloud, const Request& req, Response& res) {
    const int quota = cloud.options().armReadQuota;
    // A quota of zero or less turns throttling off. Only GETs under a subscription are counted.
    if (quota <= 0 || req.method != "GET") return true;
    const std::string sub = subscriptionOf(req.path);
    if (sub.empty()) return true;
    std::lock_guard g(cloud.mutex());
    auto& t = throttleOf(cloud);
    const std::string auth = req.header("authorization");
    // Drops the first seven characters, the length of "Bearer ". A token with no recorded
    // principal becomes its own key, so each such token gets a separate bucket.
    const std::string token = auth.size() > 7 ? auth.substr(7) : "";
    auto p = t.principalOfToken.find(token);
    ReadBucket& b = t.buckets[sub + "\n" + (p == t.principalOfToken.end() ? token : p->second)];
    const auto now = std::chrono::steady_clock::now();
    const double rate = std::max(1, cloud.options().armReadRefillPerSecond);
    if (!b.started) {
        b = ReadBucket{static_cast<double>(quota), now, true};
    } else {
        // The refill is proportional to the time since the last read and is capped at the quota.
        // With a quota of 10, a rate of 2 and 0.3 tokens left, a read 1.5 s later sees 3.3 tokens.
        const double elapsed = std::chrono::duration<double>(now - b.refilledAt).count();
        b.tokens = std::min(static_cast<double>(quota), b.tokens + elapsed * rate);
        b.refilledAt = now;
    }
    if (b.tokens < 1) {
        ++t.throttled;
        res.armError(429, "SubscriptionRequestsThrottled",
                     "Number of 'read' requests for subscription '" + sub + "' exceeded the limit for this time interval.");
        // Gives the whole seconds until one token is back. With 0.4 tokens at a rate of 2,
        // ceil(0.6 / 2) = 1.
        res.headers.emplace_back("Retry-After", std::to_string(static_cast<long>(std::ceil((1 - b.tokens) / rate))));
        res.headers.emplace_back("x-ms-ratelimit-remaining-subscription-reads", "0");
        return false;
    }
    b.tokens -= 1;
    // The remaining count is truncated, so 2.7 tokens shows as 2.
    res.headers.emplace_back("x-ms-ratelimit-remaining-subscription-reads", std::to_string(static_cast<long>(b.tokens)));
    return true;
}

}  // namespace fakecloud
