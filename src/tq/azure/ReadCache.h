#pragma once
// A per-run cache of ARM listings that both programs would otherwise read again for every VNet:
// the subscription's route tables, VNets and resource groups, the peerings of a VNet, the
// gateways of a resource group, the hubs and their VNet connections, the VM sizes of a location
// and the compute quota of a region. Off unless a program turns it on.
//
// A listing is kept across the run's own writes: a write marks the items it may have changed
// (the written resource and the resources above it, the items that name it, and the resources
// its body or its old state names: the route tables a subnet leaves and joins, the far VNet of
// a peering), and the next lookup reads those items again, one by one, before it hands the
// listing out; a resource a write creates is read and added. So no listing older than the
// run's last write to one of its items is ever served. A write of a kind whose side effects
// are not known here empties the whole cache. Items read while a write of the run is under way
// are read again at the next lookup.
#include <memory>
#include <optional>
#include <string>
#include <utility>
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
    using Item = std::shared_ptr<const Value>;
    using Items = std::shared_ptr<const std::vector<Item>>;

    // What a lookup finds: the items, and the ids (as Azure spells them) of those that the run's
    // writes may have changed or created since they were read. `mark` goes back to refresh().
    struct Kept {
        Items items;
        std::vector<std::string> toRead;
        long mark = 0;
    };
    // `key` names the listing (endpoint, path, API version, shape); `path` is its ARM path.
    static std::optional<Kept> lookup(const std::string& key);
    // Returns the items as kept (null when the cache is off).
    // `withoutProperty`: the property the listing's items leave out (see ArmClient::listItems).
    static Items store(const std::string& key, const std::string& path, const Listing& listing,
                       const std::string& withoutProperty = "");
    // The items of toRead read again: the item, or null when it is gone. With `settled` (no write
    // of the run under way while they were read) they count as current from then on.
    static Items refresh(const std::string& key, long mark, const std::vector<std::pair<std::string, Value>>& read,
                         bool settled);
    // The items of a kept listing as one vector, made once per change of the listing.
    static Listing materialised(const std::string& key, const Items& items);
    // A changing ARM request (method, path or URL, body) that is about to be sent.
    static void noteWrite(const std::string& method, const std::string& pathOrUrl, const std::string& body);
    // Where the marks of the writes sent so far end: a write's own mark is at most this once
    // it has been sent.
    static long currentMark();
    // A written resource as its write left it (the write sent up to `mark` has ended): it stands
    // in for the item's read again, unless a later write or change marked the item again.
    static void noteResult(const std::string& pathOrUrl, const Value& resource, long mark);
    // Resources changed by someone the run asked to (the controller programs the routes of the
    // tables an attachment names): each is given as the end of its id,
    // "/resourcegroups/<rg>/providers/microsoft.network/routetables/<name>", any letter case.
    static void noteChangedElsewhere(const std::vector<std::string>& idEndings);

    // What a caller derives from what it read (a Resource Graph answer of the whole
    // subscription, an index of a listing, a controller listing), kept until what it depends on
    // changes.
    enum class DependsOn {
        AnyAzureWrite,  // dropped by every Azure write
        Controller,     // dropped by every changing controller action (controllerChanged)
        Resources,      // dropped by a write that changes one of the resources whose ids it is kept with
        ResourcesThemselves,  // dropped by a write to one of those resources itself, not below it
    };
    template <class T>
    static std::shared_ptr<const T> lookupDerived(const std::string& key) {
        return std::static_pointer_cast<const T>(lookupDerivedAny(key));
    }
    template <class T>
    static void storeDerived(const std::string& key, std::shared_ptr<const T> value,
                             DependsOn dependsOn = DependsOn::AnyAzureWrite, std::vector<std::string> ids = {}) {
        storeDerivedAny(key, std::move(value), dependsOn, std::move(ids));
    }
    // Every resource id a value names (strings that begin with "/subscriptions/"), lower-cased.
    static std::vector<std::string> idsIn(const Value& value);
    // The same for a JSON text (a write's body), read without building its tree.
    static std::vector<std::string> idsInText(const std::string& text);
    static void controllerChanged();
    static void clear();
    static long hits();
    static long misses();
    static long itemsReadAgain();  // items read one by one instead of the whole listing

private:
    static std::shared_ptr<const void> lookupDerivedAny(const std::string& key);  // null when absent or off
    static void storeDerivedAny(const std::string& key, std::shared_ptr<const void> value, DependsOn dependsOn,
                                std::vector<std::string> ids);
};

}  // namespace tq::azure
