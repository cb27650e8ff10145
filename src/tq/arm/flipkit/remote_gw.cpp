// Remote-gateway use on a VNet's peerings: switched off in a forward run, put back in a revert.
#include <algorithm>
#include <utility>
#include <vector>

#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/LinkedAccess.h"
#include "tq/arm/res/VWanMgmt.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/core/AppExitStatus.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// The client that writes `peering`: a write links to the far VNet, and across tenants Azure
// checks that end with the far tenant's token, sent along as auxiliary. A far VNet of the same
// tenant, or of a subscription the YAML holds no credential for, is written by `local`.
azure::NetworkManagementClient peeringWriter(const azure::NetworkManagementClient& local, const Value& peering) {
    const std::string localSub = local.subscriptionId();
    const std::string remoteId = azure::remoteVirtualNetworkId(peering);
    if (std::count(remoteId.begin(), remoteId.end(), '/') < Scoutkit::SUB_I) return local;
    const std::string remoteSub = idPart(remoteId, Scoutkit::SUB_I);
    if (remoteSub.empty() || toLower(remoteSub) == toLower(localSub)) return local;
    const auto localCred = res::YamlContext::generateAzureCredential(localSub);
    const auto remoteCred = res::YamlContext::generateAzureCredential(remoteSub);
    if (!localCred || !remoteCred || res::sameTenant(*localCred, *remoteCred)) return local;
    return res::linkedNetworkClient(localSub, remoteSub);
}

}  // namespace

Value SwitchTraffic::disableUseRemoteGwInPeering(const std::string& subscriptionId,
                                                 const NetworkManagementClient& local_network_client,
                                                 const Value& vnet, const std::optional<std::string>& exclude,
                                                 std::vector<std::string>* refusedForRights) {
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::string vnetId = azure::id(vnet);
    const std::string rg = idPart(vnetId, Scoutkit::RG_I);
    const std::string vnetName = azure::name(vnet);
    Value peeringPropList = Value::array();
    logger.info("- Disable use_remote_gateways in peerings");
    const std::vector<Value> listed = azure::peerings(vnet);
    if (listed.empty()) {
        logger.info("  No peering found");
        return peeringPropList;
    }
    for (const Value& listedPeering : listed) {
        if (peering::leftToItsOwnPath(logger, listedPeering, exclude)) continue;
        const std::string name = azure::name(listedPeering);
        try {
            const std::string peeringId = vnetId + "/virtualNetworkPeerings/" + name;
            peering::awaitPending(peeringId);
            Value current = local_network_client.virtual_network_peerings().get(rg, vnetName, name);
            const Value inUse = azure::attr(current, "use_remote_gateways");
            if (!inUse.is_boolean() || !inUse.get<bool>()) continue;
            logger.info("  disable use_remote_gateways in peering " + name);
            Value record = peering::localRecord(subscriptionId, rg, vnetName, name, peering::properties(current));
            azure::setAttr(current, "use_remote_gateways", false);
            if (!DryRun) {
                // The record that undoes this change is on disk before the change is made.
                Value withThis = peeringPropList;
                withThis.push_back(record);
                res::Globals::revertCheckpoint(res::RevertSection::LocalPeerings,
                                               peering::subVnetKey(subscriptionId, vnetName), withThis);
                // Not awaited here; whoever touches this peering next waits for it.
                peering::addPending(peeringId, peeringWriter(local_network_client, current)
                                                   .virtual_network_peerings()
                                                   .begin_create_or_update(rg, vnetName, name, current));
            }
            peeringPropList.push_back(record);
        } catch (const std::exception& e) {
            logger.warning(std::string("  **Alert** ") + e.what());
            // The peering keeps using the remote gateways: the run must not end as a success.
            AppExitStatus::setFailure();
            if (const auto* azure = dynamic_cast<const AzureError*>(&e); azure && azure->forbidden() && refusedForRights)
                refusedForRights->push_back(name);
        }
    }
    return peeringPropList;
}

int SwitchTraffic::restoreUseRemoteGwInPeering(const NetworkManagementClient& local_network_client,
                                               const Value& peeringPropList, WritesAwaited awaited) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Restore use_remote_gateways in peering");
    if (peeringPropList.empty()) {
        logger.info("  no peering needs to be restored");
        return 0;
    }
    int failed = 0;
    std::vector<std::pair<std::string, azure::Poller>> started;  // by peering id
    for (const Value& record : peeringPropList) {
        const std::string rg = pyStr(at(record, "localRgName"));
        const std::string name = pyStr(at(record, "localPeeringName"));
        const std::string vnetName = pyStr(at(record, "localVnetName"));
        const Value wanted = at(at(record, "localPeering"), "use_remote_gateways");
        try {
            const std::string peeringId =
                peering::peeringId(local_network_client.subscriptionId(), rg, vnetName, name);
            peering::awaitPending(peeringId);
            Value current = local_network_client.virtual_network_peerings().get(rg, vnetName, name);
            logger.info("  set use_remote_gateways to " + pyStr(wanted) + " in " + name);
            if (DryRun) continue;
            if (azure::attr(current, "use_remote_gateways") == wanted) continue;
            // Azure takes the remote gateways only over a peering whose far end is back.
            const std::string state = pyStr(azure::attr(current, "peering_state"));
            if (state != "Connected") {
                logger.warning("  **Alert** peering " + name + " is " + (state.empty() ? "without state" : state) +
                               " -- use_remote_gateways not restored");
                ++failed;
                continue;
            }
            azure::setAttr(current, "use_remote_gateways", wanted);
            started.emplace_back(peeringId, peeringWriter(local_network_client, current)
                                                .virtual_network_peerings()
                                                .begin_create_or_update(rg, vnetName, name, current));
        } catch (const AzureError& e) {
            // A dry run did not re-create the peering it would restore the flag on: the
            // restore would still happen, so nothing failed.
            if (DryRun && e.notFound()) {
                logger.info("  set use_remote_gateways to " + pyStr(wanted) + " in " + name);
                continue;
            }
            logger.warning(std::string("  **Alert** ") + e.what());
            ++failed;
        } catch (const std::exception& e) {
            logger.warning(std::string("  **Alert** ") + e.what());
            ++failed;
        }
    }
    // Awaited, here or by the caller: a change Azure accepts and then fails is a restore that
    // did not happen.
    if (awaited == WritesAwaited::ByCaller) {
        for (auto& [peeringId, write] : started) peering::addPending(peeringId, std::move(write));
        return failed;
    }
    const azure::WriteWait stretch;
    for (auto& [peeringId, write] : started) {
        try {
            write.result();
        } catch (const std::exception& e) {
            logger.warning(std::string("  **Alert** ") + e.what());
            ++failed;
        }
    }
    return failed;
}

}  // namespace tq::arm
