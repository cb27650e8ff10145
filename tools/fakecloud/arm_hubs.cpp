// Virtual WAN hub connections and the peering each keeps in its VNet. Azure peers the VNet
// with the hub's managed VNet ("HV_<hub>_<guid>") when the connection is made and removes that
// peering when the connection is deleted.
#include <cstdint>
#include <cstdio>
#include <map>

#include "fakecloud/Peerings.h"
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

// The VNet peerings removed with their connections, by lower-cased connection id, so that a
// connection made again brings back the very peering it had.
struct HubPeeringMemory {
    std::map<std::string, std::vector<Value>> byConnection;
};

std::string connectionVnetId(const Value& connection) {
    auto p = connection.find("properties");
    if (p == connection.end() || !p->is_object()) return "";
    return str(p->value("remoteVirtualNetwork", Value::object()), "id");
}

std::string hubNameOf(const std::string& hubId) { return hubId.substr(hubId.rfind('/') + 1); }

// The VNet's peerings to this hub's managed VNet.
std::vector<std::string> hubPeeringIds(const Estate& e, const std::string& vnetId, const std::string& hubId) {
    const std::string prefix = tq::toLower("HV_" + hubNameOf(hubId) + "_");
    std::vector<std::string> out;
    for (const Value* p : e.children(vnetId, "virtualNetworkPeerings")) {
        std::string remote = str(p->value("properties", Value::object()).value("remoteVirtualNetwork", Value::object()), "id");
        std::string remoteName = tq::toLower(remote.substr(remote.rfind('/') + 1));
        if (remoteName.starts_with(prefix)) out.push_back(str(*p, "id"));
    }
    return out;
}

}  // namespace

std::string hubManagedVnetId(const std::string& hubId) {
    // FNV-1a of the hub's id, spread over a guid's 32 hex digits.
    std::uint64_t h1 = 1469598103934665603ull, h2 = 1099511628211ull;
    for (char ch : Estate::key(hubId)) {
        h1 = (h1 ^ static_cast<unsigned char>(ch)) * 1099511628211ull;
        h2 = (h2 ^ static_cast<unsigned char>(ch)) * 14695981039346656037ull;
    }
    char guid[40];
    std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(h1 >> 32),
                  static_cast<unsigned>((h1 >> 16) & 0xffff), static_cast<unsigned>(h1 & 0xffff),
                  static_cast<unsigned>(h2 >> 48), static_cast<unsigned long long>(h2 & 0xffffffffffffull));
    const std::string hub = hubNameOf(hubId);
    const std::string sub = hubId.substr(15, hubId.find('/', 15) - 15);  // after "/subscriptions/"
    return "/subscriptions/" + sub + "/resourceGroups/RG_" + hub + "_" + guid +
           "/providers/Microsoft.Network/virtualNetworks/HV_" + hub + "_" + guid;
}

void checkHubConnectionPut(const Estate& e, const Value& connection) {
    const std::string vnetId = connectionVnetId(connection);
    if (vnetId.empty())
        throw HttpError{400, "InvalidRequestFormat", "A hub virtual network connection needs remoteVirtualNetwork.id."};
    if (!e.find(vnetId))
        throw HttpError{400, "InvalidResourceReference",
                        "Resource " + vnetId + " referenced by the hub virtual network connection was not found."};
}

void connectHubPeering(FakeCloud& cloud, const std::string& hubId, const Value& connection) {
    Estate& e = cloud.estate();
    const Value* vnet = e.find(connectionVnetId(connection));
    // Azure makes the peering below the VNet as it keeps it, however the connection spells it.
    const std::string vnetId = vnet ? str(*vnet, "id") : "";
    if (!vnet || !hubPeeringIds(e, vnetId, hubId).empty()) return;
    auto& memory = cloud.state<HubPeeringMemory>("hubPeerings").byConnection;
    auto kept = memory.find(Estate::key(str(connection, "id")));
    if (kept != memory.end()) {
        for (Value p : kept->second) e.upsert(std::move(p));
        memory.erase(kept);
        return;
    }
    const Value* hub = e.find(hubId);
    const std::string managed = hubManagedVnetId(hub ? str(*hub, "id") : hubId);
    const std::string guid = managed.substr(managed.rfind('_') + 1);
    Value p = Value::object();
    p["name"] = "RemoteVnetToHubPeering_" + guid;
    p["id"] = vnetId + "/virtualNetworkPeerings/" + str(p, "name");
    p["etag"] = newEtag();
    p["type"] = "Microsoft.Network/virtualNetworks/virtualNetworkPeerings";
    p["properties"] = Value{{"provisioningState", "Succeeded"},
                            {"peeringState", "Connected"},
                            {"peeringSyncLevel", "FullyInSync"},
                            {"remoteVirtualNetwork", {{"id", managed}}},
                            {"allowVirtualNetworkAccess", true},
                            {"allowForwardedTraffic", false},
                            {"allowGatewayTransit", false},
                            {"useRemoteGateways", false}};
    e.upsert(std::move(p));
}

void disconnectHubPeering(FakeCloud& cloud, const std::string& hubId, const Value& connection) {
    Estate& e = cloud.estate();
    const std::string vnetId = connectionVnetId(connection);
    std::vector<Value> removed;
    for (const std::string& id : hubPeeringIds(e, vnetId, hubId)) {
        removed.push_back(*e.find(id));
        e.remove(id);
    }
    if (!removed.empty())
        cloud.state<HubPeeringMemory>("hubPeerings").byConnection[Estate::key(str(connection, "id"))] = std::move(removed);
}

}  // namespace fakecloud
