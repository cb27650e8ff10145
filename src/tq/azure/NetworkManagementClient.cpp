#include "tq/azure/NetworkManagementClient.h"

#include "tq/azure/Attrs.h"

namespace tq::azure {

namespace {
constexpr const char* V = kNetworkApiVersion;
}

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
std::vector<Value> VirtualNetworks::list_all() const { return arm_->list(subPath() + "/virtualNetworks", V); }
std::vector<Value> VirtualNetworks::list(const std::string& rg) const {
    return arm_->list(rgPath(rg) + "/virtualNetworks", V);
}
Value VirtualNetworks::get(const std::string& rg, const std::string& vnet) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworks", vnet}), V);
}
Poller VirtualNetworks::begin_create_or_update(const std::string& rg, const std::string& vnet, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualNetworks", vnet}), V, body);
}

// Subnets.
std::vector<Value> Subnets::list(const std::string& rg, const std::string& vnet) const {
    return arm_->list(rgPath(rg) + armPath({"virtualNetworks", vnet, "subnets"}), V);
}
Value Subnets::get(const std::string& rg, const std::string& vnet, const std::string& subnet) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworks", vnet, "subnets", subnet}), V);
}
Poller Subnets::begin_create_or_update(const std::string& rg, const std::string& vnet, const std::string& subnet,
                                       const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualNetworks", vnet, "subnets", subnet}), V, body);
}

Value Subnets::set_route_table(const std::string& rg, const std::string& vnet, const Value& subnet,
                               const std::string& routeTableId) const {
    const std::string subnetName = name(subnet);
    if (subnetName.empty()) throw ValueError("the subnet to update has no name");
    Value body = subnet;
    if (routeTableId.empty()) {
        if (body.contains("properties") && body["properties"].is_object()) body["properties"].erase("routeTable");
    } else {
        setAttr(body, "route_table", Value{{"id", routeTableId}});
    }
    return begin_create_or_update(rg, vnet, subnetName, body).result();
}

// Route tables.
std::vector<Value> RouteTables::list_all() const { return arm_->list(subPath() + "/routeTables", V); }
std::shared_ptr<const std::vector<Value>> RouteTables::list_all_shared() const {
    return arm_->listShared(subPath() + "/routeTables", V);
}
std::vector<Value> RouteTables::list(const std::string& rg) const { return arm_->list(rgPath(rg) + "/routeTables", V); }
Value RouteTables::get(const std::string& rg, const std::string& name) const {
    return arm_->getJson(rgPath(rg) + armPath({"routeTables", name}), V);
}
Poller RouteTables::begin_create_or_update(const std::string& rg, const std::string& name, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"routeTables", name}), V, body);
}
Poller RouteTables::begin_delete(const std::string& rg, const std::string& name) const {
    return arm_->beginDelete(rgPath(rg) + armPath({"routeTables", name}), V);
}

Poller RouteTables::begin_set_disable_bgp_route_propagation(const std::string& rg, const Value& table,
                                                             bool disable) const {
    const std::string tableName = name(table);
    if (tableName.empty()) throw ValueError("the route table to update has no name");
    Value body = table;
    setAttr(body, "disable_bgp_route_propagation", disable);
    return begin_create_or_update(rg, tableName, body);
}

// Peerings.
std::vector<Value> VirtualNetworkPeerings::list(const std::string& rg, const std::string& vnet) const {
    return arm_->list(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings"}), V);
}
Value VirtualNetworkPeerings::get(const std::string& rg, const std::string& vnet, const std::string& peering) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings", peering}), V);
}
Poller VirtualNetworkPeerings::begin_create_or_update(const std::string& rg, const std::string& vnet,
                                                      const std::string& peering, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings", peering}), V, body);
}
Poller VirtualNetworkPeerings::begin_delete(const std::string& rg, const std::string& vnet,
                                            const std::string& peering) const {
    return arm_->beginDelete(rgPath(rg) + armPath({"virtualNetworks", vnet, "virtualNetworkPeerings", peering}), V);
}

// Gateways.
std::vector<Value> VirtualNetworkGateways::list(const std::string& rg) const {
    return arm_->list(rgPath(rg) + "/virtualNetworkGateways", V);
}
Value VirtualNetworkGateways::get(const std::string& rg, const std::string& name) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualNetworkGateways", name}), V);
}
Poller VirtualNetworkGateways::begin_get_learned_routes(const std::string& rg, const std::string& name,
                                                        const std::string& apiVersion) const {
    return arm_->beginPost(rgPath(rg) + armPath({"virtualNetworkGateways", name, "getLearnedRoutes"}), apiVersion);
}

// Virtual WAN hubs and their VNet connections.
std::vector<Value> VirtualHubs::list() const { return arm_->list(subPath() + "/virtualHubs", V); }
std::vector<Value> VirtualHubs::list_by_resource_group(const std::string& rg) const {
    return arm_->list(rgPath(rg) + "/virtualHubs", V);
}
Value VirtualHubs::get(const std::string& rg, const std::string& hub) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualHubs", hub}), V);
}

std::vector<Value> HubVirtualNetworkConnections::list(const std::string& rg, const std::string& hub) const {
    return arm_->list(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections"}), V);
}
Value HubVirtualNetworkConnections::get(const std::string& rg, const std::string& hub,
                                        const std::string& connection) const {
    return arm_->getJson(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections", connection}), V);
}
Poller HubVirtualNetworkConnections::begin_create_or_update(const std::string& rg, const std::string& hub,
                                                            const std::string& connection, const Value& body) const {
    return arm_->beginPut(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections", connection}), V,
                          body);
}
Poller HubVirtualNetworkConnections::begin_delete(const std::string& rg, const std::string& hub,
                                                  const std::string& connection) const {
    return arm_->beginDelete(rgPath(rg) + armPath({"virtualHubs", hub, "hubVirtualNetworkConnections", connection}),
                             V);
}

}  // namespace tq::azure
