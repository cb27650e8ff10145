#include "tq/azure/NetworkManagementClient.h"

#include "tq/azure/Attrs.h"

namespace tq::azure {

namespace {
constexpr const char* kNetApi = kNetworkApiVersion;

std::string etagOf(const Value& obj) {
    auto it = obj.is_object() ? obj.find("etag") : obj.end();
    return obj.is_object() && it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

// Writes `read` with `change` applied under its etag; on 412 reads the object again and
// applies the change to that. An object read without an etag is read again first, so that
// no write goes out unguarded. `put` hands the change on to the write, which applies it again
// to a fresh read when its operation fails and it is sent again.
Poller writeUnderEtag(Value read, const Change& change, const std::function<Value()>& reread,
                      const std::function<Poller(const Value& body, const std::string& etag)>& put) {
    if (etagOf(read).empty()) read = reread();
    for (int attempt = 1;; ++attempt) {
        Value body = read;
        change(body);
        try {
            return put(body, etagOf(read));
        } catch (const AzureError& e) {
            if (e.status != 412 || attempt >= NetworkGroup::kEtagAttempts) throw;
        }
        read = reread();
    }
}

}  // namespace

std::string NetworkGroup::rgPath(const std::string& rg) const {
    if (rg.empty()) throw ValueError("resource group name is empty");
    return armPath({"subscriptions", sub_, "resourceGroups", rg, "providers", "Microsoft.Network"});
}
std::string NetworkGroup::subPath() const { return armPath({"subscriptions", sub_, "providers", "Microsoft.Network"}); }

NetworkManagementClient::NetworkManagementClient(std::shared_ptr<TokenCredential> credential,
                                                 std::string subscriptionId, ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))), sub_(std::move(subscriptionId)) {
    if (sub_.empty()) throw ValueError("subscription id is empty");
}

// Virtual networks.
std::vector<Value> VirtualNetworks::list_all() const { return arm_->list(subPath() + "/virtualNetworks", kNetApi); }
std::vector<Value> VirtualNetworks::list(const std::string& rg) const {
    return arm_->list(rgPath(rg) + "/virtualNetworks", kNetApi);
}
Value VirtualNetworks::get(const std::string& rg, const std::string& vnet) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworks", vnet}), kNetApi);
}
Poller VirtualNetworks::begin_create_or_update(const std::string& rg, const std::string& vnet, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualNetworks", vnet}), kNetApi, body);
}

// Subnets.
std::vector<Value> Subnets::list(const std::string& rg, const std::string& vnet) const {
    return arm_->list(rgPath(rg) + armPath({"virtualNetworks", vnet, "subnets"}), kNetApi);
}
Value Subnets::get(const std::string& rg, const std::string& vnet, const std::string& subnet) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworks", vnet, "subnets", subnet}), kNetApi);
}
Poller Subnets::begin_create_or_update(const std::string& rg, const std::string& vnet, const std::string& subnet,
                                       const Value& body, const std::string& ifMatch, const Change& reapply) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualNetworks", vnet, "subnets", subnet}), kNetApi, body, ifMatch,
                          reapply);
}

Poller Subnets::begin_update(const std::string& rg, const std::string& vnet, const Value& subnet,
                             const Change& change) const {
    const std::string subnetName = name(subnet);
    if (subnetName.empty()) throw ValueError("the subnet to update has no name");
    return writeUnderEtag(
        subnet, change, [&] { return get(rg, vnet, subnetName); },
        [&](const Value& body, const std::string& etag) {
            return begin_create_or_update(rg, vnet, subnetName, body, etag, change);
        });
}

Value Subnets::set_route_table(const std::string& rg, const std::string& vnet, const Value& subnet,
                               const std::string& routeTableId) const {
    return begin_update(rg, vnet, subnet, [routeTableId](Value& body) {
               if (routeTableId.empty()) {
                   if (body.contains("properties") && body["properties"].is_object()) body["properties"].erase("routeTable");
               } else {
                   setAttr(body, "route_table", Value{{"id", routeTableId}});
               }
           }).result();
}

