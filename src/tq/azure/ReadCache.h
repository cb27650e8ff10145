#pragma once
// A per-run cache of subscription-wide ARM listings that do not change while discovery reads
// them: the subscription's route tables and resource groups, the gateways of a resource group,
// the VM sizes of a location and the compute quota of a region. Discovery would otherwise list
// them again for every VNet. Off unless a program turns it on; any write through the ARM
// client empties it, so a program that changes Azure never reads an old listing.
#include <optional>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace tq::azure {

class ReadCache {
public:
    static void enable(bool on);  // also empties the cache
    static bool enabled();
    // True for the listings above (path without query, as the ARM client builds it).
    static bool cacheable(const std::string& path);
    static std::optional<std::vector<Value>> lookup(const std::string& key);
    static void store(const std::string& key, const std::vector<Value>& items);
    static void clear();
    static long hits();
    static long misses();
};

}  // namespace tq::azure
