// Azure's address rules for subnets and routes (see AddressRules.h).
#include "fakecloud/AddressRules.h"

#include <algorithm>
#include <cctype>

#include "tq/core/IpNetwork.h"

namespace fakecloud {

namespace {

using tq::IpNetwork;
using tq::Value;

// CIDR form only: "address/length" with digits for the length (no netmask), no host bits.
std::optional<IpNetwork> cidr(const std::string& text) {
    const auto slash = text.find('/');
    if (slash == std::string::npos || slash + 1 == text.size()) return std::nullopt;
    const std::string length = text.substr(slash + 1);
    if (!std::all_of(length.begin(), length.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
    return IpNetwork::tryParse(text);
}

// A bare address (no length).
std::optional<IpNetwork> address(const std::string& text) {
    if (text.find('/') != std::string::npos) return std::nullopt;
    return IpNetwork::tryParse(text);
}

// Service tags ("Storage", "AzureCloud.eastus") name Azure's own ranges: letters, digits, dots
// and hyphens, and never the form of an address.
bool isServiceTag(const std::string& text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isalnum(c) || c == '.' || c == '-'; }) &&
           !IpNetwork::tryParse(text);
}

AddressRefusal badFormat(const std::string& prefix, const std::string& owner) {
    return {"InvalidAddressPrefixFormat", "Address prefix " + prefix + " of resource " + owner +
                                              " is not formatted correctly. It should follow CIDR notation, for example "
                                              "10.0.0.0/24."};
}

bool overlap(const IpNetwork& a, const IpNetwork& b) {
    return a.version() == b.version() && (a.isSubnetOf(b) || b.isSubnetOf(a));
}

std::string text(const Value& v, const char* key) {
    return v.is_object() && v.contains(key) && v[key].is_string() ? v[key].get<std::string>() : "";
}

}  // namespace

std::vector<std::string> prefixesOf(const Value& props) {
    std::vector<std::string> out;
    if (!props.is_object()) return out;
    if (props.contains("addressPrefix") && props["addressPrefix"].is_string()) out.push_back(props["addressPrefix"]);
    if (props.contains("addressPrefixes") && props["addressPrefixes"].is_array())
        for (const auto& p : props["addressPrefixes"])
            if (p.is_string()) out.push_back(p);
    return out;
}

std::optional<AddressRefusal> subnetPrefixRefusal(const std::string& subnetName, const std::vector<std::string>& prefixes,
                                                  const std::vector<std::string>& vnetSpace,
                                                  const std::vector<std::pair<std::string, std::vector<std::string>>>& siblings) {
    std::vector<IpNetwork> space;
    for (const auto& s : vnetSpace)
        if (const auto n = cidr(s)) space.push_back(*n);
    for (const auto& prefix : prefixes) {
        const auto net = cidr(prefix);
        if (!net) return badFormat(prefix, "subnet " + subnetName);
        // Azure gives every IPv6 subnet a /64, neither more nor less.
        if (net->version() == 6 && net->prefixLength() != 64)
            return AddressRefusal{"InvalidAddressPrefix", "IPv6 address prefix " + prefix + " of subnet " + subnetName +
                                                              " must have a prefix length of 64."};
        const bool inside =
            std::any_of(space.begin(), space.end(), [&](const IpNetwork& s) { return s.version() == net->version() && net->isSubnetOf(s); });
        if (!inside)
            return AddressRefusal{"NetcfgSubnetRangeOutsideVnet",
                                  "Subnet '" + subnetName + "' is not valid because its IP address range " + prefix +
                                      " is outside the IP address range of the virtual network."};
        for (const auto& [name, theirs] : siblings)
            for (const auto& other : theirs)
                if (const auto o = cidr(other); o && overlap(*net, *o))
                    return AddressRefusal{"NetcfgSubnetRangesOverlap", "Subnet '" + subnetName + "' is not valid because its IP address range " +
                                                                           prefix + " overlaps with that of subnet '" + name + "' (" + other + ")."};
    }
    return std::nullopt;
}

std::optional<AddressRefusal> routeRefusal(const std::string& tableName, const Value& route) {
    const Value props = route.is_object() && route.contains("properties") ? route["properties"] : Value::object();
    const std::string name = text(route, "name");
    const std::string prefix = text(props, "addressPrefix");
    const std::string hop = tq::toLower(text(props, "nextHopType"));
    const std::string hopAddress = text(props, "nextHopIpAddress");
    const std::string owner = "route " + name + " of route table " + tableName;
    const auto destination = cidr(prefix);
    if (!destination && !isServiceTag(prefix)) return badFormat(prefix, owner);
    if (hop != "virtualappliance") {
        if (!hopAddress.empty())
            return AddressRefusal{"NextHopIpAddressNotAllowed", "The " + owner + " has next hop type " + text(props, "nextHopType") +
                                                                    ", which takes no next hop IP address (" + hopAddress + ")."};
        return std::nullopt;
    }
    const auto next = address(hopAddress);
    if (!next)
        return AddressRefusal{"InvalidNextHopIpAddress", "The " + owner + " has next hop type VirtualAppliance and needs a valid next hop "
                                                         "IP address, not '" + hopAddress + "'."};
    // A network's hop must be of its own IP version (a service tag may hold both).
    const int version = destination ? destination->version() : next->version();
    if (next->version() != version)
        return AddressRefusal{"NextHopIpAddressFamilyMismatch", "The " + owner + " sends IPv" + std::to_string(version) + " prefix " + prefix +
                                                                " to the IPv" + std::to_string(next->version()) + " address " + hopAddress +
                                                                "; the next hop must be of the prefix's IP version."};
    return std::nullopt;
}

}  // namespace fakecloud
