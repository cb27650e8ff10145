// Stages 1 to 9 of one VNet: context, refusal, gateway names, the revert run's restores,
// staged route tables, first propagation pass, locks, detach and the VNet file's mark.
#include <filesystem>
#include <fstream>

#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/lib/subnet_groups.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/VWanMgmt.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

std::string vnetFileName(const VnetPass& p) { return p.name + ".tf"; }

bool readableFile(const std::string& path) { return std::filesystem::is_regular_file(path) && std::ifstream(path).good(); }

void setGatewayNames(const SwitchAccount& a, VnetPass& p) {
    const Value& entry = p.entry(a);
    const std::string location = azure::location(p.vnet);
    if (pyEqualsTrue(at(*p.vnetYaml, "configure_gw_name"))) {
        p.gw_name = pyStr(at(entry, "spoke_gw_name"));
        p.transit_name = pyStr(at(entry, "transit_gw_name"));
    } else {
        p.gw_name = SwitchTraffic::deduceGwNameWithSubnetCidr(location, pyStr(at(entry, "nbra_cidr")));
        p.transit_name = SwitchTraffic::deduceTransitNameWithRegion(location);
    }
}

// Peerings, hub connections and remote-gateway use as the forward run recorded them; every
// failed restore is counted so that the account keeps its record. Each kind's writes go side
// by side; those of remote-gateway use are left running beside the first propagation pass and
// awaited with it (awaitStartedWrites, which counts a failed one).
void restoreFromRecord(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    const res::RevertRecord& record = *a.revertInfo;
    const std::string& key = p.sub_vnet_key;
    // The hub connections go beside the peerings' far ends, which are written on other VNets:
    // no write of this VNet's own is in flight beside them.
    const Value* hubs = record.hubConnections.find(key);
    res::VWanMgmt::StartedConnections hubWrites;
    const auto startHubConnections = [&] {
        if (hubs) hubWrites = res::VWanMgmt::startVhcConnectionRestore(*hubs);
    };
    if (const Value* pairs = record.peeringPairs.find(key)) {
        a.restoreFailures += SwitchTraffic::addPeerings(*pairs, startHubConnections);
    } else {
        startHubConnections();
    }
    if (hubs) a.restoreFailures += res::VWanMgmt::awaitVhcConnectionRestore(hubWrites);
    // Remote-gateway use last: Azure takes it only over a peering whose both ends are back.
    if (const Value* props = record.localPeerings.find(key)) {
        a.restoreFailures += SwitchTraffic::restoreUseRemoteGwInPeering(*a.network_client, *props,
                                                                        SwitchTraffic::WritesAwaited::ByCaller);
    }
    lib::SubnetGroups::revert(p.vnet, *p.vnetYaml, p.gw_name, p.transit_name, run.api_ep_url, run.CID);
}

void deleteLocks(const SwitchRun& run, const SwitchAccount& a, const VnetPass& p) {
    if (!pyEqualsTrue(at(*p.vnetYaml, "delete_vnet_lock"))) return;
    SwitchTraffic::deleteVnetLock(a.cred.get(), p.vnet);
    const auto [tcred, tvnet] = SwitchTraffic::getTransitVnet(run.apiEndpoint(), run.CID, p.transit_name);
    if (tcred) SwitchTraffic::deleteVnetLock(tcred.get(), tvnet);
}

// What the revert needs of the VNet's advertisement and route-table propagation, on disk
// before the VNet's first change: a run that stops anywhere after it leaves a record that
// puts both back as they were (an empty advertisement included). The sections filled here are
// the ones Aws::recordStartSections names (account.cpp): the copy's first record.
void recordBeforeFirstChange(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    res::RevertRecord& record = *a.revertInfo;
    if (!pyTruthy(at(*p.vnetYaml, "configure_subnet_groups")) && has(run.spoke_gw_adv_cidr, p.gw_name)) {
        record.put(res::RevertSection::Advertisements, p.gw_name, at(run.spoke_gw_adv_cidr, p.gw_name));
    }
    Value tables = Value::array();
    if (pyTruthy(at(run.YAML, "manage_propagate_gateway_routes")) && !p.isVnetWithVngVpn) {
        tables = SwitchTraffic::readPathbookPropagationInVnet(run.args.revert, *a.network_client, p.vnet, p.stagedUdrLst,
                                                             p.rtb_target_rtb_map);
    }
    // Also when empty: it tells a revert that this VNet may have changed.
    record.propagation[p.sub_vnet_key] = tables;
    // The revert detaches from these, whatever a later YAML names.
    record.gatewayNames[p.sub_vnet_key] = res::GatewayNames{p.gw_name, p.transit_name};
    persistRevertRecord(run, a);
}

