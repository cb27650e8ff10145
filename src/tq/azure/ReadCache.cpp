#include "tq/azure/ReadCache.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "tq/core/TextScan.h"
#include "tq/net/SigV4.h"

namespace tq::azure {

namespace {

// Writes whose effects on other resources are known, by resource type (lower-cased). The
// written resource, the resources above it and the items that name them are read again after
// any of them; the resources the write's body or the written resource's old state name are
// read again too (a subnet's old and new route table, a peering's far VNet). A hub's VNet
// connection also makes or removes a peering in the VNet it names: that VNet's listings below
// it (its peerings) are read again whole.
struct WriteKind {
    const char* type;
    bool changesListingsBelowNamed;
};
constexpr WriteKind kKnownWrites[] = {
    {"microsoft.network/routetables", false},
    {"microsoft.network/routetables/routes", false},
    {"microsoft.network/virtualnetworks/subnets", false},
    {"microsoft.network/virtualnetworks/virtualnetworkpeerings", false},
    {"microsoft.network/virtualhubs/hubvirtualnetworkconnections", true},
    {"microsoft.authorization/locks", false},
};

// A listing with more items to read again than this, and more than a quarter of its items, is
// read again whole: fewer requests.
constexpr size_t kReadWholeAbove = 8;

struct KeptListing {
    std::string path;  // lower-cased
    std::string withoutProperty;
    std::vector<ReadCache::Item> items;
    ReadCache::Items shared;  // what lookups hand out: `items` as of the last change
    ReadCache::Listing materialised;
    std::unordered_map<std::string, size_t> position;                            // own id -> index in items
    std::unordered_map<std::string, std::vector<std::string>> mentionsOf;        // own id -> the ids it names
    std::unordered_map<std::string, std::vector<std::string>> mentionedBy;       // id -> own ids of items naming it
    std::map<std::string, std::pair<std::string, long>> toRead;                  // lower-cased id -> (as spelled, mark)
    bool untracked = false;  // an item without an id: any write drops the listing
};

struct Derived {
    std::shared_ptr<const void> value;
    ReadCache::DependsOn dependsOn;
    std::unordered_set<std::string> ids;
};

struct ReadCacheState {
    std::mutex mutex;
    bool on = false;
    long generation = 0;
    std::map<std::string, KeptListing> listings;
    std::map<std::string, Derived> derived;
    // Which listings a write may concern, so that a write looks at those alone and not at every
    // kept listing (one peering listing per VNet). Each index may name more listings than it
    // should (a listing gone or read again since): a key is looked up before it is used. Made
    // at the first write the cache hears of, then kept up with every listing stored or read
    // again: a run that writes nothing (discovery) never pays their memory, an id's worth of
    // strings for every VNet, subnet and table it reads.
    bool indexed = false;
    std::unordered_map<std::string, std::unordered_set<std::string>> holdingOrNaming;  // id -> keys
    std::unordered_map<std::string, std::unordered_set<std::string>> idsEndingIn;      // id without its subscription -> ids
    std::map<std::string, std::unordered_set<std::string>> listingsAt;                 // listing path -> keys
    std::unordered_set<std::string> untrackedListings;                                 // keys
    long hits = 0;
    long misses = 0;
    long itemsReadAgain = 0;
};

ReadCacheState& cacheState() {
    static ReadCacheState s;
    return s;
}

bool startsWithText(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

std::string trimSlashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void collectIds(const Value& v, std::vector<std::string>& out) {
    static const std::string kStart = "/subscriptions/";
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        if (s.size() > kStart.size() && toLower(s.substr(0, kStart.size())) == kStart) out.push_back(trimSlashes(toLower(s)));
    } else if (v.is_structured()) {
        for (const auto& child : v) collectIds(child, out);
    }
}

// The ids a JSON text names, found in the text itself: a route table's body holds hundreds of
// routes, and building its tree only to walk it would cost more than the write. A string with
// an escape in it is left to the parser.
void collectIdsInText(const std::string& text, std::vector<std::string>& out) {
    static const std::string kStart = "/subscriptions/";
    std::vector<std::string> found;
    // An unescaped quote followed by "/" opens a string: a closing one is never followed by it.
    for (size_t at = text.find("\"/"); at != std::string::npos; at = text.find("\"/", at + 1)) {
        const size_t begin = at + 1;
        if (text.size() - begin <= kStart.size()) break;
        if (toLower(text.substr(begin, kStart.size())) != kStart) continue;
        const size_t end = text.find('"', begin);
        if (end == std::string::npos) break;
        const std::string id = text.substr(begin, end - begin);
        if (id.find('\\') != std::string::npos) {
            const Value parsed = Value::parse(text, nullptr, false);
            if (!parsed.is_discarded()) collectIds(parsed, out);
            return;
        }
        if (id.size() > kStart.size()) found.push_back(trimSlashes(toLower(id)));
        at = end;
    }
    out.insert(out.end(), found.begin(), found.end());
}

std::string ownIdOf(const Value& item) {
    if (!item.is_object()) return "";
    const auto it = item.find("id");
    return it != item.end() && it->is_string() ? trimSlashes(toLower(it->get<std::string>())) : "";
}

std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> out;
    for (auto& s : pySplit(path, "/"))
        if (!s.empty()) out.push_back(s);
    return out;
}

std::string joinSegments(const std::vector<std::string>& parts, size_t count) {
    std::string out;
    for (size_t i = 0; i < count && i < parts.size(); ++i) out += "/" + parts[i];
    return out;
}

// The resource and those above it, down to the top-level resource of a resource group.
std::vector<std::string> selfAndAbove(const std::string& id) {
    const auto parts = segmentsOf(id);
    std::vector<std::string> out{id};
    for (size_t n = parts.size(); n > 8;) {
        n = n >= 10 ? n - 2 : 8;
        out.push_back(joinSegments(parts, n));
    }
    return out;
}

// The written resource's type ("microsoft.network/virtualnetworks/subnets"), "" when the path
// names no resource (an action, a collection).
std::string resourceTypeOf(const std::string& path) {
    const auto parts = segmentsOf(path);
    size_t provider = parts.size();
    for (size_t i = 0; i < parts.size(); ++i)
        if (parts[i] == "providers") provider = i;
    if (provider == parts.size() || parts.size() < provider + 4 || (parts.size() - provider - 2) % 2 != 0) return "";
    std::string type = parts[provider + 1];
    for (size_t i = provider + 2; i < parts.size(); i += 2) type += "/" + parts[i];
    return type;
}

const WriteKind* writeKindOf(const std::string& path) {
    const std::string type = resourceTypeOf(path);
    for (const auto& k : kKnownWrites)
        if (type == k.type) return &k;
    return nullptr;
}

// Whether a listing at `listingPath` would hold the resource at `id`: its own collection, or
// the subscription-wide listing of its type.
bool listingCovers(const std::string& listingPath, const std::string& id) {
    const auto parts = segmentsOf(id);
    if (parts.size() < 2) return false;
    if (joinSegments(parts, parts.size() - 1) == listingPath) return true;
    return parts.size() == 8 && parts[0] == "subscriptions" && parts[2] == "resourcegroups" && parts[4] == "providers" &&
           "/subscriptions/" + parts[1] + "/providers/" + parts[5] + "/" + parts[6] == listingPath;
}

void rebuildShared(KeptListing& l) {
    l.shared = std::make_shared<const std::vector<ReadCache::Item>>(l.items);
    l.materialised = nullptr;
}

void forgetMentions(KeptListing& l, const std::string& own) {
    auto it = l.mentionsOf.find(own);
    if (it == l.mentionsOf.end()) return;
    for (const auto& m : it->second) {
        auto& by = l.mentionedBy[m];
        by.erase(std::remove(by.begin(), by.end(), own), by.end());
        if (by.empty()) l.mentionedBy.erase(m);
    }
    l.mentionsOf.erase(it);
}

void noteMentions(KeptListing& l, const std::string& own, const Value& item) {
    std::vector<std::string> ids;
    collectIds(item, ids);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const std::string below = own + "/";
    std::vector<std::string> kept;
    for (auto& id : ids)
        if (id != own && !startsWithText(id, below)) kept.push_back(std::move(id));
    for (const auto& m : kept) l.mentionedBy[m].push_back(own);
    l.mentionsOf[own] = std::move(kept);
}

void indexItems(KeptListing& l) {
    l.position.clear();
    l.mentionsOf.clear();
    l.mentionedBy.clear();
    for (size_t i = 0; i < l.items.size(); ++i) {
        const std::string own = ownIdOf(*l.items[i]);
        if (own.empty()) {
            l.untracked = true;
            continue;
        }
        l.position[own] = i;
        noteMentions(l, own, *l.items[i]);
    }
}

void markToRead(KeptListing& l, const std::string& lowerId, const std::string& spelled, long generation) {
    l.toRead[lowerId] = {spelled, generation};
}

void markItem(KeptListing& l, const std::string& own, long generation) {
    const auto pos = l.position.find(own);
    if (pos == l.position.end()) return;
    const Value& item = *l.items[pos->second];
    markToRead(l, own, item.at("id").get<std::string>(), generation);
}

// The id without "/subscriptions/<id>": what noteChangedElsewhere names resources by.
std::string withoutSubscription(const std::string& id) {
    const size_t third = id.find('/', std::string("/subscriptions/").size());
    return third == std::string::npos ? "" : id.substr(third);
}

// Records in the indexes that the listing `key` holds `own` and what that item names (its
// mentions as noteMentions left them).
void indexItem(ReadCacheState& s, const std::string& key, const KeptListing& l, const std::string& own) {
    s.holdingOrNaming[own].insert(key);
    if (const std::string ending = withoutSubscription(own); !ending.empty()) s.idsEndingIn[ending].insert(own);
    if (auto m = l.mentionsOf.find(own); m != l.mentionsOf.end())
        for (const auto& id : m->second) s.holdingOrNaming[id].insert(key);
}

void indexListing(ReadCacheState& s, const std::string& key, const KeptListing& l) {
    s.listingsAt[l.path].insert(key);
    if (l.untracked) s.untrackedListings.insert(key);
    for (const auto& [own, pos] : l.position) indexItem(s, key, l, own);
}

// The indexes, made from the listings kept so far when they are first needed.
void ensureIndexes(ReadCacheState& s) {
    if (s.indexed) return;
    s.indexed = true;
    for (const auto& [key, l] : s.listings) indexListing(s, key, l);
}

void clearIndexes(ReadCacheState& s) {
    s.indexed = false;
    s.holdingOrNaming.clear();
    s.idsEndingIn.clear();
    s.listingsAt.clear();
    s.untrackedListings.clear();
}

// The paths of the listings that would hold a resource at `id` (see listingCovers).
std::vector<std::string> coveringPaths(const std::string& id) {
    const auto parts = segmentsOf(id);
    std::vector<std::string> out;
    if (parts.size() < 2) return out;
    out.push_back(joinSegments(parts, parts.size() - 1));
    if (parts.size() == 8 && parts[0] == "subscriptions" && parts[2] == "resourcegroups" && parts[4] == "providers")
        out.push_back("/subscriptions/" + parts[1] + "/providers/" + parts[5] + "/" + parts[6]);
    return out;
}

void dropAzureDerived(ReadCacheState& s) {
    for (auto it = s.derived.begin(); it != s.derived.end();)
        it = it->second.dependsOn == ReadCache::DependsOn::Controller ? std::next(it) : s.derived.erase(it);
}

void dropAllAzure(ReadCacheState& s) {
    s.listings.clear();
    clearIndexes(s);
    dropAzureDerived(s);
}

// The ARM path of a request's path or URL: without origin and query, percent-decoding undone.
std::string armPathOf(const std::string& pathOrUrl) {
    std::string p = pathOrUrl;
    if (const auto scheme = p.find("://"); scheme != std::string::npos) {
        const auto start = p.find('/', scheme + 3);
        p = start == std::string::npos ? "/" : p.substr(start);
    }
    return trimSlashes(net::sigv4::percentDecode(p.substr(0, p.find('?'))));
}

}  // namespace

