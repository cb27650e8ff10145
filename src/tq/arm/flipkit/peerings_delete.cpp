// Deletes a VNet's peerings at both ends, recording first what re-creating them needs.
#include <memory>

#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/kept_reads.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/LinkedAccess.h"
#include "tq/arm/res/VWanMgmt.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// The remote VNet whose lock is removed: the one the peering points at, by id. Null when it
// no longer exists; any other failure ends the run. A hub is the remote VNet of each of its
// spokes: it is read once per run and its id and name handed on, all the lock step reads.
Value remoteVnetForLock(const azure::NetworkManagementClient& remoteClient, const std::string& remoteVnetId) {
    try {
        return *kept::vnetIdentity(remoteClient, idPart(remoteVnetId, Scoutkit::RG_I), idPart(remoteVnetId, Scoutkit::VNET_I));
    } catch (const AzureError& e) {
        if (e.notFound()) return nullptr;
        throw;
    }
}

// Deletes one peering end and waits; a failure is logged and the run goes on.
void deletePeeringEnd(const azure::NetworkManagementClient& client, const std::string& peeringId,
                      const std::string& rg, const std::string& vnetName, const std::string& name,
                      const std::string& subVnetKey, const Value& peeringPairList) {
    auto& logger = log::getLogger(SwitchTraffic::LOGGER_NAME);
    logger.info("  delete peering " + name);
    if (SwitchTraffic::DryRun) return;
    try {
        peering::awaitPending(peeringId);
        res::Globals::revertCheckpoint(res::RevertSection::PeeringPairs, subVnetKey, peeringPairList);
        client.virtual_network_peerings().begin_delete(rg, vnetName, name).result();
    } catch (const std::exception& e) {
        logger.error("  **Error** Failed to delete peering " + name + " -" + e.what());
    }
}

}  // namespace

Value SwitchTraffic::deletePeerings(const Value& YAML, const std::string& subscriptionId, const Value& vnet,
                                    const NetworkManagementClient* local_network_client,
                                    const std::optional<std::string>& exclude) {
    auto& logger = log::getLogger(LOGGER_NAME);
    std::unique_ptr<NetworkManagementClient> ownClient;
    if (!local_network_client) {
        auto cred = res::YamlContext::generateAzureCredential(subscriptionId);
        if (!cred) throw ValueError("no credential for subscription " + subscriptionId);
        ownClient = std::make_unique<NetworkManagementClient>(cred->getCSC(), cred->getSubId());
        local_network_client = ownClient.get();
    }
    const NetworkManagementClient& client = *local_network_client;
    const std::string vnetId = azure::id(vnet);
    const std::string rg = idPart(vnetId, Scoutkit::RG_I);
    const std::string vnetName = azure::name(vnet);
    const std::string key = peering::subVnetKey(subscriptionId, vnetName);

    Value peeringPairList = Value::array();
    logger.info("- Delete peerings");
    const std::vector<Value> listed = azure::peerings(vnet);
    if (listed.empty()) {
        logger.info("  No peering found");
        return peeringPairList;
    }

    for (const Value& listedPeering : listed) {
        if (peering::leftToItsOwnPath(logger, listedPeering, exclude)) continue;
        const std::string name = azure::name(listedPeering);

        std::shared_ptr<AzureCredential> remoteCred;
        std::unique_ptr<NetworkManagementClient> remoteClient;
        std::string remoteVnetId;
        Value pair;
        try {
            // An update started earlier on this peering lands before it is read.
            peering::awaitPending(vnetId + "/virtualNetworkPeerings/" + name);
            const Value local = client.virtual_network_peerings().get(rg, vnetName, name);
            remoteVnetId = azure::remoteVirtualNetworkId(local);
            const std::string remoteSub = idPart(remoteVnetId, Scoutkit::SUB_I);
            remoteCred = res::YamlContext::generateAzureCredential(remoteSub);
            if (!remoteCred) {
                logger.error("  **Error** Cannot delete peering. Missing credential for remote subscription " + remoteSub);
                continue;
            }
            remoteClient = std::make_unique<NetworkManagementClient>(remoteCred->getCSC(), remoteCred->getSubId());
            RemotePeering remote = getRemotePeering(*remoteCred, remoteVnetId, azure::id(local));
            if (remote.peering.is_null()) throw ValueError("remote peering of " + name + " not found");
            const Value localProps = peering::properties(local);
            const Value remoteProps = peering::properties(remote.peering);
            const Value& deletePeering = at(YAML, "delete_peering");
            const bool deleteAll = deletePeering.is_string() && deletePeering.get<std::string>() == "all";
            const Value& transit = at(remoteProps, "allow_gateway_transit");
            if (!deleteAll && transit.is_boolean() && !transit.get<bool>()) {
                logger.info("  peering between " + name + " and " + pyStr(remote.peeringName) +
                            " -- skipped, as remote peer's allow-gateway-transit flag is False");
                continue;
            }
            // A revert re-creates what is deleted here; across subscriptions that needs rights
            // deleting does not, so a peering the revert could not make again stays.
            if (toLower(remoteSub) != toLower(subscriptionId)) {
                const std::string problem = res::peeringRecreateProblem(vnetId, remoteVnetId);
                if (!problem.empty()) {
                    logger.error("  **Error** Cannot delete peering " + name +
                                 ": a revert could not create it again -- " + problem + " -- left in place");
                    continue;
                }
            }
            pair = peering::localRecord(subscriptionId, rg, vnetName, name, localProps);
            pair["remoteSubscriptionId"] = remoteSub;
            pair["remoteRgName"] = remote.rgName;
            pair["remoteVnetName"] = remote.vnetName;
            pair["remotePeeringName"] = remote.peeringName;
            pair["remotePeering"] = remoteProps;
            peeringPairList.push_back(pair);
        } catch (const std::exception& e) {
            logger.error(std::string("  **Error** ") + e.what());
            continue;
        }

        if (pyEqualsTrue(at(YAML, "delete_vnet_lock")))
            deleteVnetLock(remoteCred.get(), remoteVnetForLock(*remoteClient, remoteVnetId), 2);

        deletePeeringEnd(client, vnetId + "/virtualNetworkPeerings/" + name, rg, vnetName, name, key, peeringPairList);
        const std::string remoteRg = pyStr(at(pair, "remoteRgName")), remoteVnet = pyStr(at(pair, "remoteVnetName")),
                          remoteName = pyStr(at(pair, "remotePeeringName"));
        deletePeeringEnd(*remoteClient,
                         peering::peeringId(pyStr(at(pair, "remoteSubscriptionId")), remoteRg, remoteVnet, remoteName),
                         remoteRg, remoteVnet, remoteName, key, peeringPairList);
    }
    return peeringPairList;
}

}  // namespace tq::arm
