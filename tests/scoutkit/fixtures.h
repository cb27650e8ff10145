/*
 * Builders for ids and minimal Azure objects used by the unit tests. Every id follows the same
 * path layout and defaults to group rg1 and subscription sub1, so objects built with default
 * arguments refer to one another.
 */
#pragma once
// Small Azure objects in the shape Azure Resource Manager returns them.
#include <string>

#include "tq/core/Value.h"

namespace scoutkit_test {

using tq::Value;

inline std::string subnetId(const std::string& vnet, const std::string& subnet, const std::string& rg = "rg1",
                            const std::string& sub = "sub1") {
    return "/subscriptions/" + sub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualNetworks/" + vnet +
           "/subnets/" + subnet;
}

inline std::string vnetId(const std::string& vnet, const std::string& rg = "rg1", const std::string& sub = "sub1") {
    return "/subscriptions/" + sub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualNetworks/" + vnet;
}

inline std::string rtId(const std::string& name, const std::string& rg = "rg1", const std::string& sub = "sub1") {
    return "/subscriptions/" + sub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/routeTables/" + name;
}

inline Value vnetObj(const std::string& name, const std::string& rg = "rg1", const Value& subnets = Value::array(),
                     const std::string& location = "eastus") {
    return Value{{"name", name},
                 {"id", vnetId(name, rg)},
                 {"location", location},
                 {"properties", {{"addressSpace", {{"addressPrefixes", {"10.1.0.0/16"}}}}, {"subnets", subnets}}}};
}

// A route table associated with the given subnet ids.
inline Value routeTable(const std::string& name, const std::vector<std::string>& subnetIds, const std::string& rg = "rg1",
                        const Value& routes = Value::array()) {
    Value refs = Value::array();
    for (const auto& id : subnetIds) refs.push_back(Value{{"id", id}});
    Value props = {{"routes", routes}, {"disableBgpRoutePropagation", false}};
    // With no subnet ids, the subnets key is left out rather than set to an empty array. Tests
    // that need the empty array set it themselves.
    if (!subnetIds.empty()) props["subnets"] = refs;
    return Value{{"name", name}, {"id", rtId(name, rg)}, {"location", "eastus"}, {"properties", props}};
}

}  // namespace scoutkit_test