void ReadCache::enable(bool on) {
    std::lock_guard g(cacheState().mutex);
    cacheState().on = on;
    cacheState().listings.clear();
    clearIndexes(cacheState());
    cacheState().derived.clear();
    cacheState().hits = cacheState().misses = cacheState().itemsReadAgain = 0;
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
    // The listings read through the cache, "*" standing for one segment of any name.
    static const std::vector<std::vector<std::string_view>> listings = {
        {"subscriptions", "*", "providers", "Microsoft.Network", "routeTables"},
        {"subscriptions", "*", "providers", "Microsoft.Network", "virtualNetworks"},
        {"subscriptions", "*", "providers", "Microsoft.Network", "virtualHubs"},
        {"subscriptions", "*", "resourceGroups", "*", "providers", "Microsoft.Network", "virtualNetworks", "*",
         "virtualNetworkPeerings"},
        {"subscriptions", "*", "resourceGroups", "*", "providers", "Microsoft.Network", "virtualHubs", "*",
         "hubVirtualNetworkConnections"},
        {"subscriptions", "*", "resourcegroups"},
        {"subscriptions", "*", "resourceGroups", "*", "providers", "Microsoft.Network", "virtualNetworkGateways"},
        {"subscriptions", "*", "providers", "Microsoft.Compute", "locations", "*", "vmSizes"},
        {"subscriptions", "*", "providers", "Microsoft.Capacity", "resourceProviders", "*", "locations", "*", "serviceLimits"},
    };
    const bool answer = std::any_of(listings.begin(), listings.end(),
                                    [&](const auto& listing) { return scan::pathSegments(path, listing).has_value(); });
    std::lock_guard g(memoMutex);
    if (memo.size() < 100'000) memo.emplace(path, answer);
    return answer;
}

std::optional<ReadCache::Kept> ReadCache::lookup(const std::string& key) {
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    if (!s.on) return std::nullopt;
    auto it = s.listings.find(key);
    if (it == s.listings.end()) {
        ++s.misses;
        return std::nullopt;
    }
    KeptListing& l = it->second;
    if (l.toRead.size() > kReadWholeAbove && l.toRead.size() * 4 > l.items.size()) {
        // Cheaper read again whole than item by item.
        s.listings.erase(it);
        ++s.misses;
        return std::nullopt;
    }
    ++s.hits;
    Kept k;
    k.items = l.shared;
    k.mark = s.generation;
    for (const auto& [lower, entry] : l.toRead) k.toRead.push_back(entry.first);
    return k;
}

ReadCache::Items ReadCache::store(const std::string& key, const std::string& path, const Listing& listing,
                                  const std::string& withoutProperty) {
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    if (!s.on || !listing) return nullptr;
    KeptListing l;
    l.path = trimSlashes(toLower(path));
    l.withoutProperty = withoutProperty;
    l.items.reserve(listing->size());
    // Each item shares the listing read, which stays whole in memory until its last item goes.
    for (const Value& v : *listing) l.items.emplace_back(listing, &v);
    indexItems(l);
    l.shared = std::make_shared<const std::vector<Item>>(l.items);
    l.materialised = listing;
    auto& kept = s.listings[key] = std::move(l);
    if (s.indexed) indexListing(s, key, kept);
    return kept.shared;
}

ReadCache::Items ReadCache::refresh(const std::string& key, long mark, const std::vector<std::pair<std::string, Value>>& read,
                                    bool settled) {
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    auto it = s.listings.find(key);
    if (!s.on || it == s.listings.end()) return nullptr;
    KeptListing& l = it->second;
    bool removed = false;
    for (const auto& [spelled, value] : read) {
        const std::string own = trimSlashes(toLower(spelled));
        ++s.itemsReadAgain;
        const auto pos = l.position.find(own);
        forgetMentions(l, own);
        if (value.is_null()) {
            // Taken out below, once every position has been used.
            if (pos != l.position.end()) {
                l.items[pos->second] = nullptr;
                l.position.erase(pos);
                removed = true;
            }
        } else {
            auto item = std::make_shared<const Value>(value);
            if (pos != l.position.end()) {
                l.items[pos->second] = std::move(item);
            } else {
                l.position[own] = l.items.size();
                l.items.push_back(std::move(item));
            }
            noteMentions(l, own, value);
            if (s.indexed) indexItem(s, key, l, own);
        }
        if (settled)
            if (auto t = l.toRead.find(own); t != l.toRead.end() && t->second.second <= mark) l.toRead.erase(t);
    }
    if (removed) {
        l.items.erase(std::remove(l.items.begin(), l.items.end(), nullptr), l.items.end());
        l.position.clear();
        for (size_t i = 0; i < l.items.size(); ++i)
            if (const std::string own = ownIdOf(*l.items[i]); !own.empty()) l.position[own] = i;
    }
    rebuildShared(l);
    return l.shared;
}

ReadCache::Listing ReadCache::materialised(const std::string& key, const Items& items) {
    auto& s = cacheState();
    {
        std::lock_guard g(s.mutex);
        auto it = s.listings.find(key);
        if (it != s.listings.end() && it->second.shared == items && it->second.materialised) return it->second.materialised;
    }
    auto out = std::make_shared<std::vector<Value>>();
    out->reserve(items->size());
    for (const auto& item : *items) out->push_back(*item);
    Listing listing = out;
    std::lock_guard g(s.mutex);
    auto it = s.listings.find(key);
    if (it != s.listings.end() && it->second.shared == items) {
        // The items now share the one vector, so that the listing is not held twice.
        KeptListing& l = it->second;
        for (size_t i = 0; i < l.items.size(); ++i) l.items[i] = Item(listing, &(*listing)[i]);
        l.shared = std::make_shared<const std::vector<Item>>(l.items);
        l.materialised = listing;
    }
    return listing;
}

void ReadCache::noteWrite(const std::string& method, const std::string& pathOrUrl, const std::string& body) {
    const std::string spelled = armPathOf(pathOrUrl);
    const std::string path = toLower(spelled);
    const WriteKind* kind = writeKindOf(path);
    std::vector<std::string> named;
    if (kind && !body.empty()) collectIdsInText(body, named);
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    if (!s.on) return;
    const long generation = ++s.generation;
    if (!kind) {
        dropAllAzure(s);
        return;
    }
    ensureIndexes(s);
    const std::vector<std::string> direct = selfAndAbove(path);
    auto keysNaming = [&](const std::string& id) -> const std::unordered_set<std::string>* {
        const auto it = s.holdingOrNaming.find(id);
        return it == s.holdingOrNaming.end() ? nullptr : &it->second;
    };
    // What the written resource named before the write: a deleted peering's far VNet.
    if (const auto* keys = keysNaming(path))
        for (const auto& key : *keys)
            if (auto l = s.listings.find(key); l != s.listings.end())
                if (auto m = l->second.mentionsOf.find(path); m != l->second.mentionsOf.end())
                    named.insert(named.end(), m->second.begin(), m->second.end());
    std::sort(named.begin(), named.end());
    named.erase(std::unique(named.begin(), named.end()), named.end());
    named.erase(std::remove_if(named.begin(), named.end(),
                               [&](const std::string& id) {
                                   return std::find(direct.begin(), direct.end(), id) != direct.end() ||
                                          startsWithText(id, path + "/");
                               }),
                named.end());
    if (kind->changesListingsBelowNamed && named.empty()) {
        // Which VNet it changes is not known.
        dropAllAzure(s);
        return;
    }
    // The listings the write may concern: those holding or naming what it changes, those that
    // would hold the resource it writes, those below a VNet it changes, and those with an
    // item without an id.
    std::set<std::string> concerned(s.untrackedListings.begin(), s.untrackedListings.end());
    for (const std::vector<std::string>* ids : {&direct, static_cast<const std::vector<std::string>*>(&named)})
        for (const auto& id : *ids)
            if (const auto* keys = keysNaming(id)) concerned.insert(keys->begin(), keys->end());
    for (const auto& at : coveringPaths(path))
        if (auto it = s.listingsAt.find(at); it != s.listingsAt.end()) concerned.insert(it->second.begin(), it->second.end());
    if (kind->changesListingsBelowNamed)
        for (const auto& id : named)
            for (auto it = s.listingsAt.lower_bound(id + "/"); it != s.listingsAt.end() && startsWithText(it->first, id + "/"); ++it)
                concerned.insert(it->second.begin(), it->second.end());
    for (const auto& key : concerned) {
        auto it = s.listings.find(key);
        if (it == s.listings.end()) continue;
        KeptListing& l = it->second;
        const bool below = kind->changesListingsBelowNamed &&
                           std::any_of(named.begin(), named.end(), [&](const std::string& id) { return startsWithText(l.path, id + "/"); });
        if (below || l.untracked) {
            s.listings.erase(it);
            continue;
        }
        for (const auto& id : direct) {
            markItem(l, id, generation);
            if (auto by = l.mentionedBy.find(id); by != l.mentionedBy.end())
                for (const auto& own : by->second) markItem(l, own, generation);
        }
        for (const auto& id : named) markItem(l, id, generation);
        if (method != "DELETE" && !l.position.count(path) && listingCovers(l.path, path))
            markToRead(l, path, spelled, generation);
    }
    for (auto it = s.derived.begin(); it != s.derived.end();) {
        const Derived& d = it->second;
        bool drop = d.dependsOn == DependsOn::AnyAzureWrite;
        if (d.dependsOn == DependsOn::Resources) {
            for (const auto& id : direct) drop = drop || d.ids.count(id);
            for (const auto& id : named) drop = drop || d.ids.count(id);
        }
        if (d.dependsOn == DependsOn::ResourcesThemselves) drop = d.ids.count(path) > 0;
        it = drop ? s.derived.erase(it) : std::next(it);
    }
}

long ReadCache::currentMark() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().generation;
}

