// The account loop: context, credentials, account folder and its lock, revert-record guard, the
// record's life cycle, every listed VNet, and the account's finish.
#include <algorithm>
#include <filesystem>

#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/Leftovers.h"
#include "tq/aws.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/TokenCredential.h"
#include "tq/core/AppExitStatus.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace fs = std::filesystem;

namespace {

const std::string kUndoImportScript = "terraform-undo-import-associations.sh";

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

// A revert that finds no record here while the account's S3 copy holds one would leave the
// switched estate as it is and read as done: it says so and fails instead.
void checkNoRecordInS3(const SwitchRun& run, const SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    try {
        const auto held = Aws::heldObject(run.accounts_data, a.target_location, recordObjectPaths());
        if (!held) return;
        logger.error("**Error** the S3 copy of account " + a.subId() + " holds a revert record (" + *held +
                     "): --s3download fetches it (switch_traffic --revert --s3download) -- account not reverted");
    } catch (const std::exception& e) {
        logger.error("**Error** cannot tell whether the S3 copy of account " + a.subId() +
                     " holds a revert record -" + e.what());
    }
}

// A forward run refused for the folder's record copies the folder with --s3backup all the
// same: a run stopped before its own upload left the record here alone. A copy that holds
// another record is left as it is.
void backUpRefusedRecord(const SwitchRun& run, const SwitchAccount& a) {
    if (run.args.s3backup) backUpFolder(run, a);
}

// Account folder, its lock and guard; false when the account is not handled.
bool passGuard(const SwitchRun& run, SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    const Value& data = run.accounts_data;
    a.target_location = Common::getTargetLocation(a.subscriptionInfo, data);
    Common::setupTargetFolder(data, run.input_file, a.target_location, !run.mode.dryRun);
    Terraform::backend().setSwitchTrafficTargetFolder();
    // Two runs on one folder would each change what the other reads back. A dry run creates
    // nothing (no folder, no lock file) and goes on as a real run would.
    try {
        a.folderLock = FolderLock::tryLock(a.target_location, !run.mode.dryRun);
    } catch (const std::exception& e) {
        logger.error("**Error** " + std::string(e.what()) + " -- account " + a.subId() + " skipped");
        return false;
    }
    if (!a.folderLock) {
        logger.error("**Error** account folder " + a.target_location + " is in use by another run -- account " +
                     a.subId() + " skipped");
        return false;
    }
    if (!run.mode.dryRun) tf::removeLeftoverTemporaries(a.target_location);
    // Another machine switched this account and kept its record there.
    if (!run.mode.revert && run.args.s3download && refusedForRecordInCopy(run, a)) return false;
    if (run.mode.revert && run.args.s3download && refusedForEarlyRecordInCopy(run, a)) return false;
    if (run.args.s3download) {
        std::vector<std::string> differing;
        try {
            differing = Aws::downloadAllFiles(data, a.target_location, run.mode.dryRun ? &a.copyTexts : nullptr);
        } catch (const Aws::RecordConflict& e) {
            logger.error("**Error** account " + a.subId() + ": " + e.what() + " -- nothing downloaded, account skipped");
            return false;
        }
        // A dry run downloads nothing: where the copy holds a record and the folder none, what
        // the dry run would show is not what the run does.
        const std::vector<std::string> recordFiles = recordObjectPaths();
        for (const std::string& rel : differing) {
            if (std::find(recordFiles.begin(), recordFiles.end(), rel) == recordFiles.end()) continue;
            logger.error("**Error** the S3 copy of account " + a.subId() + " holds a revert record (" + rel +
                         ") other than the account folder's: a dry run does not download it and cannot show what " +
                         "the run would do with it -- account not previewed (without --dry_run the run uses it)");
            return false;
        }
    }

    const std::optional<std::string> found = Terraform::records().revertInfoFound();
    const bool recorded = found.has_value();
    if (run.mode.revert && !recorded) {
        // A switched VNet without a record is a switch-over whose record is elsewhere or
        // lost: not "nothing to revert".
        if (!refusedAsSwitchedWithoutRecord(a)) {
            logger.warning("**Alert** revert.json NOT found for account " + a.subId() +
                           ", nothing to revert for this account.");
        }
        if (!run.args.s3download) checkNoRecordInS3(run, a);
        return false;
    }
    if (!run.mode.revert && recorded) {
        logger.warning("**Alert** " + *found + " found for account " + a.subId() +
                       ". Please revert first (switch_traffic --revert) before rerunning switch_traffic for this "
                       "account.");
        // Nothing of the account moved: a pipeline must not read this run as done.
        AppExitStatus::setFailure();
        backUpRefusedRecord(run, a);
        return false;
    }
    // No record here: one in the account's S3 copy means another folder switched the account.
    if (!run.mode.revert && !run.args.s3download && refusedForRecordInCopy(run, a)) return false;
    // A revert from a record the copy no longer holds would undo a part of the switch-over the
    // copy's record stands for (--s3download has compared the two already).
    if (run.mode.revert && !run.args.s3download && refusedForOtherRecordInCopy(run, a)) return false;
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

}  // namespace

std::vector<VnetPass> listVnets(SwitchAccount& a) {
    a.network_client = std::make_unique<azure::NetworkManagementClient>(a.cred->getCSC(), a.cred->getSubId());
    for (const auto& v : at(a.entry, "vnets")) a.vnetsInYaml[pyStr(at(v, "vnet_name"))] = v;
    std::vector<VnetPass> out;
    for (const auto& vnet : a.network_client->virtual_networks().list_all()) {
        VnetPass p;
        p.vnet = vnet;
        p.name = azure::name(vnet);
        a.listedVnets.insert(p.name);
        if (has(a.vnetsInYaml, p.name)) out.push_back(std::move(p));
    }
    return out;
}

namespace {

// A forward run marks every VNet file it switches: one it could not mark would end the run
// after the VNet's locks, propagation and gateway were already changed.
bool vnetFilesMarkable(const SwitchAccount& a, const std::vector<VnetPass>& passes) {
    bool markable = true;
    for (const auto& p : passes) {
        const std::string problem = Terraform::backend().vnetFileMarkProblem(p.name);
        if (problem.empty()) continue;
        log::getLogger("tq").error("**Error** " + problem + " -- account " + a.subId() + " not switched");
        markable = false;
    }
    return markable;
}

// The association imports out of the Terraform state again. A script that fails leaves them
// there, and the next apply would take the restored subnets off their tables: the revert is
// then incomplete, and its closing lines say what to run.
void runUndoImport(SwitchAccount& a) {
    int status = 0;
    try {
        status = Terraform::backend().runUndoImportAssociationScript();
    } catch (const std::exception& e) {
        log::getLogger("tq").error("  **Error** " + std::string(e.what()));
        status = -1;
    }
    if (status == 0) return;
    a.undoImportFailed = true;
    ++a.restoreFailures;
}

// The record (read back and checked whole in a revert run, before anything is changed or
// deleted) and the association files; false when the record cannot be used.
bool prepareRecordAndFolder(const SwitchRun& run, SwitchAccount& a) {
    a.revertInfo = std::make_shared<res::RevertRecord>(res::RevertRecord::fresh());
    if (run.mode.revert) {
        res::RevertRecord record;
        std::string problem;
        try {
            record = res::RevertRecord::parse(Terraform::records().readRevertInfo());
        } catch (const std::exception& e) {
            problem = e.what();
        }
        if (!problem.empty()) {
            log::getLogger("tq").error("**Error** revert.json of account " + a.subId() + " cannot be used: " + problem +
                                       " -- nothing reverted or deleted");
            return false;
        }
        canonicalizeVnetKeys(record, a.subId());
        *a.revertInfo = std::move(record);
        if (pyTruthy(at(a.accYaml, "manage_terraform_import"))) runUndoImport(a);
    }
    Terraform::backend().deleteSubnetAssociationTf();
    if (!run.mode.revert) Terraform::backend().deleteUndoSubnetAssociationTf();
    res::Globals::setRevertInfo(a.revertInfo);
    return true;
}

void runVnets(const SwitchRun& run, SwitchAccount& a, std::vector<VnetPass>& passes) {
    for (auto& p : passes) {
        if (prepareVnet(run, a, p)) {
            reattachVnet(run, a, p);
            finishVnet(run, a, p);
        }
        // The VNet's appends to the account folder, in one write per file.
        Terraform::backend().flushAccountFiles();
        // A forward run keeps on disk what every VNet handled so far changed.
        persistRevertRecord(run, a);
    }
}

// Revert run: every VNet the record holds anything for and whose stages did not run, with the
// reason; the record stays until each of them is back.
std::string vnetsNotReverted(const SwitchAccount& a) {
    std::string out;
    for (const std::string& name : a.revertInfo->vnetNames()) {
        if (a.revertedVnets.count(name)) continue;
        std::string why = "not in the YAML";
        if (const auto refused = a.refusedVnets.find(name); refused != a.refusedVnets.end()) {
            why = refused->second;
        } else if (!a.listedVnets.count(name)) {
            why = "not listed by Azure";
        }
        out += (out.empty() ? "" : ", ") + name + " (" + why + ")";
    }
    return out;
}

// The account folder's S3 copy after a run that ended in an error: it holds the record the
// folder holds, so that a run elsewhere refuses the account as this folder does.
void backUpAfterFailure(const SwitchRun& run, const SwitchAccount& a) {
    if (run.args.s3backup) backUpFolder(run, a);
}

void finishAccount(const SwitchRun& run, SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    Terraform::backend().flushAccountFiles();
    if (!run.mode.revert) {
        try {
            persistRevertRecord(run, a, RecordStore::Write::Whole);
        } catch (const std::exception& e) {
            // Its journal still holds what revert.json lacks; the copy holds the record whole.
            logger.error("**Error** Failed to store revert.json for account " + a.subId() + " -" + e.what());
            backUpAfterFailure(run, a);
            throw;
        }
        if (a.revertInfo->holdsNoEntry() && !Terraform::records().isRevertInfoExist())
            logger.info("  nothing of account " + a.subId() + " was changed: no revert record kept");
        // The associations' moved blocks and waiting import lines, before the script runs.
        Terraform::backend().finishAccountFolder();
        if (pyTruthy(at(a.accYaml, "manage_terraform_import"))) Terraform::backend().runImportAssociationScript();
        if (run.args.s3backup) backUpFolder(run, a);
        return;
    }
    // A dry run counts the restores the real run would fail: each restore that needs what an
    // earlier one re-creates takes "not there" as done in a dry run.
    const bool restored = a.restoreFailures == 0;
    const std::string notReverted = vnetsNotReverted(a);
    const bool complete = restored && notReverted.empty();
    // Whether the copy holds this folder's record, asked while the folder still holds it.
    const CopyCheck copy = checkCopyRecord(run, a);
    if (complete) {
        Terraform::records().removeRevertRecord();
    }
    // The record is the only copy of what is still switched and of what the failed restores
    // need: a second revert uses it.
    if (!notReverted.empty()) {
        logger.error("**Error** revert incomplete for account " + a.subId() + ": recorded VNets not reverted: " +
                     notReverted + " -- revert.json kept");
    }
    if (!restored) logger.error("**Error** revert incomplete for account " + a.subId() + ": revert.json kept");
    followRevertInCopy(run, a, complete, copy);
    // Terraform still holds the association resources, and the next apply would delete them:
    // that would take the restored subnets off their tables again.
    const fs::path undoScript = fs::path(a.target_location) / kUndoImportScript;
    if (a.undoImportFailed) {
        logger.error("**Error** " + kUndoImportScript + " failed: before the next terraform apply in " + a.target_location +
                     ", run it there until it ends with status 0");
    } else if (!pyTruthy(at(a.accYaml, "manage_terraform_import")) && fs::exists(undoScript)) {
        logger.warning("**Alert** before the next terraform apply in " + a.target_location + ", run " +
                       kUndoImportScript + " there: the subnet associations the switch-over imported are still in " +
                       "the Terraform state");
    }
}

}  // namespace

void processAccounts(SwitchRun& run) {
    run.spoke_gw_adv_cidr = nullptr;
    // What recordBeforeFirstChange fills: the record a forward run puts into the copy first.
    Aws::recordStartSections = {res::sectionKey(res::RevertSection::Advertisements),
                                res::sectionKey(res::RevertSection::Propagation),
                                res::sectionKey(res::RevertSection::GatewayNames)};
    const Value& accounts = at(run.accounts_data, "account_info");
    for (const auto& entry : accounts) (void)at(entry, "subscription_id");

    for (const auto& entry : accounts) {
        SwitchAccount a;
        a.entry = entry;
        if (!buildAccount(run, a)) continue;
        if (!passGuard(run, a)) continue;
        fetchAdvertisedCidrs(run);
        std::vector<VnetPass> passes = listVnets(a);
        reportVnetsAzureDoesNotList(run, a);
        if (!run.mode.revert && !vnetFilesMarkable(a, passes)) continue;
        if (!run.mode.revert && refusedAsSwitchedElsewhere(a, passes)) continue;
        if (!prepareRecordAndFolder(run, a)) continue;

        installRevertCheckpoint(run, a);
        try {
            runVnets(run, a, passes);
        } catch (const RecordNotCopied& e) {
            // Before the account's first change, and before its record was stored: the account
            // ends here as if refused, and the run goes on.
            removeRevertCheckpoint();
            Terraform::backend().flushAccountFiles();
            log::getLogger("tq").error("**Error** " + std::string(e.what()) + " -- account " + a.subId() + " not switched");
            continue;
        } catch (...) {
            // The run ends here; the stored record makes the next forward run refuse the
            // account until a revert has undone what its VNets changed. What the VNet gathered
            // for the account folder is written first, its record checkpoints still in place.
            try {
                Terraform::backend().flushAccountFiles();
            } catch (const std::exception& e) {
                log::getLogger("tq").error("**Error** Failed to write the account folder's files of account " + a.subId() +
                                           " -" + e.what());
            }
            removeRevertCheckpoint();
            try {
                persistRevertRecord(run, a, RecordStore::Write::Whole);
            } catch (const std::exception& e) {
                log::getLogger("tq").error("**Error** Failed to store revert.json for account " + a.subId() + " -" +
                                           e.what());
            }
            backUpAfterFailure(run, a);
            throw;
        }
        removeRevertCheckpoint();
        finishAccount(run, a);
    }
}

}  // namespace tq::arm::flipdrive
