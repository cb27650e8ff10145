// VNet by name, and the far end of a peering.
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

Value SwitchTraffic::getVnet(const std::string& vnetName, const NetworkManagementClient& network_client) {
    for (const Value& vnet : network_client.virtual_networks().list_all())
        if (azure::name(vnet) == vnetName) return vnet;
    return nullptr;
}

SwitchTraffic::RemotePeering SwitchTraffic::getRemotePeering(const AzureCredential& cred,
                                                             const std::string& remotePeeringVnetId,
                                                             const std::string& localPeerId) {
    (void)cred;  // the remote subscription's own credential is used
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::string localSub = idPart(localPeerId, Scoutkit::SUB_I);
    const std::string localRg = idPart(localPeerId, Scoutkit::RG_I);
    const std::string localVnet = idPart(localPeerId, Scoutkit::VNET_I);
    const std::string localPeering = idPart(localPeerId, Scoutkit::PEER_I);
    logger.debug("  local subscription id: " + localSub);
    logger.debug("  local resource group: " + localRg);
    logger.debug("  local vnet name: " + localVnet);
    logger.debug("  local peering name: " + localPeering);

    const std::string remoteRg = idPart(remotePeeringVnetId, Scoutkit::RG_I);
    const std::string remoteVnet = idPart(remotePeeringVnetId, Scoutkit::VNET_I);
    const std::string remoteSub = idPart(remotePeeringVnetId, Scoutkit::SUB_I);
    logger.debug("  expected remote subscription id: " + remoteSub);
    logger.debug("  expected remote resource group: " + remoteRg);
    logger.debug("  expected remote vnet name: " + remoteVnet);

    auto remoteCred = res::YamlContext::generateAzureCredential(remoteSub);
    if (!remoteCred) throw ValueError("no credential for subscription " + remoteSub);
    NetworkManagementClient client(remoteCred->getCSC(), remoteCred->getSubId());
    const std::vector<Value> candidates = client.virtual_network_peerings().list(remoteRg, remoteVnet);

    // The far end leads back to this VNet: same subscription, resource group and name. A
    // namesake VNet in another subscription is a different network.
    const std::string wantSub = toLower(localSub), wantRg = toLower(localRg), wantVnet = toLower(localVnet);
    for (const Value& candidate : candidates) {
        const std::string backId = azure::remoteVirtualNetworkId(candidate);
        if (toLower(idPart(backId, Scoutkit::RG_I)) != wantRg) continue;
        if (toLower(idPart(backId, Scoutkit::VNET_I)) != wantVnet) continue;
        if (toLower(idPart(backId, Scoutkit::SUB_I)) != wantSub) continue;
        Value found = candidate;
        const std::string name = azure::name(candidate);
        // An update of this end still in flight: read it once it has landed.
        const std::string id = peering::peeringId(remoteSub, remoteRg, remoteVnet, name);
        if (peering::isPending(id)) {
            peering::awaitPending(id);
            found = client.virtual_network_peerings().get(remoteRg, remoteVnet, name);
        }
        logger.debug("  remote peering name: " + name);
        return RemotePeering{remoteRg, remoteVnet, name, found};
    }
    logger.info("  failed to found remote peering info for " + localPeering);
    return RemotePeering{nullptr, nullptr, nullptr, nullptr};
}

}  // namespace tq::arm
