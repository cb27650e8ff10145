/*
 * Keeps an in-memory, Azure-shaped store of an estate: subscriptions and resource groups in their
 * own vectors with lowercase indexes, and every resource, child resource and lock as a Stored
 * entry in the list store_. byKey_ maps each normalised id to its list node, and byType_,
 * byParent_ and byRouteTable_ hold pointers to the same nodes keyed by sequence number; upsert and
 * remove keep all four maps in step. Parents do not hold their children: load and addResource
 * split inline subnets, peerings, connections and locks into separate entries, and render rebuilds
 * those lists from the indexes at read time. load fills everything in one pass, then derives each
 * peering's state once every subscription is in.
 */
#include "fakecloud/Estate.h"
#include "fakecloud/internal.h"

#include <stdexcept>

namespace fakecloud {

namespace {

// Puts id, name and type first, as ARM does, keeping every other member in its order.
Value withIdentity(const Value& r, const std::string& id, const std::string& name, const std::string& type) {
    // Building a new object puts name, id, etag and type first.
    Value out = Value::object();
    out["name"] = name;
    out["id"] = id;
    // Every network resource carries an etag, as Azure's do; each write gives it a new one.
    if (tq::toLower(type).rfind("microsoft.network/", 0) == 0) out["etag"] = newEtag();
    out["type"] = type;
    // Every other member is copied, so an etag given in r replaces the freshly made one.
    for (auto it = r.begin(); it != r.end(); ++it)
        if (it.key() != "name" && it.key() != "id" && it.key() != "type") out[it.key()] = it.value();
    return out;
}

}  // namespace

// A missing or non-object "properties" is replaced by an empty object, so callers can always write
// into the reference returned.
Value& props(Value& r) {
    if (!r.contains("properties") || !r["properties"].is_object()) r["properties"] = Value::object();
    return r["properties"];
}

// Ids match case-insensitively and without trailing slashes, e.g. "/Subscriptions/S1//" becomes
// "/subscriptions/s1"; a lone "/" is kept.
std::string Estate::key(const std::string& id) {
    std::string k = tq::toLower(id);
    while (k.size() > 1 && k.back() == '/') k.pop_back();
    return k;
}

// Not normalised: the id keeps the caller's spelling, and lookups go through key().
std::string Estate::resourceId(const std::string& sub, const std::string& rg, const std::string& type,
                               const std::string& name) {
    return "/subscriptions/" + sub + "/resourceGroups/" + rg + "/providers/" + type + "/" + name;
}

// Looks up case-insensitively, e.g. "S1" finds "s1", and returns a pointer into subscriptions at
// the position recorded by load().
const Value* Estate::subscription(const std::string& sub) const {
    auto it = subscriptionIndex_.find(tq::toLower(sub));
    return it == subscriptionIndex_.end() ? nullptr : &subscriptions[it->second];
}

const Value* Estate::resourceGroup(const std::string& sub, const std::string& rg) const {
    auto it = groupIndex_.find(key("/subscriptions/" + sub + "/resourceGroups/" + rg));
    return it == groupIndex_.end() ? nullptr : &resourceGroups[it->second];
}

Value* Estate::find(const std::string& id) {
    auto it = byKey_.find(key(id));
    return it == byKey_.end() ? nullptr : &it->second->value;
}

// Reuses the non-const lookup, which only reads the maps.
const Value* Estate::find(const std::string& id) const { return const_cast<Estate*>(this)->find(id); }

std::vector<const Value*> Estate::values(const Ordered* list) {
    std::vector<const Value*> out;
    if (list)
        for (const auto& [seq, s] : *list) out.push_back(&s->value);
    return out;
}

// An empty rg searches the whole subscription. The trailing "/" keeps subscription "s1" from
// matching resources of "s10".
std::vector<const Value*> Estate::ofType(const std::string& sub, const std::string& rg, const std::string& type) const {
    std::string prefix = (rg.empty() ? key("/subscriptions/" + sub) : key("/subscriptions/" + sub + "/resourceGroups/" + rg)) + "/";
    std::vector<const Value*> out;
    auto list = byType_.find(tq::toLower(type));
    if (list == byType_.end()) return out;
    for (const auto& [seq, s] : list->second)
        if (s->key.starts_with(prefix)) out.push_back(&s->value);
    return out;
}

std::vector<const Value*> Estate::all() const {
    std::vector<const Value*> out;
    for (const auto& s : store_) out.push_back(&s.value);
    return out;
}

// Keys come from byParent_, where each entry sits under its key cut after the last "/", e.g.
// ".../virtualnetworks/v/subnets/a" sits under ".../virtualnetworks/v/subnets/".
std::vector<const Value*> Estate::children(const std::string& parentId, const std::string& segment) const {
    // A direct child's key is exactly this prefix followed by a name without "/".
    auto list = byParent_.find(key(parentId) + "/" + tq::toLower(segment) + "/");
    return values(list == byParent_.end() ? nullptr : &list->second);
}

// Entries are filed by address; these stay valid because store_ is a list whose nodes never move.
// Only subnets that name a route table enter byRouteTable_.
void Estate::index(const Stored& s) {
    byType_[s.type].emplace(s.seq, &s);
    byParent_[s.parent].emplace(s.seq, &s);
    if (s.routeTable) byRouteTable_[*s.routeTable].emplace(s.seq, &s);
}

// A bucket emptied here is erased, so lookups miss instead of finding an empty list.
void Estate::unindex(const Stored& s) {
    auto drop = [&s](std::unordered_map<std::string, Ordered>& index, const std::string& k) {
        auto it = index.find(k);
        if (it == index.end()) return;
        it->second.erase(s.seq);
        if (it->second.empty()) index.erase(it);
    };
    drop(byType_, s.type);
    drop(byParent_, s.parent);
    if (s.routeTable) drop(byRouteTable_, *s.routeTable);
}

// Stores a resource by its normalised id, replacing any entry with the same key, and returns a
// reference to the stored value.
Value& Estate::upsert(Value resource) {
    Stored s;
    s.key = key(str(resource, "id"));
    s.type = tq::toLower(str(resource, "type"));
    // Keeps everything up to and including the last "/"; an id with no "/" gives npos + 1 = 0, an
    // empty parent.
    s.parent = s.key.substr(0, s.key.rfind('/') + 1);
    const Value& r = resource;
    if (s.type == "microsoft.network/virtualnetworks/subnets" && r.contains("properties") && r["properties"].contains("routeTable"))
        s.routeTable = key(str(r["properties"]["routeTable"], "id"));
    s.value = std::move(resource);
    // A replacement keeps its list node and seq, so listings keep the original position; it is
    // unindexed under its old type, parent and route table before being refiled under the new
    // ones.
    if (auto it = byKey_.find(s.key); it != byKey_.end()) {
        Stored& existing = *it->second;
        // Azure keeps a resource's id and name as they were spelt when it was made; a write
        // that spells them otherwise finds the same resource.
        s.value["id"] = existing.value["id"];
        if (existing.value.contains("name")) s.value["name"] = existing.value["name"];
        unindex(existing);
        s.seq = existing.seq;
        existing = std::move(s);
        index(existing);
        return existing.value;
    }
    // A new resource takes the next sequence number and goes to the end of store_.
    s.seq = nextSeq_++;
    auto pos = store_.insert(store_.end(), std::move(s));
    byKey_.emplace(pos->key, pos);
    index(*pos);
    return pos->value;
}

// Removes the resource and everything keyed below it, such as its subnets, peerings and locks;
// returns true if anything went, even when only descendants existed.
bool Estate::remove(const std::string& id) {
    std::string k = key(id);
    std::vector<std::map<std::string, std::list<Stored>::iterator>::iterator> doomed;
    if (auto it = byKey_.find(k); it != byKey_.end()) doomed.push_back(it);
    // Everything below it sorts together right after k + "/".
    const std::string below = k + "/";
    // std::map sorts keys, so every key starting with k + "/" lies in one run from lower_bound;
    // ".../v" takes ".../v/subnets/a" but not ".../v2".
    for (auto it = byKey_.lower_bound(below); it != byKey_.end() && it->first.starts_with(below); ++it) doomed.push_back(it);
    // Iterators are gathered first and erased after, because erasing a map element leaves the
    // others' iterators valid but would break the scan.
    for (auto it : doomed) {
        unindex(*it->second);
        store_.erase(it->second);
        byKey_.erase(it);
    }
    return !doomed.empty();
}

// Returns a copy with the child lists rebuilt from the indexes: a virtual network gets its subnets
// and peerings, each rendered in turn, and a route table gets {id} references to the subnets
// linked to it.
Value Estate::render(const Value& stored) const {
    Value r = stored;
    std::string type = tq::toLower(str(r, "type"));
    std::string id = str(r, "id");
    auto fill = [&](const char* propName, const char* segment) {
        Value list = Value::array();
        for (const Value* c : children(id, segment)) list.push_back(render(*c));
        props(r)[propName] = list;
    };
    if (type == "microsoft.network/virtualnetworks") {
        fill("subnets", "subnets");
        fill("virtualNetworkPeerings", "virtualNetworkPeerings");
    } else if (type == "microsoft.network/routetables") {
        Value refs = Value::array();
        auto linked = byRouteTable_.find(key(id));
        for (const Value* s : values(linked == byRouteTable_.end() ? nullptr : &linked->second)) {
            Value ref = Value::object();
            ref["id"] = (*s)["id"];
            refs.push_back(ref);
        }
        // A route table with no linked subnets gets "subnets": [] only when its stored properties
        // had that field, which addResource keeps as an empty list.
        if (!refs.empty() || (r.contains("properties") && r["properties"].contains("subnets"))) props(r)["subnets"] = refs;
    }
    return r;
}

// A reference given by name, with an optional resourceGroup, becomes {id}; the group defaults to
// rg, e.g. {"name": "rt1"} in rg "net" of "s" becomes
// /subscriptions/s/resourceGroups/net/providers/Microsoft.Network/routeTables/rt1. References that
// already carry an id, or have no name, are left alone.
void Estate::resolveRefs(Value& p, const std::string& sub, const std::string& rg) {
    static const std::map<std::string, std::string> refTypes = {
        {"routeTable", "Microsoft.Network/routeTables"},
        {"networkSecurityGroup", "Microsoft.Network/networkSecurityGroups"},
        {"remoteVirtualNetwork", "Microsoft.Network/virtualNetworks"},
    };
    for (const auto& [k, type] : refTypes) {
        if (!p.contains(k) || !p[k].is_object() || p[k].contains("id") || !p[k].contains("name")) continue;
        std::string refRg = str(p[k], "resourceGroup", rg);
        Value ref = Value::object();
        ref["id"] = resourceId(sub, refRg, type, str(p[k], "name"));
        p[k] = ref;
    }
}

void Estate::addChild(const std::string& parentId, const std::string& parentType, const std::string& segment,
                      const std::string& childType, Value child, const std::string& sub, const std::string& rg) {
    (void)parentType;
    // The child's id is its parent's id + "/" + segment + "/" + name, so a child without a name
    // would have no distinct key.
    std::string name = str(child, "name");
    if (name.empty()) throw std::runtime_error("a " + segment + " entry of " + parentId + " has no name");
    Value c = withIdentity(child, parentId + "/" + segment + "/" + name, name, childType);
    resolveRefs(props(c), sub, rg);
    if (!props(c).contains("provisioningState")) props(c)["provisioningState"] = "Succeeded";
    upsert(std::move(c));
}

// Members that are not part of the resource itself are taken off first: locks, learned routes and
// hub connections are stored elsewhere.
void Estate::addResource(const std::string& sub, const std::string& rg, const std::string& rgLocation, Value r) {
    std::string type = str(r, "type");
    std::string name = str(r, "name");
    if (type.empty() || name.empty()) throw std::runtime_error("a resource in resource group " + rg + " lacks type or name");
    std::string id = resourceId(sub, rg, type, name);
    Value locks = r.contains("locks") ? r["locks"] : Value::array();
    Value routes = r.contains("learnedRoutes") ? r["learnedRoutes"] : Value();
    Value connections = r.contains("hubVirtualNetworkConnections") ? r["hubVirtualNetworkConnections"] : Value::array();
    r.erase("locks");
    r.erase("learnedRoutes");
    r.erase("hubVirtualNetworkConnections");

    Value res = withIdentity(r, id, name, type);
    // A resource with no location takes its resource group's.
    if (!res.contains("location") && !rgLocation.empty()) res["location"] = rgLocation;
    Value& p = props(res);
    resolveRefs(p, sub, rg);
    if (!p.contains("provisioningState")) p["provisioningState"] = "Succeeded";
    std::string t = tq::toLower(type);
    Value subnets = Value::array(), peerings = Value::array();
    if (t == "microsoft.network/virtualnetworks") {
        // Inline subnets and peerings move out of the virtual network and are stored as children;
        // the parent keeps empty lists, which render() fills again.
        if (p.contains("subnets")) subnets = p["subnets"], p["subnets"] = Value::array();
        if (p.contains("virtualNetworkPeerings"))
            peerings = p["virtualNetworkPeerings"], p["virtualNetworkPeerings"] = Value::array();
    }
    // A route table's own subnet list is emptied, since render() builds it from the subnets'
    // routeTable links.
    if (t == "microsoft.network/routetables" && p.contains("subnets")) p["subnets"] = Value::array();
    upsert(std::move(res));
    for (auto& s : subnets) addChild(id, type, "subnets", type + "/subnets", s, sub, rg);
    for (auto& s : peerings) addChild(id, type, "virtualNetworkPeerings", type + "/virtualNetworkPeerings", s, sub, rg);
    for (auto& c : connections)
        addChild(id, type, "hubVirtualNetworkConnections", type + "/hubVirtualNetworkConnections", c, sub, rg);
    addLocks(id, locks, sub, rg);
    // An explicit empty learnedRoutes is still stored; only a missing one is skipped.
    if (!routes.is_null()) learnedRoutes[key(id)] = std::vector<Value>(routes.begin(), routes.end());
}

// Each lock is stored under scopeId + "/providers/Microsoft.Authorization/locks/<name>", so
// removing the scope also removes its locks. The level defaults to CanNotDelete, and a lock
// without a name throws in addChild.
void Estate::addLocks(const std::string& scopeId, const Value& locks, const std::string& sub, const std::string& rg) {
    for (const auto& l : locks) {
        Value lock = Value::object();
        lock["properties"] = Value::object();
        lock["properties"]["level"] = str(l, "level", "CanNotDelete");
        if (l.contains("notes")) lock["properties"]["notes"] = l["notes"];
        lock["name"] = str(l, "name");
        addChild(scopeId + "/providers/Microsoft.Authorization", "", "locks", "Microsoft.Authorization/locks", lock, sub, rg);
    }
}

// Appends the estate's principals, subscriptions, groups, resources, VM sizes and quotas; absent
// sections count as empty. Peering states are worked out last, once every subscription's networks
// are stored.
void Estate::load(const Value& estate) {
    if (!estate.is_object()) throw std::runtime_error("the estate must be a JSON object");
    for (const auto& p : estate.value("principals", Value::array()))
        principals.push_back({str(p, "tenantId"), str(p, "clientId"), str(p, "secret"), p.value("permissions", Value())});
    for (const auto& s : estate.value("subscriptions", Value::array())) {
        std::string sub = str(s, "subscriptionId");
        if (sub.empty()) throw std::runtime_error("a subscription of the estate has no subscriptionId");
        Value rec = Value::object();
        rec["id"] = "/subscriptions/" + sub;
        rec["subscriptionId"] = sub;
        rec["tenantId"] = str(s, "tenantId");
        rec["displayName"] = str(s, "displayName", sub);
        rec["state"] = str(s, "state", "Enabled");
        // The index is taken before push_back, so it is the new record's position.
        subscriptionIndex_.emplace(tq::toLower(sub), subscriptions.size());
        subscriptions.push_back(rec);
        addLocks("/subscriptions/" + sub, s.value("locks", Value::array()), sub, "");
        for (const auto& g : s.value("resourceGroups", Value::array())) {
            std::string rg = str(g, "name");
            if (rg.empty()) throw std::runtime_error("a resource group of subscription " + sub + " has no name");
            // The group's location defaults to "eastus" and is passed on to its resources.
            std::string loc = str(g, "location", "eastus");
            Value group = Value::object();
            group["id"] = "/subscriptions/" + sub + "/resourceGroups/" + rg;
            group["name"] = rg;
            group["type"] = "Microsoft.Resources/resourceGroups";
            group["location"] = loc;
            group["properties"] = Value::object();
            group["properties"]["provisioningState"] = "Succeeded";
            groupIndex_.emplace(key(group["id"].get<std::string>()), resourceGroups.size());
            resourceGroups.push_back(group);
            addLocks(group["id"].get<std::string>(), g.value("locks", Value::array()), sub, rg);
            for (const auto& r : g.value("resources", Value::array())) addResource(sub, rg, loc, r);
        }
        const Value sizesByLocation = s.value("vmSizes", Value::object());
        for (auto& [loc, sizes] : sizesByLocation.items())
            vmSizes[key(sub + "|" + loc)] = std::vector<Value>(sizes.begin(), sizes.end());
        const Value quotasByLocation = s.value("quotas", Value::object());
        for (auto& [loc, entries] : quotasByLocation.items()) {
            std::vector<Value> list;
            // Each entry is copied, so the default id and type are added to the copy and the
            // estate is left unchanged.
            for (Value e : entries) {
                std::string n = str(e, "name");
                if (!e.contains("id"))
                    e["id"] = "/subscriptions/" + sub + "/providers/Microsoft.Capacity/resourceProviders/Microsoft.Compute/locations/" +
                              loc + "/serviceLimits/" + n;
                if (!e.contains("type")) e["type"] = "Microsoft.Capacity/ServiceLimits";
                list.push_back(std::move(e));
            }
            quotas[key(sub + "|microsoft.compute|" + loc)] = std::move(list);
        }
    }
    // Peerings read as Connected when the remote VNet peers back, unless the estate says otherwise.
    for (auto& stored : store_) {
        if (stored.type != "microsoft.network/virtualnetworks/virtualnetworkpeerings") continue;
        Value& r = stored.value;
        Value& p = props(r);
        if (p.contains("peeringState")) continue;
        // The owning network's id is the peering id cut before "/virtualNetworkPeerings/".
        std::string vnetId = str(r, "id").substr(0, str(r, "id").rfind("/virtualNetworkPeerings/"));
        std::string remote = p.contains("remoteVirtualNetwork") ? str(p["remoteVirtualNetwork"], "id") : "";
        std::string state = "Initiated";
        // With no remote id there are no children to find, so the state stays Initiated. The ids
        // are compared through key(), so a remote spelt in another case still counts.
        for (const Value* back : children(remote, "virtualNetworkPeerings")) {
            const Value bp = back->value("properties", Value::object());
            if (bp.contains("remoteVirtualNetwork") && key(str(bp["remoteVirtualNetwork"], "id")) == key(vnetId))
                state = "Connected";
        }
        p["peeringState"] = state;
    }
}

}  // namespace fakecloud
