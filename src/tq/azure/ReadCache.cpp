#include "tq/azure/ReadCache.h"

#include <map>
#include <mutex>
#include <regex>
#include <unordered_map>

namespace tq::azure {

namespace {

struct ReadCacheState {
    std::mutex mutex;
    bool on = false;
    std::map<std::string, ReadCache::Listing> entries;
    std::map<std::string, std::shared_ptr<const void>> derived;
    long hits = 0;
    long misses = 0;
};

ReadCacheState& cacheState() {
    static ReadCacheState s;
    return s;
}

}  // namespace

void ReadCache::enable(bool on) {
    std::lock_guard g(cacheState().mutex);
    cacheState().on = on;
    cacheState().entries.clear();
    cacheState().derived.clear();
    cacheState().hits = cacheState().misses = 0;
}

bool ReadCache::enabled() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().on;
}

bool ReadCache::cacheable(const std::string& path) {
    // Asked for every listing read, with a few distinct paths per run: the answer is kept.
    static std::mutex memoMutex;
    static std::unordered_map<std::string, bool> memo;
    {
        std::lock_guard g(memoMutex);
        if (auto it = memo.find(path); it != memo.end()) return it->second;
    }
    static const std::regex listings(
        "^/subscriptions/[^/]+/(providers/Microsoft\\.Network/(routeTables|virtualNetworks)"
        "|resourceGroups/[^/]+/providers/Microsoft\\.Network/virtualNetworks/[^/]+/virtualNetworkPeerings"
        "|resourcegroups"
        "|resourceGroups/[^/]+/providers/Microsoft\\.Network/virtualNetworkGateways"
        "|providers/Microsoft\\.Compute/locations/[^/]+/vmSizes"
        "|providers/Microsoft\\.Capacity/resourceProviders/[^/]+/locations/[^/]+/serviceLimits)$",
        std::regex::icase);
    const bool answer = std::regex_match(path, listings);
    std::lock_guard g(memoMutex);
    if (memo.size() < 100'000) memo.emplace(path, answer);
    return answer;
}

ReadCache::Listing ReadCache::lookup(const std::string& key) {
    std::lock_guard g(cacheState().mutex);
    if (!cacheState().on) return nullptr;
    auto it = cacheState().entries.find(key);
    if (it == cacheState().entries.end()) {
        ++cacheState().misses;
        return nullptr;
    }
    ++cacheState().hits;
    return it->second;
}

void ReadCache::store(const std::string& key, Listing items) {
    std::lock_guard g(cacheState().mutex);
    if (cacheState().on) cacheState().entries[key] = std::move(items);
}

void ReadCache::clear() {
    std::lock_guard g(cacheState().mutex);
    cacheState().entries.clear();
    cacheState().derived.clear();
}

std::shared_ptr<const void> ReadCache::lookupDerivedAny(const std::string& key) {
    std::lock_guard g(cacheState().mutex);
    if (!cacheState().on) return nullptr;
    auto it = cacheState().derived.find(key);
    return it == cacheState().derived.end() ? nullptr : it->second;
}

void ReadCache::storeDerivedAny(const std::string& key, std::shared_ptr<const void> value) {
    std::lock_guard g(cacheState().mutex);
    if (cacheState().on) cacheState().derived[key] = std::move(value);
}

long ReadCache::hits() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().hits;
}

long ReadCache::misses() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().misses;
}

}  // namespace tq::azure
