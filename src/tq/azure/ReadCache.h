#pragma once
// A per-run cache of ARM listings that both programs would otherwise read again for every VNet:
// the subscription's route tables, VNets and resource groups, the peerings of a VNet, the
// gateways of a resource group, the VM sizes of a location and the compute quota of a region.
// Off unless a program turns it on; any write through the ARM client empties it, and no
// listing is kept while a write is under way, so a program that changes Azure never reads an
// old listing.
#include <memory>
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
    // A listing is kept and handed out shared, never copied: callers only read it.
    using Listing = std::shared_ptr<const std::vector<Value>>;
    static Listing lookup(const std::string& key);  // null when absent or off
    static void store(const std::string& key, Listing items);
    // What a caller derives from what it read (a Resource Graph answer of the whole
    // subscription, an index of a listing), kept and emptied with the listings.
    template <class T>
    static std::shared_ptr<const T> lookupDerived(const std::string& key) {
        return std::static_pointer_cast<const T>(lookupDerivedAny(key));
    }
    template <class T>
    static void storeDerived(const std::string& key, std::shared_ptr<const T> value) {
        storeDerivedAny(key, std::move(value));
    }
    static void clear();
    static long hits();
    static long misses();

private:
    static std::shared_ptr<const void> lookupDerivedAny(const std::string& key);  // null when absent or off
    static void storeDerivedAny(const std::string& key, std::shared_ptr<const void> value);
};

}  // namespace tq::azure