void ReadCache::noteResult(const std::string& pathOrUrl, const Value& resource, long mark) {
    if (!resource.is_object()) return;
    const std::string own = toLower(armPathOf(pathOrUrl));
    if (ownIdOf(resource) != own) return;
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    // Before the first write no item waits to be read again.
    if (!s.on || !s.indexed) return;
    std::vector<std::pair<std::string, std::string>> newlyNamed;
    const auto holding = s.holdingOrNaming.find(own);
    if (holding == s.holdingOrNaming.end()) return;
    for (const auto& key : holding->second) {
        const auto kept = s.listings.find(key);
        if (kept == s.listings.end()) continue;
        KeptListing& l = kept->second;
        const auto pos = l.position.find(own);
        const auto due = l.toRead.find(own);
        if (pos == l.position.end() || due == l.toRead.end() || due->second.second > mark) continue;
        Value item = resource;
        if (!l.withoutProperty.empty())
            if (auto p = item.find("properties"); p != item.end() && p->is_object()) p->erase(l.withoutProperty);
        forgetMentions(l, own);
        noteMentions(l, own, item);
        l.items[pos->second] = std::make_shared<const Value>(std::move(item));
        l.toRead.erase(due);
        rebuildShared(l);
        // After the loop over `holding`'s keys: indexing may add to that set.
        newlyNamed.push_back({key, own});
    }
    for (const auto& [key, id] : newlyNamed)
        if (auto kept = s.listings.find(key); kept != s.listings.end()) indexItem(s, key, kept->second, id);
}

