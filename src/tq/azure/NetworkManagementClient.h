#pragma once
// Azure network resources of one subscription. Objects are the ARM JSON as returned (see
// Attrs.h for reading them); lists hold every page in Azure's order. Writes send the object
// they are given unchanged: pass the object as read, with only the field to change altered,
// so that nothing else (routes, security group, delegations, service endpoints...) is lost.
// The update_* writes also make sure that nobody changed the object since it was read: they
// send its etag in If-Match and, when Azure answers 412, read it again and apply their one
// change to what Azure then holds. A write sent again after its operation failed does the
// same: Azure gave the object a new etag when it accepted the write.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tq/azure/ArmClient.h"

namespace tq::azure {

inline constexpr const char* kNetworkApiVersion = "2024-07-01";

// One change to an object as read (the whole object is written back).
using Change = WriteChange;

class NetworkGroup {
public:
    NetworkGroup(std::shared_ptr<ArmClient> arm, std::string sub) : arm_(std::move(arm)), sub_(std::move(sub)) {}
    // How often a write whose object someone else changed meanwhile is read and made again.
    static constexpr int kEtagAttempts = 5;

protected:
    std::string rgPath(const std::string& rg) const;  // /subscriptions/{sub}/resourceGroups/{rg}/providers/Microsoft.Network
    std::string subPath() const;                      // /subscriptions/{sub}/providers/Microsoft.Network
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

class VirtualNetworks : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list_all() const;
    std::vector<Value> list(const std::string& rg) const;
    Value get(const std::string& rg, const std::string& vnet) const;
    Poller begin_create_or_update(const std::string& rg, const std::string& vnet, const Value& body) const;
};

class Subnets : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list(const std::string& rg, const std::string& vnet) const;
    Value get(const std::string& rg, const std::string& vnet, const std::string& subnet) const;
    // With `ifMatch`, `reapply` is the change the body makes: a resend applies it to the
    // subnet read again (ArmClient::beginPut).
    Poller begin_create_or_update(const std::string& rg, const std::string& vnet, const std::string& subnet,
                                  const Value& body, const std::string& ifMatch = "", const Change& reapply = nullptr) const;
    // Writes `subnet` (as read) with `change` applied, under its etag (see the top of this file).
    Poller begin_update(const std::string& rg, const std::string& vnet, const Value& subnet, const Change& change) const;
    // Moves a subnet to another route table ("" takes it off any table) and waits for Azure to
    // finish. `subnet` is the subnet as read: it is sent whole, only its route table changed, so
    // that its security group, delegations, endpoints and the rest stay as they are. Gives the
    // subnet as Azure then holds it.
    Value set_route_table(const std::string& rg, const std::string& vnet, const Value& subnet,
                          const std::string& routeTableId) const;
};

class RouteTables : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list_all() const;
    // list_all shared with the read cache, for callers that read it once per VNet.
    std::shared_ptr<const std::vector<Value>> list_all_shared() const;
    // list_all without the tables' routes, kept by the read cache across the run's writes: for
    // the switch-over, which looks up its tables there for every VNet and reads a table itself
    // where it needs its routes, etag or settings.
    ReadCache::Items list_all_without_routes() const;
    std::vector<Value> list(const std::string& rg) const;
    Value get(const std::string& rg, const std::string& name) const;
    Poller begin_create_or_update(const std::string& rg, const std::string& name, const Value& body,
                                  const std::string& ifMatch = "", const Change& reapply = nullptr) const;
    Poller begin_delete(const std::string& rg, const std::string& name) const;
    // Writes `table` (as read) with `change` applied, under its etag (see the top of this file).
    Poller begin_update(const std::string& rg, const Value& table, const Change& change) const;
    // Starts writing the table as read (routes, tags and all) with only its gateway route
    // propagation changed; the caller may drop the handle, a later write to the table waits.
    Poller begin_set_disable_bgp_route_propagation(const std::string& rg, const Value& table, bool disable) const;
};

class VirtualNetworkPeerings : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list(const std::string& rg, const std::string& vnet) const;
    Value get(const std::string& rg, const std::string& vnet, const std::string& peering) const;
    Poller begin_create_or_update(const std::string& rg, const std::string& vnet, const std::string& peering,
                                  const Value& body) const;
    Poller begin_delete(const std::string& rg, const std::string& vnet, const std::string& peering) const;
};

class VirtualNetworkGateways : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list(const std::string& rg) const;
    Value get(const std::string& rg, const std::string& name) const;
    // POST .../getLearnedRoutes: answered 202 and polled; result() is {"value": [routes]}.
    Poller begin_get_learned_routes(const std::string& rg, const std::string& name,
                                    const std::string& apiVersion = kNetworkApiVersion) const;
};

class VirtualHubs : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list() const;  // whole subscription
    std::vector<Value> list_by_resource_group(const std::string& rg) const;
    Value get(const std::string& rg, const std::string& hub) const;
};

class HubVirtualNetworkConnections : public NetworkGroup {
public:
    using NetworkGroup::NetworkGroup;
    std::vector<Value> list(const std::string& rg, const std::string& hub) const;
    Value get(const std::string& rg, const std::string& hub, const std::string& connection) const;
    Poller begin_create_or_update(const std::string& rg, const std::string& hub, const std::string& connection,
                                  const Value& body) const;
    Poller begin_delete(const std::string& rg, const std::string& hub, const std::string& connection) const;
};

// NetworkManagementClient(cred->getCSC(), cred->getSubId()).
class NetworkManagementClient {
public:
    NetworkManagementClient(std::shared_ptr<TokenCredential> credential, std::string subscriptionId,
                            ArmOptions options = {});

    VirtualNetworks virtual_networks() const { return {arm_, sub_}; }
    Subnets subnets() const { return {arm_, sub_}; }
    RouteTables route_tables() const { return {arm_, sub_}; }
    VirtualNetworkPeerings virtual_network_peerings() const { return {arm_, sub_}; }
    VirtualNetworkGateways virtual_network_gateways() const { return {arm_, sub_}; }
    VirtualHubs virtual_hubs() const { return {arm_, sub_}; }
    HubVirtualNetworkConnections hub_virtual_network_connections() const { return {arm_, sub_}; }

    const std::string& subscriptionId() const { return sub_; }
    const std::shared_ptr<ArmClient>& arm() const { return arm_; }

private:
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

}  // namespace tq::azure
