/*
 * Wraps one Azure subnet object. The constructor chooses cidr_block once, while the name, id and
 * prefix getters read the kept object on every call. The provider is set separately.
 */
#include "tq/arm/subnet.h"

#include "tq/azure/Attrs.h"
#include "tq/core/IpNetwork.h"

namespace tq::arm {

Subnet::Subnet(Value subnet) : subnet_(std::move(subnet)) {
    Value prefix = azure::attr(subnet_, "address_prefix");
    Value prefixes = azure::attr(subnet_, "address_prefixes");
    // A string address_prefix wins outright, and the prefix list is not consulted.
    if (prefix.is_string()) {
        cidr_block = prefix;
    } else if (prefixes.is_array() && !prefixes.empty()) {
        cidr_block = prefixes.front();
        // A dual-stack subnet lists its prefixes in the order they were given; the gateways
        // route its IPv4 one.
        for (const auto& p : prefixes) {
            if (const auto net = p.is_string() ? IpNetwork::tryParse(p.get<std::string>()) : std::nullopt; net && net->version() == 4) {
                cidr_block = p;
                break;
            }
        }
    }
}

std::string Subnet::getName() const { return pyStr(at(subnet_, "name")); }
std::string Subnet::getId() const { return pyStr(at(subnet_, "id")); }

// Unlike the constructor, this drops non-string entries and keeps every prefix in Azure's order,
// without preferring IPv4.
std::vector<std::string> Subnet::getAddressPrefixes() const {
    std::vector<std::string> out;
    Value prefix = azure::attr(subnet_, "address_prefix");
    Value prefixes = azure::attr(subnet_, "address_prefixes");
    if (prefix.is_string()) {
        out.push_back(prefix.get<std::string>());
    } else if (prefixes.is_array()) {
        for (const auto& p : prefixes)
            if (p.is_string()) out.push_back(p.get<std::string>());
    }
    return out;
}

}  // namespace tq::arm
