// VNet peerings as Azure keeps them: both ends' states and the refusals of a peering write.
#include "fakecloud/Peerings.h"
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

const Value& peeringProps(const Value& r) {
    static const Value empty = Value::object();
    auto it = r.find("properties");
    return it != r.end() && it->is_object() ? *it : empty;
}

std::string peeringRemoteId(const Value& peering) {
    return str(peeringProps(peering).value("remoteVirtualNetwork", Value::object()), "id");
}

bool peeringFlagOn(const Value& peering, const char* name) {
    auto it = peeringProps(peering).find(name);
    return it != peeringProps(peering).end() && it->is_boolean() && it->get<bool>();
}

// Ids of the peerings of `remoteId` that lead back to `vnetId`.
std::vector<std::string> peeringsBack(const Estate& e, const std::string& remoteId, const std::string& vnetId) {
    std::vector<std::string> out;
    if (remoteId.empty() || !e.find(remoteId)) return out;
    for (const Value* back : e.children(remoteId, "virtualNetworkPeerings"))
        if (Estate::key(peeringRemoteId(*back)) == Estate::key(vnetId)) out.push_back(str(*back, "id"));
    return out;
}

// Part `index` of a resource id split on "/" ("" when it has fewer parts).
std::string peeringIdPart(const std::string& id, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index; ++i) {
        start = id.find('/', start);
        if (start == std::string::npos) return "";
        ++start;
    }
    return id.substr(start, id.find('/', start) - start);
}

void setPeeringState(Value& peering, const std::string& state) {
    if (!peering.contains("properties") || !peering["properties"].is_object()) peering["properties"] = Value::object();
    peering["properties"]["peeringState"] = state;
}

// A VNet has a gateway when a gateway of its subscription has an IP configuration on its
// GatewaySubnet.
bool peeringVnetHasGateway(const Estate& e, const std::string& vnetId) {
    const std::string gatewaySubnet = Estate::key(vnetId + "/subnets/GatewaySubnet");
    const std::string sub = peeringIdPart(vnetId, 2);
    for (const Value* gw : e.ofType(sub, "", "Microsoft.Network/virtualNetworkGateways"))
        for (const auto& ipc : peeringProps(*gw).value("ipConfigurations", Value::array()))
            if (Estate::key(str(peeringProps(ipc).value("subnet", Value::object()), "id")) == gatewaySubnet) return true;
    return false;
}

// A subnet-level peering (peerCompleteVnets false) names existing subnets of both VNets.
void checkSubnetPeering(const Estate& e, const std::string& vnetId, const std::string& remoteId,
                        const std::string& peeringName, const Value& peering) {
    const Value& p = peeringProps(peering);
    auto complete = p.find("peerCompleteVnets");
    if (complete == p.end() || !complete->is_boolean() || complete->get<bool>()) return;
    for (const auto& [key, owner] : {std::pair{"localSubnetNames", vnetId}, std::pair{"remoteSubnetNames", remoteId}}) {
        auto names = p.find(key);
        if (names == p.end() || !names->is_array() || names->empty())
            throw HttpError{400, "InvalidRequestFormat",
                            "Peering " + peeringName + " does not peer complete virtual networks and needs " + key + "."};
        for (const auto& n : *names) {
            bool found = false;
            for (const Value* s : e.children(owner, "subnets"))
                found |= n.is_string() && Estate::key(str(*s, "name")) == Estate::key(n.get<std::string>());
            if (!found)
                throw HttpError{400, "InvalidRequestFormat",
                                "Subnet " + (n.is_string() ? n.get<std::string>() : n.dump()) + " of " + key +
                                    " of peering " + peeringName + " is not a subnet of " + owner + "."};
        }
    }
}

}  // namespace

void checkPeeringPut(const Estate& e, const std::string& vnetId, const std::string& peeringName, const Value& peering) {
    const std::string remoteId = peeringRemoteId(peering);
    if (!e.find(remoteId))
        throw HttpError{400, "InvalidResourceReference",
                        "Resource " + remoteId + " referenced by resource " + vnetId + "/virtualNetworkPeerings/" +
                            peeringName + " was not found."};
    checkSubnetPeering(e, vnetId, remoteId, peeringName, peering);
    std::vector<const Value*> back;
    for (const std::string& id : peeringsBack(e, remoteId, vnetId)) back.push_back(e.find(id));
    for (const Value* b : back)
        if (str(peeringProps(*b), "peeringState") == "Disconnected")
            throw HttpError{400, "RemotePeeringIsDisconnected",
                            "Peering " + vnetId + "/virtualNetworkPeerings/" + peeringName +
                                " cannot be created or updated because remote peering " + str(*b, "id") +
                                " is in Disconnected state. Update or re-create the remote peering to get it back "
                                "to Initiated state."};
    if (!peeringFlagOn(peering, "useRemoteGateways")) return;
    if (peeringVnetHasGateway(e, vnetId))
        throw HttpError{400, "VnetHasGatewayCannotUseRemoteGateways",
                        "Peering " + peeringName + " cannot have useRemoteGateways set, as its virtual network " +
                            vnetId + " already has a gateway."};
    bool offered = false;
    for (const Value* b : back) offered |= peeringFlagOn(*b, "allowGatewayTransit");
    if (!offered)
        throw HttpError{400, "RemotePeeringDoesNotAllowGatewayTransit",
                        "Peering " + peeringName + " cannot have useRemoteGateways set, as the remote peering of " +
                            remoteId + " does not exist or does not allow gateway transit."};
    if (!peeringVnetHasGateway(e, remoteId))
        throw HttpError{400, "RemoteVnetHasNoGateways",
                        "Peering " + peeringName + " cannot have useRemoteGateways set, as remote virtual network " +
                            remoteId + " has no gateway."};
    // A VNet uses the gateway of one peered VNet at most.
    for (const Value* other : e.children(vnetId, "virtualNetworkPeerings"))
        if (Estate::key(str(*other, "name")) != Estate::key(peeringName) && peeringFlagOn(*other, "useRemoteGateways"))
            throw HttpError{400, "OnlyOnePeeringCanUseRemoteGateways",
                            "Peering " + peeringName + " cannot have useRemoteGateways set, as peering " +
                                str(*other, "name") + " of the same virtual network already uses remote gateways."};
}

void linkPeering(Estate& e, Value& peering, const std::string& vnetId) {
    const std::vector<std::string> back = peeringsBack(e, peeringRemoteId(peering), vnetId);
    for (const std::string& id : back) setPeeringState(*e.find(id), "Connected");
    setPeeringState(peering, back.empty() ? "Initiated" : "Connected");
    if (!peering["properties"].contains("peeringSyncLevel")) peering["properties"]["peeringSyncLevel"] = "FullyInSync";
}

void unlinkPeering(Estate& e, const Value& peering, const std::string& vnetId) {
    for (const std::string& id : peeringsBack(e, peeringRemoteId(peering), vnetId))
        setPeeringState(*e.find(id), "Disconnected");
}

void unlinkVnet(Estate& e, const std::string& vnetId) {
    for (const Value* own : e.children(vnetId, "virtualNetworkPeerings")) unlinkPeering(e, *own, vnetId);
}

}  // namespace fakecloud
