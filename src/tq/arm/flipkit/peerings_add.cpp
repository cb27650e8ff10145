// Re-creates, at both ends, the peerings a forward run deleted.
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/LinkedAccess.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

std::shared_ptr<res::AzureCredential> peeringCredential(const std::string& subscriptionId) {
    auto cred = res::YamlContext::generateAzureCredential(subscriptionId);
    if (!cred) throw ValueError("no credential for subscription " + subscriptionId);
    return cred;
}

enum class EndWrite { Done, WaitsForFarEnd, Failed };

// Creates one end from its record and waits. Azure refuses an end that needs its far end while
// that is not back: the far end's peering back Disconnected (its own end was deleted), or
// remote gateways asked for before the far end offers them. That end is written again once the
// far end has been, so the refusal is only noted here.
EndWrite addPeeringEnd(const azure::NetworkManagementClient& client, const Value& pair, const std::string& side,
                       bool lastTry) {
    auto& logger = log::getLogger(SwitchTraffic::LOGGER_NAME);
    const std::string name = pyStr(at(pair, side + "PeeringName"));
    if (SwitchTraffic::DryRun) return EndWrite::Done;
    try {
        std::string sub = pyStr(at(pair, side + "SubscriptionId"));
        std::string rg = pyStr(at(pair, side + "RgName"));
        std::string vnetName = pyStr(at(pair, side + "VnetName"));
        std::string peeringName = name;
        const Value& recorded = at(pair, side + "Peering");
        const Value body = peering::requestBody(recorded);
        const std::string id = peering::peeringId(sub, rg, vnetName, name);
        // Azure gives a new resource the spelling of the path that makes it, and the record's
        // subscription id is spelt as the YAML spells it: the end is made at the id it had.
        const Value recordedId = get(recorded, "id");
        if (recordedId.is_string() && toLower(recordedId.get<std::string>()) == toLower(id)) {
            const std::string& was = recordedId.get_ref<const std::string&>();
            sub = idPart(was, Scoutkit::SUB_I);
            rg = idPart(was, Scoutkit::RG_I);
            vnetName = idPart(was, Scoutkit::VNET_I);
            peeringName = idPart(was, Scoutkit::VNET_I + 2);
        }
        peering::awaitPending(id);
        azure::VirtualNetworkPeerings(client.arm(), sub).begin_create_or_update(rg, vnetName, peeringName, body).result();
        return EndWrite::Done;
    } catch (const AzureError& e) {
        if (!lastTry && (e.code == "RemotePeeringIsDisconnected" || e.code == "RemotePeeringDoesNotAllowGatewayTransit")) {
            logger.info("  peering " + name + " waits for its far end -" + e.what());
            return EndWrite::WaitsForFarEnd;
        }
        logger.error("  **Error** Failed to add peering " + name + " -" + e.what());
    } catch (const std::exception& e) {
        logger.error("  **Error** Failed to add peering " + name + " -" + e.what());
    }
    return EndWrite::Failed;
}

}  // namespace

int SwitchTraffic::addPeerings(const Value& peeringPairList) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Restore peerings");
    if (peeringPairList.empty()) {
        logger.info("  no peering found");
        return 0;
    }
    int failed = 0;
    for (const Value& pair : peeringPairList) {
        auto localCred = peeringCredential(pyStr(at(pair, "localSubscriptionId")));
        auto remoteCred = peeringCredential(pyStr(at(pair, "remoteSubscriptionId")));
        logger.info("  add local peering " + pyStr(at(pair, "localPeeringName")) + " to " +
                    pyStr(at(pair, "localVnetName")));
        // Each end links to the other's VNet: across tenants the other tenant's token goes along.
        NetworkManagementClient localClient(localCred->getCSC(), localCred->getSubId(),
                                            res::linkedOptions(*localCred, *remoteCred));
        EndWrite local = addPeeringEnd(localClient, pair, "local", false);

        logger.info("  add remote peering " + pyStr(at(pair, "remotePeeringName")) + " to " +
                    pyStr(at(pair, "remoteVnetName")));
        NetworkManagementClient remoteClient(remoteCred->getCSC(), remoteCred->getSubId(),
                                             res::linkedOptions(*remoteCred, *localCred));
        EndWrite remote = addPeeringEnd(remoteClient, pair, "remote", true);

        // The far end is back (Initiated): the end that waited for it can be written now.
        if (local == EndWrite::WaitsForFarEnd) {
            if (remote == EndWrite::Done) {
                logger.info("  add local peering " + pyStr(at(pair, "localPeeringName")) + " to " +
                            pyStr(at(pair, "localVnetName")) + " again");
                local = addPeeringEnd(localClient, pair, "local", true);
            } else {
                logger.error("  **Error** Failed to add peering " + pyStr(at(pair, "localPeeringName")) +
                             " - its far end could not be written");
                local = EndWrite::Failed;
            }
        }
        failed += (local != EndWrite::Done) + (remote != EndWrite::Done);
    }
    return failed;
}

}  // namespace tq::arm
