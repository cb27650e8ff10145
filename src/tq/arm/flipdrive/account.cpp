// The account loop: context, credentials, account folder, revert-record guard, the record's
// life cycle, every listed VNet, and the account's finish.
#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform.h"
#include "tq/aws.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/TokenCredential.h"
#include "tq/core/AppExitStatus.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

const std::string kImportScript = "terraform-import-associations.sh";

std::string lowerText(const Value& v) { return toLower(pyStr(v)); }

// Context and credentials of one account; false (after an error line) when the account
// cannot be handled: a subscription without credential record, provider alias or Azure
// credential is found out here, before anything of it is touched.
bool buildAccount(const SwitchRun& run, SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    const Value& entry = a.entry;
    a.accYaml = run.YAML;
    Common::logSubscription(at(entry, "subscription_id"));
    a.subscriptionId = at(entry, "subscription_id");
    a.accYaml["subscriptionInfo"] = Common::getSubscription(at(a.accYaml, "subscriptionMap"), a.subscriptionId, entry);
    a.subscriptionInfo = a.accYaml["subscriptionInfo"];
    if (a.subscriptionInfo.is_null()) {
        logger.error("**Error** No credential record in azure_cred for subscription " + a.subId() +
                     " -- account skipped");
        return false;
    }
    a.accYaml["subscriptionId"] = a.subscriptionId;
    if (!has(a.subscriptionInfo, "alias")) {
        logger.error("**Error** No provider alias (account_name or tf_provider_alias) for subscription " + a.subId() +
                     " -- account skipped");
        return false;
    }
    a.accYaml["provider"] = at(a.subscriptionInfo, "alias");
    a.accYaml["vwan"] = at(entry, "vwan");
    a.accYaml["hpe"] = lowerText(at(entry, "hpe"));
    a.accYaml["max_hpe_performance"] = nullptr;
    if (const Value& maxHpe = at(entry, "max_hpe_performance"); !maxHpe.is_null()) {
        a.accYaml["max_hpe_performance"] = lowerText(maxHpe);
    }

    a.cred = res::YamlContext().generateAzureCredential(a.subId());
    if (!a.cred) {
        logger.error("**Error** No Azure credential for subscription " + a.subId() + " -- account skipped");
        return false;
    }
    if (const auto missing = a.cred->getCSC()->secretMissing()) {
        logger.error("**Error** " + *missing + " for subscription " + a.subId() + " -- account skipped");
        return false;
    }
    return true;
}

// Account folder and guard; false when the guard refuses the account.
bool passGuard(const SwitchRun& run, SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    const Value& data = run.accounts_data;
    a.target_location = Common::getTargetLocation(a.subscriptionInfo, data);
    Common::setupTargetFolder(data, run.input_file, a.target_location, !run.args.dry_run);
    Terraform::setSwitchTrafficTargetFolder();
    if (run.args.s3download) Aws::downloadAllFiles(data, a.target_location);

    const bool recorded = Terraform::isRevertInfoExist();
    if (run.args.revert && !recorded) {
        logger.warning("**Alert** revert.json NOT found for account " + a.subId() +
                       ", nothing to revert for this account.");
        return false;
    }
    if (!run.args.revert && recorded) {
        logger.warning("**Alert** revert.json found for account " + a.subId() +
                       ". Please revert first (switch_traffic --revert) before rerunning switch_traffic for this "
                       "account.");
        // Nothing of the account moved: a pipeline must not read this run as done.
        AppExitStatus::setFailure();
        return false;
    }
    return true;
}

// Asked once per run, by the first account past the guard; again only while the controller
// gave no answer, which the VNets then read as "no gateway reported".
void fetchAdvertisedCidrs(SwitchRun& run) {
    if (!run.spoke_gw_adv_cidr.is_null()) return;
    run.spoke_gw_adv_cidr = Nimbara::get_spoke_gw_adv_cidr(run.apiEndpoint(), run.CID);
    if (run.spoke_gw_adv_cidr.is_null()) {
        log::getLogger("tq").error("**Error** Failed to get the spoke gateways' advertised cidrs from controller");
    }
}

