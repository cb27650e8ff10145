#pragma once
// The fake cloud's state: subscriptions, resource groups and ARM resources kept as the JSON
// that ARM would return. Child resources (subnets, peerings, hub connections, locks) are
// kept as resources of their own and put back into their parent when it is read.
//
// Estate file:
// {
//   "principals": [{"tenantId": "t", "clientId": "app", "secret": "...",
//                   "permissions": [{"scope": "/subscriptions/s", "actions": ["*"], "notActions": []}]}],
//   (a principal without "permissions" may do everything in its tenant's subscriptions; the
//   same clientId in two tenants is one application registered in both)
//   "subscriptions": [{
//     "subscriptionId": "s", "displayName": "Prod", "tenantId": "t",
//     "resourceGroups": [{"name": "rg1", "location": "eastus", "resources": [
//        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet1", "location": "eastus",
//         "properties": {"addressSpace": {...}, "subnets": [{"name": "a", "properties": {...}}]},
//         "locks": [{"name": "no-delete", "level": "CanNotDelete"}]},
//        {"type": "Microsoft.Network/virtualHubs", "name": "hub", "hubVirtualNetworkConnections": [...]},
//        {"type": "Microsoft.Network/virtualNetworkGateways", "name": "gw", "learnedRoutes": [...]}]}],
//     "vmSizes": {"eastus": [{"name": "Standard_D2_v3", "numberOfCores": 2}]},
//     "quotas": {"eastus": [{"name": "cores", "properties": {"limit": 10, "currentValue": 2}}]}
//   }]
// }
// A subscription and a resource group may carry "locks" too (same form; level CanNotDelete
// or ReadOnly, optional "notes").
// Ids, names and types are filled in; a reference may be written {"name": "rt1"} (same
// resource group) and becomes {"id": ...}. Links between subnets and route tables are given
// on the subnet (properties.routeTable); a route table's "subnets" list is derived.
#include <cstdint>
#include <list>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

using tq::Value;

struct Principal {
    std::string tenantId, clientId, secret;
    Value permissions;  // role grants [{scope, actions, notActions}]; null: everything
};

// Resources are indexed by lower-cased id, type, parent and (for subnets) route table, so a
// request costs about what its answer holds, whatever the size of the estate. A stored
// resource may be changed in place through find(), except its id, type and route table
// link: those change through upsert(), which keeps the indexes right.
class Estate {
public:
    Estate() = default;
    Estate(const Estate&) = delete;  // the indexes point into the store
    Estate& operator=(const Estate&) = delete;
    Estate(Estate&&) = default;
    Estate& operator=(Estate&&) = default;

    void load(const Value& estate);  // std::runtime_error on a malformed estate

    std::vector<Principal> principals;
    std::vector<Value> subscriptions;   // {id, subscriptionId, tenantId, displayName, state}; filled by load()
    std::vector<Value> resourceGroups;  // {id, name, type, location, properties}; filled by load()
    std::map<std::string, std::vector<Value>> vmSizes;        // "sub|location"
    std::map<std::string, std::vector<Value>> quotas;         // "sub|provider|location"
    std::map<std::string, std::vector<Value>> learnedRoutes;  // gateway id

    static std::string key(const std::string& id);  // lower-cased id for comparisons
    static std::string resourceId(const std::string& sub, const std::string& rg, const std::string& type,
                                  const std::string& name);

    const Value* subscription(const std::string& sub) const;
    const Value* resourceGroup(const std::string& sub, const std::string& rg) const;
    Value* find(const std::string& id);
    const Value* find(const std::string& id) const;
    // Resources of a type ("Microsoft.Network/routeTables") in a subscription, optionally one group.
    std::vector<const Value*> ofType(const std::string& sub, const std::string& rg, const std::string& type) const;
    // Direct children of a resource under one segment ("subnets").
    std::vector<const Value*> children(const std::string& parentId, const std::string& segment) const;
    // Every resource, children included, in creation order.
    std::vector<const Value*> all() const;
    // Inserts or replaces (keeping its place, id and name as first spelt) the resource with
    // that id, compared case-insensitively.
    Value& upsert(Value resource);
    // Removes the resource and everything below it; false when it did not exist. Pointers to
    // other resources stay valid.
    bool remove(const std::string& id);
    // The resource as ARM shows it: children put back, derived lists filled.
    Value render(const Value& stored) const;

    void addResource(const std::string& sub, const std::string& rg, const std::string& rgLocation, Value r);
    // Management locks of a scope (subscription, resource group or resource id), as the estate
    // file gives them.
    void addLocks(const std::string& scopeId, const Value& locks, const std::string& sub, const std::string& rg);

private:
    // A resource with the lower-cased values it is indexed by.
    struct Stored {
        Value value;
        std::string key, type, parent;          // key(id), lower-cased type, key up to its last "/"
        std::optional<std::string> routeTable;  // key of a subnet's properties.routeTable.id
        std::uint64_t seq = 0;                  // creation order
    };
    using Ordered = std::map<std::uint64_t, const Stored*>;

    void index(const Stored& s);
    void unindex(const Stored& s);
    static std::vector<const Value*> values(const Ordered* list);

    std::list<Stored> store_;                                // every resource, children included, in creation order
    std::map<std::string, std::list<Stored>::iterator> byKey_;  // sorted, so a subtree is one range
    std::unordered_map<std::string, Ordered> byType_, byParent_, byRouteTable_;
    std::unordered_map<std::string, size_t> subscriptionIndex_, groupIndex_;  // lower-cased id -> position
    std::uint64_t nextSeq_ = 0;

    void addChild(const std::string& parentId, const std::string& parentType, const std::string& segment,
                  const std::string& childType, Value child, const std::string& sub, const std::string& rg);
    void resolveRefs(Value& props, const std::string& sub, const std::string& rg);
};

}  // namespace fakecloud
