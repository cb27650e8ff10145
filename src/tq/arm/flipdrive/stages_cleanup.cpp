// Stages 13 to 16 of one VNet: the new advertisement and its arrival at the peer transit
// gateway, remote-gateway use, the second propagation pass, hub connections and peerings.
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/VWanMgmt.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

const std::string kControllerPeeringPrefix = "nb-peer-";

// The VNet's allowed prefixes and its gateway subnet's CIDR.
Value newCidrList(const SwitchAccount& a, const VnetPass& p) {
    Value vnet_cidrs = SwitchTraffic::discoverVpcCidr(p.vnet, *p.vnetYaml);
    const Value& nbra_cidr = at(p.entry(a), "nbra_cidr");
    if (nbra_cidr != "" && std::find(vnet_cidrs.begin(), vnet_cidrs.end(), nbra_cidr) == vnet_cidrs.end()) {
        vnet_cidrs.push_back(nbra_cidr);
    }
    return vnet_cidrs;
}

void changeAdvertisement(const SwitchRun& run, const VnetPass& p, const Value& vnet_cidrs) {
    log::Logger& logger = log::getLogger("tq");
    // No answer from the controller reads as "no gateway reported".
    const Value& reported = run.spoke_gw_adv_cidr;
    if (!has(reported, p.gw_name)) {
        logger.warning("  **Alert** " + p.gw_name + " not found in controller");
        return;
    }
    // The earlier list went into the record before the VNet's first change.
    std::string vnet_cidrs_str = joinCidrs(vnet_cidrs);
    const Value& spoke_advertisement = at(*p.vnetYaml, "spoke_advertisement");
    if (!spoke_advertisement.is_null() && pyLen(spoke_advertisement) > 0) vnet_cidrs_str = pyStr(spoke_advertisement);
    logger.info("- Configure " + p.gw_name + " with advertized cidrs " + vnet_cidrs_str);
    if (run.mode.dryRun) return;
    try {
        Nimbara::edit_gw_adv_cidr(run.apiEndpoint(), run.CID, p.gw_name, vnet_cidrs_str);
    } catch (const std::exception& e) {
        logger.error("  **Error** Failed to configure " + p.gw_name + " with advertized cidrs -" + e.what());
    }
}

void checkPeerTransit(const SwitchRun& run, const VnetPass& p, const Value& vnet_cidrs) {
    log::Logger& logger = log::getLogger("tq");
    const Value& transitPeeringMap = at(*p.vnetYaml, "transitPeeringMap");
    if (!has(transitPeeringMap, p.transit_name)) return;
    const std::string peerTransitGw = pyStr(at(transitPeeringMap, p.transit_name));
    for (const auto& cidr : vnet_cidrs) {
        const std::string text = pyStr(cidr);
        logger.info("- Check " + peerTransitGw + " for spoke adv. cidr " + text);
        if (run.mode.dryRun) continue;
        try {
            Nimbara::check_transit_received_cidr(run.apiEndpoint(), run.CID, peerTransitGw, text);
        } catch (const std::exception& e) {
            logger.error("  **Error** " + peerTransitGw + " did not receive spoke adv. cidr " + text + " -" + e.what());
        }
    }
}

// Writes started and not awaited (remote-gateway use, propagation) end before the VNet's
// peerings and hub connections go, and before the revert counts the VNet as restored.
void awaitStartedWrites(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    const int failed = peering::awaitAllPending() + azure::ArmClient::awaitInFlight();
    if (failed == 0) return;
    if (run.mode.revert) {
        a.restoreFailures += failed;
    } else {
        log::getLogger("tq").error("**Error** " + std::to_string(failed) + " Azure change(s) of " + p.name +
                                   " failed after Azure accepted them");
    }
}

}  // namespace

void finishVnet(const SwitchRun& run, SwitchAccount& a, VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const bool revert = run.mode.revert;
    res::RevertRecord& record = *a.revertInfo;

    // The new advertised CIDRs, and a check that the peer transit learned them.
    if (!revert && !pyTruthy(at(*p.vnetYaml, "configure_subnet_groups"))) {
        const Value vnet_cidrs = newCidrList(a, p);
        if (!run.mode.dryRun) settleWritesBeforeController(run, a, p);
        changeAdvertisement(run, p, vnet_cidrs);
        checkPeerTransit(run, p, vnet_cidrs);
    }
    // A subnet still on its old table needs the old paths: its VNet keeps its remote gateways,
    // hub connections and peerings.
    const bool keepOldPaths = !revert && !p.reassociated;
    if (keepOldPaths) {
        logger.error("**Error** subnet re-association of " + p.name +
                     " incomplete -- remote-gateway switch-off, hub connection and peering removal skipped");
    }
    // Remote-gateway use off in the VNet's peerings (recorded first); not with ExpressRoute.
    std::vector<std::string> refusedPeerings;
    if (!revert && !keepOldPaths && !SwitchTraffic::isVnetWithVng(*a.cred, p.vnet, SwitchTraffic::ER)) {
        record.localPeerings[p.sub_vnet_key] = SwitchTraffic::disableUseRemoteGwInPeering(
            a.subId(), *a.network_client, p.vnet, kControllerPeeringPrefix, &refusedPeerings);
        persistRevertRecord(run, a);
    }
    // Gateway route propagation off on the new tables, or back as recorded in a revert.
    if (pyTruthy(at(run.YAML, "manage_propagate_gateway_routes")) && !p.isVnetWithVngVpn) {
        const Value* recorded = record.propagation.find(p.sub_vnet_key);
        if (revert && recorded && recorded->is_array()) {
            // Each table as it was before the forward run, not one flag for all.
            a.restoreFailures += SwitchTraffic::restoreRecordedPathbookPropagation(*a.network_client, *recorded);
        } else {
            SwitchTraffic::setDisableAllPathbookPropagationInVnet(run.args.revert, *a.network_client, p.vnet, p.stagedUdrLst,
                                                                  p.rtb_target_rtb_map, true);
        }
    }
    awaitStartedWrites(run, a, p);
    // Hub connections and peerings removed last, each recorded as it goes.
    if (revert || keepOldPaths) return;
    // A peering Azure refused a write for a missing right: the revert could not make it again
    // either, so the VNet keeps its old paths.
    if (!refusedPeerings.empty()) {
        logger.error("**Error** switch-over of " + p.name + " incomplete -- Azure refused a change of peering(s) " +
                     pyJoin(refusedPeerings, ", ") + " for a missing right: hub connection and peering removal skipped");
        return;
    }
    int hubConnectionsLeft = 0;
    record.hubConnections[p.sub_vnet_key] =
        res::VWanMgmt::getSerialize(res::VWanMgmt::deleteVHubConnection(p.vnet, *p.vnetYaml, &hubConnectionsLeft));
    persistRevertRecord(run, a);
    if (hubConnectionsLeft > 0) {
        logger.error("**Error** switch-over of " + p.name + " incomplete -- " + std::to_string(hubConnectionsLeft) +
                     " virtual hub connection(s) left in place: peering removal skipped");
        return;
    }
    if (!isDeletePeeringNo(at(run.YAML, "delete_peering"))) {
        record.peeringPairs[p.sub_vnet_key] = SwitchTraffic::deletePeerings(
            run.YAML, a.subId(), p.vnet, a.network_client.get(), kControllerPeeringPrefix);
    }
}

}  // namespace tq::arm::flipdrive
