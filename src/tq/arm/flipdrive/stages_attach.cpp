// Stages 10 to 12 of one VNet: subnet re-association, the revert run's earlier advertisement,
// the spoke attachment with its security domain, subnet groups and import records.
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/lib/subnet_groups.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/terraform.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

// Revert run: the spoke gateway advertises again what it advertised before the switch-over,
// as the record holds it, whatever today's YAML says about subnet groups: the entry is there
// because the forward run changed the advertisement. Without an entry the forward run did not
// change it; a record of an earlier version kept no entry for an empty advertisement, and that
// version changed it whenever the YAML had no subnet groups.
void restoreAdvertisement(const SwitchRun& run, SwitchAccount& a, const VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const std::vector<std::string>* recorded = a.revertInfo->advertisements.find(p.gw_name);
    const std::vector<std::string> none;
    if (!recorded && a.revertInfo->missingAdvertisementIsEmpty() &&
        !pyTruthy(at(*p.vnetYaml, "configure_subnet_groups"))) {
        recorded = &none;
    }
    if (!recorded) {
        logger.info("- " + p.gw_name + " advertized cidrs not recorded -- left as they are");
        return;
    }
    const std::string vnet_cidrs_str = pyJoin(*recorded, ",");
    if (!vnet_cidrs_str.empty()) {
        logger.info("- Revert " + p.gw_name + " advertized cidrs to " + vnet_cidrs_str);
    } else {
        logger.info("- Revert " + p.gw_name + " advertized cidrs to NO advertized cidr");
    }
    if (run.mode.dryRun) return;
    awaitStartedWrites(run, a, p);
    try {
        Nimbara::edit_gw_adv_cidr(run.apiEndpoint(), run.CID, p.gw_name, vnet_cidrs_str);
    } catch (const std::exception& e) {
        logger.error("  **Error** Failed to configure " + p.gw_name + " with advertized cidrs -" + e.what());
        ++a.restoreFailures;
    }
}

// Returns whether the spoke gateway was associated with its security domain.
bool attachSpoke(const SwitchRun& run, const VnetPass& p) {
    log::Logger& logger = log::getLogger("tq");
    const Value& vnetYaml = *p.vnetYaml;
    logger.info("- Attach " + p.gw_name + " to " + p.transit_name);
    if (!run.mode.dryRun) {
        AttachSpokeRequest data{run.apiEndpoint(), run.CID, p.gw_name, p.transit_name, std::nullopt, std::nullopt};
        if (!pyTruthy(at(vnetYaml, "configure_subnet_groups"))) {
            const Value& maxHpe = at(vnetYaml, "max_hpe_performance");
            if (!maxHpe.is_null() && maxHpe == "false") {
                logger.info("  with max_hpe_performance False");
                data.no_max_performance = "true";
            }
            data.route_table_list = pyJoin(p.stagedUdrLst, ",");
        }
        Nimbara::attach_spoke_to_transit_gw(data);
    }
    return SwitchTraffic::attach_spoke_domain(true);
}

// The domain record only for an association the controller made: a record of one that does not
// exist would make the next terraform import fail.
void writeAttachmentRecords(const VnetPass& p, bool domainAssociated) {
    const Value& vnetYaml = *p.vnetYaml;
    if (pyTruthy(at(vnetYaml, "configure_staging_attachment"))) return;
    Terraform::backend().createImportAttachment(
        Value{{"vnet_name", p.name}, {"spoke_gw_name", p.gw_name}, {"transit_gw_name", p.transit_name}});
    const Value& domain = at(vnetYaml, "domain");
    if (domainAssociated && !domain.is_null() && pyTruthy(domain)) {
        Terraform::backend().createDomainAssociation(Value{{"vnet_name", p.name}, {"attachment_name", p.gw_name}, {"domain", domain}});
    }
    // The VNet file's blocks recorded once and appended in one write, and their script lines.
    Terraform::backend().flushAccountFiles();
}

}  // namespace

void reattachVnet(const SwitchRun& run, SwitchAccount& a, VnetPass& p) {
    const bool revert = run.mode.revert;
    // The subnets onto their new tables (back onto the originals in a revert).
    p.reassociated = SwitchTraffic::updateSubnetAssociation(*p.vnetYaml, revert, *a.network_client, p.vnet,
                                                            p.rtb_target_rtb_map, p.orgPathbookInfo);
    // A subnet that is not back keeps the record for another revert.
    if (revert && !p.reassociated) ++a.restoreFailures;
    // A revert gives the spoke its old advertised CIDRs back.
    if (revert) restoreAdvertisement(run, a, p);
    // The spoke gateway onto the transit, then its subnet groups and the Terraform records.
    bool domainAssociated = false;
    if (!revert || pyTruthy(at(*p.vnetYaml, "configure_staging_attachment"))) {
        if (!run.mode.dryRun) awaitStartedWrites(run, a, p);
        domainAssociated = attachSpoke(run, p);
    }
    if (!revert) {
        lib::SubnetGroups::configure(p.vnet, *p.vnetYaml, p.gw_name, p.transit_name, run.api_ep_url, run.CID);
        writeAttachmentRecords(p, domainAssociated);
    }
}

}  // namespace tq::arm::flipdrive
