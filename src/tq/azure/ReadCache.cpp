#include "tq/azure/ReadCache.h"

#include <map>
#include <mutex>
#include <regex>

namespace tq::azure {

namespace {

struct State {
    std::mutex mutex;
    bool on = false;
    std::map<std::string, ReadCache::Listing> entries;
    long hits = 0;
    long misses = 0;
};

State& state() {
    static State s;
    return s;
}

}  // namespace

void ReadCache::enable(bool on) {
    std::lock_guard g(state().mutex);
    state().on = on;
    state().entries.clear();
    state().hits = state().misses = 0;
}

bool ReadCache::enabled() {
    std::lock_guard g(state().mutex);
    return state().on;
}

bool ReadCache::cacheable(const std::string& path) {
    static const std::regex listings(
        "^/subscriptions/[^/]+/(providers/Microsoft\\.Network/routeTables"
        "|resourcegroups"
        "|resourceGroups/[^/]+/providers/Microsoft\\.Network/virtualNetworkGateways"
        "|providers/Microsoft\\.Compute/locations/[^/]+/vmSizes"
        "|providers/Microsoft\\.Capacity/resourceProviders/[^/]+/locations/[^/]+/serviceLimits)$",
        std::regex::icase);
    return std::regex_match(path, listings);
}

ReadCache::Listing ReadCache::lookup(const std::string& key) {
    std::lock_guard g(state().mutex);
    if (!state().on) return nullptr;
    auto it = state().entries.find(key);
    if (it == state().entries.end()) {
        ++state().misses;
        return nullptr;
    }
    ++state().hits;
    return it->second;
}

void ReadCache::store(const std::string& key, Listing items) {
    std::lock_guard g(state().mutex);
    if (state().on) state().entries[key] = std::move(items);
}

void ReadCache::clear() {
    std::lock_guard g(state().mutex);
    state().entries.clear();
}

long ReadCache::hits() {
    std::lock_guard g(state().mutex);
    return state().hits;
}

long ReadCache::misses() {
    std::lock_guard g(state().mutex);
    return state().misses;
}

}  // namespace tq::azure