void ReadCache::noteChangedElsewhere(const std::vector<std::string>& idEndings) {
    std::vector<std::string> endings;
    for (const auto& e : idEndings) endings.push_back(trimSlashes(toLower(e)));
    std::sort(endings.begin(), endings.end());
    endings.erase(std::unique(endings.begin(), endings.end()), endings.end());
    auto endsWithOne = [&](const std::string& id) {
        return std::any_of(endings.begin(), endings.end(), [&](const std::string& e) {
            return id.size() >= e.size() && id.compare(id.size() - e.size(), e.size(), e) == 0;
        });
    };
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    if (!s.on) return;
    ensureIndexes(s);
    const long generation = ++s.generation;
    for (const auto& ending : endings) {
        const auto ids = s.idsEndingIn.find(ending);
        if (ids == s.idsEndingIn.end()) continue;
        for (const auto& own : ids->second)
            if (const auto keys = s.holdingOrNaming.find(own); keys != s.holdingOrNaming.end())
                for (const auto& key : keys->second)
                    if (auto l = s.listings.find(key); l != s.listings.end()) markItem(l->second, own, generation);
    }
    for (auto it = s.derived.begin(); it != s.derived.end();) {
        const Derived& d = it->second;
        bool drop = d.dependsOn == DependsOn::AnyAzureWrite;
        if (d.dependsOn == DependsOn::Resources || d.dependsOn == DependsOn::ResourcesThemselves)
            drop = std::any_of(d.ids.begin(), d.ids.end(), endsWithOne);
        it = drop ? s.derived.erase(it) : std::next(it);
    }
}