// Route tables.
std::vector<Value> RouteTables::list_all() const { return arm_->list(subPath() + "/routeTables", kNetApi); }
std::shared_ptr<const std::vector<Value>> RouteTables::list_all_shared() const {
    return arm_->listShared(subPath() + "/routeTables", kNetApi);
}
ReadCache::Items RouteTables::list_all_without_routes() const {
    return arm_->listItems(subPath() + "/routeTables", kNetApi, "routes");
}
std::vector<Value> RouteTables::list(const std::string& rg) const { return arm_->list(rgPath(rg) + "/routeTables", kNetApi); }
Value RouteTables::get(const std::string& rg, const std::string& name) const {
    return arm_->getJson(rgPath(rg) + armPath({"routeTables", name}), kNetApi);
}
Poller RouteTables::begin_create_or_update(const std::string& rg, const std::string& name, const Value& body,
                                           const std::string& ifMatch, const Change& reapply) const {
    return arm_->beginPut(rgPath(rg) + armPath({"routeTables", name}), kNetApi, body, ifMatch, reapply);
}

Poller RouteTables::begin_update(const std::string& rg, const Value& table, const Change& change) const {
    const std::string tableName = name(table);
    if (tableName.empty()) throw ValueError("the route table to update has no name");
    return writeUnderEtag(
        table, change, [&] { return get(rg, tableName); },
        [&](const Value& body, const std::string& etag) {
            return begin_create_or_update(rg, tableName, body, etag, change);
        });
}
Poller RouteTables::begin_delete(const std::string& rg, const std::string& name) const {
    return arm_->beginDelete(rgPath(rg) + armPath({"routeTables", name}), kNetApi);
}

Poller RouteTables::begin_set_disable_bgp_route_propagation(const std::string& rg, const Value& table,
                                                             bool disable) const {
    return begin_update(rg, table, [disable](Value& body) { setAttr(body, "disable_bgp_route_propagation", disable); });
}

// Peerings.
std::vector<Value> VirtualNetworkPeerings::list(const std::string& rg, const std::string& vnet) const {
    return arm_->list(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings"}), kNetApi);
}
Value VirtualNetworkPeerings::get(const std::string& rg, const std::string& vnet, const std::string& peering) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings", peering}), kNetApi);
}
Poller VirtualNetworkPeerings::begin_create_or_update(const std::string& rg, const std::string& vnet,
                                                      const std::string& peering, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings", peering}), kNetApi, body);
}
Poller VirtualNetworkPeerings::begin_delete(const std::string& rg, const std::string& vnet,
                                            const std::string& peering) const {
    return arm_->beginDelete(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings", peering}), kNetApi);
}

// Gateways.
std::vector<Value> VirtualNetworkGateways::list(const std::string& rg) const {
    return arm_->list(rgPath(rg) + "/virtualNetworkGateways", kNetApi);
}
Value VirtualNetworkGateways::get(const std::string& rg, const std::string& name) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworkGateways", name}), kNetApi);
}
Poller VirtualNetworkGateways::begin_get_learned_routes(const std::string& rg, const std::string& name,
                                                        const std::string& apiVersion) const {
    return arm_->beginPost(rgPath(rg) + armPath({"virtualNetworkGateways", name, "getLearnedRoutes"}), apiVersion);
}

// Virtual WAN hubs and their VNet connections.
std::vector<Value> VirtualHubs::list() const { return arm_->list(subPath() + "/virtualHubs", kNetApi); }
std::vector<Value> VirtualHubs::list_by_resource_group(const std::string& rg) const {
    return arm_->list(rgPath(rg) + "/virtualHubs", kNetApi);
}
Value VirtualHubs::get(const std::string& rg, const std::string& hub) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualHubs", hub}), kNetApi);
}

std::vector<Value> HubVirtualNetworkConnections::list(const std::string& rg, const std::string& hub) const {
    return arm_->list(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections"}), kNetApi);
}
Value HubVirtualNetworkConnections::get(const std::string& rg, const std::string& hub,
                                        const std::string& connection) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections", connection}), kNetApi);
}
Poller HubVirtualNetworkConnections::begin_create_or_update(const std::string& rg, const std::string& hub,
                                                            const std::string& connection, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections", connection}), kNetApi,
                          body);
}
Poller HubVirtualNetworkConnections::begin_delete(const std::string& rg, const std::string& hub,
                                                  const std::string& connection) const {
    return arm_->beginDelete(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections", connection}),
                             kNetApi);
}

}  // namespace tq::azure
