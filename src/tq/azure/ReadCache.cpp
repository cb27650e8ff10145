#include "tq/azure/ReadCache.h"

#include <map>
#include <mutex>
#include <regex>

namespace tq::azure {

namespace {

struct State {
    std::mutex mutex;
    bool on = false;
    std::map<std::string, std::vector<Value>> entries;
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

std::optional<std::vector<Value>> ReadCache::lookup(const std::string& key) {
    std::lock_guard g(state().mutex);
    if (!state().on) return std::nullopt;
    auto it = state().entries.find(key);
    if (it == state().entries.end()) {
        ++state().misses;
        return std::nullopt;
    }
    ++state().hits;
    return it->second;
}

void ReadCache::store(const std::string& key, const std::vector<Value>& items) {
    std::lock_guard g(state().mutex);
    if (state().on) state().entries[key] = items;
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