std::vector<std::string> ReadCache::idsInText(const std::string& text) {
    std::vector<std::string> out;
    collectIdsInText(text, out);
    return out;
}

std::vector<std::string> ReadCache::idsIn(const Value& value) {
    std::vector<std::string> out;
    collectIds(value, out);
    return out;
}

void ReadCache::controllerChanged() {
    auto& s = cacheState();
    std::lock_guard g(s.mutex);
    for (auto it = s.derived.begin(); it != s.derived.end();)
        it = it->second.dependsOn == DependsOn::Controller ? s.derived.erase(it) : std::next(it);
}

void ReadCache::clear() {
    std::lock_guard g(cacheState().mutex);
    cacheState().listings.clear();
    clearIndexes(cacheState());
    cacheState().derived.clear();
}

std::shared_ptr<const void> ReadCache::lookupDerivedAny(const std::string& key) {
    std::lock_guard g(cacheState().mutex);
    if (!cacheState().on) return nullptr;
    auto it = cacheState().derived.find(key);
    return it == cacheState().derived.end() ? nullptr : it->second.value;
}

void ReadCache::storeDerivedAny(const std::string& key, std::shared_ptr<const void> value, DependsOn dependsOn,
                                std::vector<std::string> ids) {
    std::lock_guard g(cacheState().mutex);
    if (!cacheState().on) return;
    Derived d{std::move(value), dependsOn, {}};
    for (auto& id : ids) d.ids.insert(trimSlashes(toLower(id)));
    cacheState().derived[key] = std::move(d);
}

long ReadCache::hits() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().hits;
}

long ReadCache::misses() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().misses;
}

long ReadCache::itemsReadAgain() {
    std::lock_guard g(cacheState().mutex);
    return cacheState().itemsReadAgain;
}

}  // namespace tq::azure
