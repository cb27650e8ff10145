#include "tq/azure/ReadPacer.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace tq::azure {

namespace {

using Clock = std::chrono::steady_clock;

struct Bucket {
    bool reported = false;
    double remaining = 0;  // as last reported
    Clock::time_point at{};
    long inFlight = 0;     // reads sent and not yet answered: not in the report
    long mostSeen = 0;
};

struct PacerState {
    std::mutex mutex;
    std::map<std::string, Bucket> buckets;
    ReadPacer::Settings settings;
    std::chrono::milliseconds waited{0};
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

PacerState& state() {
    static PacerState s;
    return s;
}

// The reads left that Azure reports: the subscription's bucket of this principal, the bucket the
// subscription's principals share, and the tenant's.
constexpr const char* kRemainingReads[] = {"x-ms-ratelimit-remaining-subscription-reads",
                                           "x-ms-ratelimit-remaining-subscription-global-reads",
                                           "x-ms-ratelimit-remaining-tenant-reads"};

// Never wait longer than this for one read.
constexpr std::chrono::milliseconds kMaxWait{60'000};

}  // namespace

std::string ReadPacer::bucketOf(const std::string& method, const std::string& url, const std::string& principal) {
    if (method != "GET") return "";
    const auto scheme = url.find("://");
    const auto pathStart = scheme == std::string::npos ? 0 : url.find('/', scheme + 3);
    if (pathStart == std::string::npos) return "";
    const std::string path = toLower(url.substr(pathStart, url.find_first_of("?#", pathStart) - pathStart));
    const std::string prefix = "/subscriptions/";
    if (path.rfind(prefix, 0) != 0) return "";
    const auto end = path.find('/', prefix.size());
    if (end == std::string::npos || end == prefix.size()) return "";
    return path.substr(prefix.size(), end - prefix.size()) + "\n" + principal;
}

void ReadPacer::beforeRead(const std::string& bucket) {
    if (bucket.empty()) return;
    std::chrono::milliseconds wait{0};
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        auto& s = state();
        std::lock_guard g(s.mutex);
        Bucket& b = s.buckets[bucket];
        if (b.reported && s.settings.on) {
            const double rate = std::max(0.001, s.settings.refillPerSecond);
            const double reserve = static_cast<double>(std::min(s.settings.reserve, b.mostSeen / 10));
            const double elapsed = std::chrono::duration<double>(Clock::now() - b.at).count();
            const double left = std::min<double>(static_cast<double>(b.mostSeen), b.remaining + rate * elapsed) -
                                static_cast<double>(b.inFlight);
            if (left < reserve + 1) {
                wait = std::min(kMaxWait, std::chrono::milliseconds(static_cast<long long>((reserve + 1 - left) / rate * 1000) + 1));
                s.waited += wait;
                sleep = s.sleep;
            }
        }
        ++b.inFlight;
    }
    if (wait.count() > 0) sleep(wait);
}

void ReadPacer::afterRead(const std::string& bucket, const net::Response* answer) {
    if (bucket.empty()) return;
    auto& s = state();
    std::lock_guard g(s.mutex);
    Bucket& b = s.buckets[bucket];
    b.inFlight = std::max(0L, b.inFlight - 1);
    if (!answer) return;
    // A read draws on every bucket that answers for it: the one that runs dry first sets the pace.
    std::optional<long> fewest;
    for (const char* name : kRemainingReads) {
        const auto header = answer->header(name);
        if (!header) continue;
        try {
            size_t used = 0;
            const long n = std::stol(*header, &used);
            if (used != header->size() || n < 0) continue;
            fewest = std::min(fewest.value_or(n), n);
        } catch (const std::exception&) {
        }
    }
    if (!fewest) return;
    b.reported = true;
    b.remaining = static_cast<double>(*fewest);
    b.at = Clock::now();
    b.mostSeen = std::max(b.mostSeen, *fewest);
}

std::chrono::milliseconds ReadPacer::waited() {
    std::lock_guard g(state().mutex);
    return state().waited;
}

void ReadPacer::setSleep(std::function<void(std::chrono::milliseconds)> sleep) {
    std::lock_guard g(state().mutex);
    state().sleep = std::move(sleep);
}

void ReadPacer::configure(Settings settings) {
    std::lock_guard g(state().mutex);
    state().settings = settings;
}

void ReadPacer::reset() {
    std::lock_guard g(state().mutex);
    state().buckets.clear();
    state().settings = Settings{};
    state().waited = std::chrono::milliseconds(0);
    state().sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

}  // namespace tq::azure