void prepareRecordAndFolder(const SwitchRun& run, SwitchAccount& a) {
    a.revertInfo = std::make_shared<Value>(freshRevertRecord());
    if (run.args.revert && pyTruthy(at(a.accYaml, "manage_terraform_import"))) {
        Terraform::runUndoImportAssociationScript();
    }
    Terraform::deleteSubnetAssociationTf();
    if (run.args.revert) {
        *a.revertInfo = Terraform::readRevertInfo();
    } else {
        Terraform::deleteUndoSubnetAssociationTf();
    }
    res::Globals::setRevertInfo(a.revertInfo);
}

void runVnets(const SwitchRun& run, SwitchAccount& a) {
    a.network_client = std::make_unique<azure::NetworkManagementClient>(a.cred->getCSC(), a.cred->getSubId());
    for (const auto& v : at(a.entry, "vnets")) a.vnetsInYaml[pyStr(at(v, "vnet_name"))] = v;
    const std::vector<Value> vnets = a.network_client->virtual_networks().list_all();

    for (const auto& vnet : vnets) {
        VnetPass p;
        p.vnet = vnet;
        p.name = azure::name(vnet);
        if (!has(a.vnetsInYaml, p.name)) continue;
        if (prepareVnet(run, a, p)) {
            reattachVnet(run, a, p);
            finishVnet(run, a, p);
        }
        // A forward run keeps on disk what every VNet handled so far changed.
        persistRevertRecord(run, a);
    }
}

void finishAccount(const SwitchRun& run, SwitchAccount& a) {
    const Value& data = run.accounts_data;
    // A dry run re-creates nothing, so a later restore that needs what an earlier one would
    // have re-created fails there without saying anything about a real run.
    const bool complete = run.args.dry_run || a.restoreFailures == 0;
    if (!run.args.revert) {
        Terraform::storeRevertInfo(*a.revertInfo);
        if (pyTruthy(at(a.accYaml, "manage_terraform_import"))) Terraform::runImportAssociationScript();
    } else if (complete) {
        Terraform::deleteRevertInfo();
    } else {
        // The record is the only copy of what the failed restores need: a second revert uses it.
        log::getLogger("tq").error("**Error** revert incomplete for account " + a.subId() + ": revert.json kept");
    }
    if (run.args.s3backup) Aws::uploadAllFiles("switch", data, a.target_location);
    if (run.args.revert) {
        Aws::deleteBucketObj(data, a.target_location, kImportScript);
        if (complete) Aws::deleteBucketObj(data, a.target_location, res::Globals::getRelativeTmpPath() + "/revert.json");
    }
}

}  // namespace

void processAccounts(SwitchRun& run) {
    run.spoke_gw_adv_cidr = nullptr;
    const Value& accounts = at(run.accounts_data, "account_info");
    for (const auto& entry : accounts) (void)at(entry, "subscription_id");

    for (const auto& entry : accounts) {
        SwitchAccount a;
        a.entry = entry;
        if (!buildAccount(run, a)) continue;
        if (!passGuard(run, a)) continue;
        fetchAdvertisedCidrs(run);
        prepareRecordAndFolder(run, a);

        installRevertCheckpoint(run, a);
        try {
            runVnets(run, a);
        } catch (...) {
            // The run ends here; the stored record makes the next forward run refuse the
            // account until a revert has undone what its VNets changed.
            removeRevertCheckpoint();
            try {
                persistRevertRecord(run, a);
            } catch (const std::exception& e) {
                log::getLogger("tq").error("**Error** Failed to store revert.json for account " + a.subId() + " -" +
                                           e.what());
            }
            throw;
        }
        removeRevertCheckpoint();
        finishAccount(run, a);
    }
}

}  // namespace tq::arm::flipdrive
