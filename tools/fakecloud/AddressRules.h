#pragma once
// Azure's rules for subnet address prefixes and for routes, IPv4 and IPv6 alike, shared by the
// fake's ARM writes and the simulated apply. Each answers the refusal Azure gives, or nullopt.
#include <optional>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

struct AddressRefusal {
    std::string code;
    std::string message;
};

// A subnet's prefixes (as written, IPv4 and IPv6): each a network in CIDR form, an IPv6 one
// exactly /64, each inside a prefix of the same IP version of the VNet's address space, none
// overlapping a prefix of the sibling subnets (name -> their prefixes; the subnet itself is
// left out by the caller).
std::optional<AddressRefusal> subnetPrefixRefusal(const std::string& subnetName, const std::vector<std::string>& prefixes,
                                                  const std::vector<std::string>& vnetSpace,
                                                  const std::vector<std::pair<std::string, std::vector<std::string>>>& siblings);

// One route of a route table: a destination in CIDR form (or a service tag), and for a
// VirtualAppliance hop an address of the destination's IP version; other hops take none.
std::optional<AddressRefusal> routeRefusal(const std::string& tableName, const tq::Value& route);

// The address prefixes of a subnet's (or an address space's) properties: addressPrefix and
// addressPrefixes together.
std::vector<std::string> prefixesOf(const tq::Value& props);

}  // namespace fakecloud