// Revert run: the gateways the YAML names are those the switch-over used, or the VNet is not
// touched. Where the record does not say (a record of an earlier version, or the VNet's entry
// gone), the controller does: a spoke gateway of the VNet attached elsewhere than the YAML
// names stays as it is.
bool gatewaysAsRecorded(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const auto refuse = [&](const std::string& line, const std::string& why) {
        logger.error(line);
        a.refusedVnets[p.name] = why;
        return false;
    };
    if (const res::GatewayNames* recorded = a.revertInfo->gatewayNames.find(p.sub_vnet_key)) {
        if (recorded->spokeGw == p.gw_name && recorded->transitGw == p.transit_name) return true;
        return refuse("**Error** the switch-over attached " + recorded->spokeGw + " of " + p.name + " to " +
                          recorded->transitGw + ", the YAML names " + p.gw_name + " and " + p.transit_name + " -- " +
                          p.name + " not reverted",
                      "the YAML names other gateways");
    }
    const std::optional<AttachedSpoke> attached = attachedSpokeOfVnet(run, a, p);
    if (!attached) {
        return refuse("**Error** revert.json does not say which transit gateway " + p.gw_name + " of " + p.name +
                          " was attached to, and the controller cannot tell -" + a.attachmentsFailure + " -- " + p.name +
                          " not reverted",
                      "its spoke gateway's transit unknown");
    }
    if (attached->transitGw.empty() || (attached->spokeGw == p.gw_name && attached->transitGw == p.transit_name)) return true;
    return refuse("**Error** the controller has " + attached->spokeGw + " of " + p.name + " attached to " +
                      attached->transitGw + ", the YAML names " + p.gw_name + " and " + p.transit_name + " -- " + p.name +
                      " not reverted",
                  "the YAML names other gateways");
}

void detachSpoke(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const std::set<std::string> attached_spoke_list =
        Nimbara::list_attached_spoke(run.apiEndpoint(), run.CID, p.transit_name);
    if (attached_spoke_list.count(p.gw_name) == 0) {
        logger.info("- Spoke gateway " + p.gw_name + " is not attached");
        return;
    }
    if (!run.mode.dryRun) awaitStartedWrites(run, a, p);
    if (SwitchTraffic::change_spoke_domain(false) == SwitchTraffic::DomainChange::Refused && run.mode.revert)
        ++a.restoreFailures;
    logger.info("- Detach " + p.gw_name + " from " + p.transit_name);
    if (!run.mode.dryRun) Nimbara::detach_spoke_from_transit_gw(run.apiEndpoint(), run.CID, p.gw_name, p.transit_name);
}

void markVnetFile(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    if (!run.mode.revert) {
        // The record holds the VNet before its file changes, so a run stopped in between
        // leaves the revert what marks the file back; after the mark it holds the size the
        // revert cuts to, before the subnets move.
        Terraform::records().storeFileSize(vnetFileName(p), *a.revertInfo);
        persistRevertRecord(run, a);
        Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", p.name}, {"switch_traffic", true}});
        Terraform::records().storeFileSize(vnetFileName(p), *a.revertInfo);
        persistRevertRecord(run, a);
        return;
    }
    // A file not given back is reported and counted; the VNet's Azure and controller changes
    // are undone all the same. A forward run that stopped before marking the file left it as it was.
    try {
        const bool marked = a.revertInfo->fileSizes.contains(vnetFileName(p));
        if (marked && !Terraform::records().revertFile(vnetFileName(p), *a.revertInfo)) {
            ++a.restoreFailures;
            return;
        }
        Terraform::backend().updateSwitchTraffic(Value{{"vnet_name", p.name}, {"switch_traffic", false}});
    } catch (const std::exception& e) {
        log::getLogger("tq").error("**Error** " + vnetFileName(p) + " not restored -" + e.what());
        ++a.restoreFailures;
    }
}

}  // namespace

