#pragma once
// The fake cloud's state: subscriptions, resource groups and ARM resources kept as the JSON
// that ARM would return. Child resources (subnets, peerings, hub connections, locks) are
// kept as resources of their own and put back into their parent when it is read.
//
// Estate file:
// {
//   "principals": [{"tenantId": "t", "clientId": "app", "secret": "..."}],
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
// Ids, names and types are filled in; a reference may be written {"name": "rt1"} (same
// resource group) and becomes {"id": ...}. Links between subnets and route tables are given
// on the subnet (properties.routeTable); a route table's "subnets" list is derived.
#include <map>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

using tq::Value;

struct Principal {
    std::string tenantId, clientId, secret;
};

class Estate {
public:
    void load(const Value& estate);  // std::runtime_error on a malformed estate

    std::vector<Principal> principals;
    std::vector<Value> subscriptions;   // {id, subscriptionId, tenantId, displayName, state}
    std::vector<Value> resourceGroups;  // {id, name, type, location, properties}
    std::vector<Value> resources;       // every resource, children included, in creation order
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
    // Inserts or replaces (keeping its place) the resource with that id.
    Value& upsert(Value resource);
    // Removes the resource and everything below it; false when it did not exist.
    bool remove(const std::string& id);
    // The resource as ARM shows it: children put back, derived lists filled.
    Value render(const Value& stored) const;

    void addResource(const std::string& sub, const std::string& rg, const std::string& rgLocation, Value r);

private:
    void addChild(const std::string& parentId, const std::string& parentType, const std::string& segment,
                  const std::string& childType, Value child, const std::string& sub, const std::string& rg);
    void resolveRefs(Value& props, const std::string& sub, const std::string& rg);
};

}  // namespace fakecloud
