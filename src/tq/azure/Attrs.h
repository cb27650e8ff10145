#pragma once
// Reading and changing Azure objects kept as the JSON that ARM returned.
//
// Callers name attributes the way the rest of the system does (snake_case, as in
// "address_space.address_prefixes" or "route_table.id"); each dotted step is turned into the
// ARM camelCase key and looked up on the object first, then under its "properties". So:
//   attr(vnet, "address_space.address_prefixes")  -> properties.addressSpace.addressPrefixes
//   attr(subnet, "route_table.id")                 -> properties.routeTable.id
//   attr(rt, "disable_bgp_route_propagation")      -> properties.disableBgpRoutePropagation
//   attr(peering, "remote_virtual_network.id")     -> properties.remoteVirtualNetwork.id
//   attr(size, "number_of_cores")                  -> numberOfCores
// An absent attribute reads as null (None). Updates go through setAttr, which changes the
// value where it is (or under "properties" when it is new), so an object read, changed and
// sent back differs from what Azure holds only in that attribute.
#include <string>
#include <string_view>
#include <vector>

#include "tq/core/Value.h"

namespace tq::azure {

// "next_hop_ip_address" -> "nextHopIpAddress".
std::string camelCase(std::string_view snake);

// The attribute at a dotted snake_case path, or null when any step is absent.
Value attr(const Value& obj, std::string_view path);
// The same, read in place (no copy); a null value when any step is absent.
const Value& attrRef(const Value& obj, std::string_view path);
// Sets one attribute (a single name, no dots) in place; see the header comment.
void setAttr(Value& obj, std::string_view name, Value value);

// Common attributes as texts ("" when absent).
std::string name(const Value& obj);
std::string id(const Value& obj);
std::string location(const Value& obj);
std::string type(const Value& obj);
std::string provisioningState(const Value& obj);
// tags: a mapping, or null when the object has none.
Value tags(const Value& obj);

// Lists (empty when absent): the items as Azure gave them.
std::vector<Value> listAttr(const Value& obj, std::string_view path);
// A list read in place (no copy), for loops over many objects: the array, or an empty one.
const Value& listRef(const Value& obj, std::string_view path);
std::vector<Value> subnets(const Value& vnetOrRouteTable);      // VNet: subnets; route table: subnet refs
std::vector<Value> peerings(const Value& vnet);                  // virtual_network_peerings
std::vector<Value> routes(const Value& routeTable);
std::vector<Value> ipConfigurations(const Value& obj);           // gateways, NICs
std::vector<std::string> addressPrefixes(const Value& vnet);     // address_space.address_prefixes
std::vector<std::string> dnsServers(const Value& vnet);          // dhcp_options.dns_servers

// Subnet: its prefix (address_prefix, else the first of address_prefixes), its route table
// and security group ids ("" when none).
std::string subnetAddressPrefix(const Value& subnet);
std::string routeTableId(const Value& subnet);
std::string networkSecurityGroupId(const Value& subnet);

// Route: address_prefix, next_hop_type, next_hop_ip_address ("" when absent).
std::string routeAddressPrefix(const Value& route);
std::string nextHopType(const Value& route);
std::string nextHopIpAddress(const Value& route);

// Peering: remote_virtual_network.id ("" when absent).
std::string remoteVirtualNetworkId(const Value& peering);
// Gateway: gateway_type ("" when absent).
std::string gatewayType(const Value& gateway);

}  // namespace tq::azure