bool prepareVnet(const SwitchRun& run, SwitchAccount& a, VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const bool revert = run.mode.revert;

    // The VNet's context, published for the operations that read it.
    p.vnetYaml = std::make_shared<Value>(a.accYaml);
    Common::readVnetOption(a.vnetsInYaml, p.vnet, *p.vnetYaml);
    res::Globals::yaml = p.vnetYaml;
    p.sub_vnet_key = a.subId() + ":" + p.name;

    // A VNet already switched is not switched again; a file that cannot be read has been
    // reported as such.
    const std::string tfPath = a.target_location + "/" + vnetFileName(p);
    // A dry run reads the file --s3download would put in its place.
    const std::optional<bool> markedInCopy = copyMarksSwitched(a, vnetFileName(p));
    if (!revert && (markedInCopy ? *markedInCopy : !Common::isBeforeSwitchTraffic(tfPath))) {
        if (!markedInCopy && !readableFile(tfPath)) return false;
        logger.error("**Error** Cannot perform tq.arm.switch_traffic for " + p.name +
                     " because the switch_traffic attribute is already set to true in " + p.name +
                     ".tf and without a revert.json. Most likely this VNET has been migrated and tq.arm.cleanup has "
                     "been done.");
        return false;
    }
    // A revert touches only what the forward run recorded: a VNet it never switched (refused,
    // or listed later) keeps its working gateway and tables.
    if (revert && !a.revertInfo->holdsVnet(vnetFileName(p), p.sub_vnet_key)) {
        if (!a.revertInfo->holdsSubnetTablesOf(azure::id(p.vnet))) {
            logger.warning("**Alert** revert.json holds nothing for vnet " + p.name + " -- skipped");
            return false;
        }
        // Its subnets' earlier tables alone: nothing tells which gateways the switch-over used.
        a.refusedVnets[p.name] = "revert.json holds only its subnets' earlier route tables";
        logger.warning("**Alert** revert.json holds only the earlier route tables of the subnets of vnet " + p.name +
                       " -- skipped");
        return false;
    }

    // The spoke and transit gateway names the VNet file and the YAML agree on.
    setGatewayNames(a, p);
    if (revert && !gatewaysAsRecorded(run, a, p)) return false;
    if (revert) a.revertedVnets.insert(p.name);
    // A revert first puts back what the record holds.
    if (revert) restoreFromRecord(run, a, p);
    // The new route tables for the VNet's subnets, and the originals they copy.
    std::tie(p.stagedUdrLst, p.orgPathbookInfo) =
        SwitchTraffic::discoverPathbook(*a.network_client, revert, p.vnet, p.rtb_target_rtb_map);
    // A forward run before the apply would change the VNet and then fail: nothing changes.
    if (!revert && !stagesCanRun(run, a, p)) return false;
    // A VPN gateway keeps route propagation on; the record is stored before the first change.
    p.isVnetWithVngVpn = SwitchTraffic::isVnetWithVng(*a.cred, p.vnet, SwitchTraffic::VPN);
    if (!revert) recordBeforeFirstChange(run, a, p);
    if (pyTruthy(at(run.YAML, "manage_propagate_gateway_routes")) && !p.isVnetWithVngVpn) {
        SwitchTraffic::setDisableAllPathbookPropagationInVnet(run.args.revert, *a.network_client, p.vnet, p.stagedUdrLst,
                                                              p.rtb_target_rtb_map, false);
    }
    // The VNet's and the transit's locks off, when the YAML asks for it.
    deleteLocks(run, a, p);
    // The spoke gateway leaves the transit while its routes change.
    detachSpoke(run, a, p);
    // The VNet file's switch_traffic mark: set by a forward run, taken back by a revert.
    markVnetFile(run, a, p);
    return true;
}

}  // namespace tq::arm::flipdrive
