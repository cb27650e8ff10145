#include "tq/azure/Attrs.h"

#include <cctype>

namespace tq::azure {

namespace {

const Value* step(const Value* obj, const std::string& key) {
    if (!obj || !obj->is_object()) return nullptr;
    if (auto it = obj->find(key); it != obj->end()) return &*it;
    if (auto p = obj->find("properties"); p != obj->end() && p->is_object())
        if (auto it = p->find(key); it != p->end()) return &*it;
    return nullptr;
}

std::string text(const Value& v) { return v.is_string() ? v.get<std::string>() : ""; }

std::vector<std::string> texts(const Value& v) {
    std::vector<std::string> out;
    if (v.is_array())
        for (const auto& x : v)
            if (x.is_string()) out.push_back(x.get<std::string>());
    return out;
}

// ARM keeps these beside "properties"; everything else that is new goes inside it.
bool topLevelKey(const std::string& key) {
    return key == "id" || key == "name" || key == "type" || key == "etag" || key == "location" || key == "tags" ||
           key == "sku" || key == "zones" || key == "extendedLocation" || key == "properties";
}

}  // namespace

std::string camelCase(std::string_view snake) {
    std::string out;
    bool upper = false;
    for (char c : snake) {
        if (c == '_') {
            upper = !out.empty();
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

const Value& attrRef(const Value& obj, std::string_view path) {
    static const Value none;
    const Value* cur = &obj;
    for (size_t start = 0;;) {
        const size_t dot = path.find('.', start);
        cur = step(cur, camelCase(path.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start)));
        if (!cur) return none;
        if (dot == std::string_view::npos) return *cur;
        start = dot + 1;
    }
}

Value attr(const Value& obj, std::string_view path) { return attrRef(obj, path); }

void setAttr(Value& obj, std::string_view name, Value value) {
    if (!obj.is_object()) throw TypeError("cannot set " + std::string(name) + " on a value that is not an object");
    std::string key = camelCase(name);
    if (auto it = obj.find(key); it != obj.end()) {
        *it = std::move(value);
        return;
    }
    if (topLevelKey(key)) {
        obj[key] = std::move(value);
        return;
    }
    Value& props = obj["properties"];
    if (props.is_null()) props = Value::object();
    props[key] = std::move(value);
}

std::string name(const Value& obj) { return text(attr(obj, "name")); }
std::string id(const Value& obj) { return text(attr(obj, "id")); }
std::string location(const Value& obj) { return text(attr(obj, "location")); }
std::string type(const Value& obj) { return text(attr(obj, "type")); }
std::string provisioningState(const Value& obj) { return text(attr(obj, "provisioning_state")); }
Value tags(const Value& obj) {
    Value t = attr(obj, "tags");
    return t.is_object() ? t : Value();
}

std::vector<Value> listAttr(const Value& obj, std::string_view path) {
    const Value& v = listRef(obj, path);
    return std::vector<Value>(v.begin(), v.end());
}

const Value& listRef(const Value& obj, std::string_view path) {
    static const Value empty = Value::array();
    const Value& v = attrRef(obj, path);
    return v.is_array() ? v : empty;
}

std::vector<Value> subnets(const Value& vnetOrRouteTable) { return listAttr(vnetOrRouteTable, "subnets"); }
std::vector<Value> peerings(const Value& vnet) { return listAttr(vnet, "virtual_network_peerings"); }
std::vector<Value> routes(const Value& routeTable) { return listAttr(routeTable, "routes"); }
std::vector<Value> ipConfigurations(const Value& obj) { return listAttr(obj, "ip_configurations"); }
std::vector<std::string> addressPrefixes(const Value& vnet) { return texts(attr(vnet, "address_space.address_prefixes")); }
std::vector<std::string> dnsServers(const Value& vnet) { return texts(attr(vnet, "dhcp_options.dns_servers")); }

std::string subnetAddressPrefix(const Value& subnet) {
    std::string p = text(attr(subnet, "address_prefix"));
    if (!p.empty()) return p;
    auto all = texts(attr(subnet, "address_prefixes"));
    return all.empty() ? "" : all.front();
}
std::string routeTableId(const Value& subnet) { return text(attr(subnet, "route_table.id")); }
std::string networkSecurityGroupId(const Value& subnet) { return text(attr(subnet, "network_security_group.id")); }
std::string routeAddressPrefix(const Value& route) { return text(attr(route, "address_prefix")); }
std::string nextHopType(const Value& route) { return text(attr(route, "next_hop_type")); }
std::string nextHopIpAddress(const Value& route) { return text(attr(route, "next_hop_ip_address")); }
std::string remoteVirtualNetworkId(const Value& peering) { return text(attr(peering, "remote_virtual_network.id")); }
std::string gatewayType(const Value& gateway) { return text(attr(gateway, "gateway_type")); }

}  // namespace tq::azure
