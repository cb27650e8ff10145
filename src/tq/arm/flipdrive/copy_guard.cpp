// The account folder's S3 copy at the account's end. The copy is where another folder learns
// that the account is switched: an upload or a deletion replaces or removes only the folder's
// own record there, never another folder's.
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/aws.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

const std::string kImportAssociationsScript = "terraform-import-associations.sh";

// The VNet files the revert gave back unmarked: the copy must not keep them marked once its
// record is gone, or every later run from the copy would take the account for switched.
std::vector<std::string> unmarkedVnetFiles(const SwitchAccount& a) {
    std::vector<std::string> out;
    for (const std::string& vnet : a.revertedVnets) {
        const std::string name = tf::FileWriter::vnetFileName(vnet);
        if (std::filesystem::is_regular_file(std::filesystem::symlink_status(std::filesystem::path(a.target_location) / name)))
            out.push_back(name);
    }
    return out;
}

}  // namespace

CopyCheck checkCopyRecord(const SwitchRun& run, const SwitchAccount& a) {
    CopyCheck check;
    try {
        check.otherRecord = Aws::otherRecordInCopy(run.accounts_data, a.target_location);
    } catch (const std::exception& e) {
        check.failure = e.what();
    }
    return check;
}

void backUpFolder(const SwitchRun& run, const SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    try {
        if (const auto other = Aws::otherRecordInCopy(run.accounts_data, a.target_location)) {
            logger.error("**Error** account " + a.subId() + ": " + *other + " -- S3 copy not overwritten");
            return;
        }
        Aws::uploadAllFiles("switch", run.accounts_data, a.target_location);
    } catch (const std::exception& e) {
        logger.error("**Error** S3 backup of account " + a.subId() + " failed -" + e.what());
    }
}

void followRevertInCopy(const SwitchRun& run, const SwitchAccount& a, bool complete, const CopyCheck& check) {
    log::Logger& logger = log::getLogger("tq");
    const Value& data = run.accounts_data;
    if (check.otherRecord) {
        logger.error("**Error** account " + a.subId() + ": " + *check.otherRecord + " -- S3 copy not changed");
        return;
    }
    const std::string stillSwitched =
        "**Error** revert incomplete for account " + a.subId() + ": its S3 copy still holds the switched folder and revert.json -";
    if (check.failure) {
        logger.error(stillSwitched + *check.failure);
        return;
    }
    // The copy's record goes only after the folder's did; a failure here is this account's alone.
    try {
        if (run.args.s3backup) {
            Aws::uploadAllFiles("switch", data, a.target_location);
            Aws::deleteStaleObjects(data, a.target_location);
            return;
        }
        Aws::deleteBucketObj(data, a.target_location, kImportAssociationsScript);
        if (!complete) return;
        // The unmarked VNet files before the record's objects: a copy stopped in between still
        // holds the record, never marked files without it.
        Aws::uploadFiles("switch", data, a.target_location, unmarkedVnetFiles(a));
        // The record's objects together, the journal's before the one a reader looks for.
        const std::vector<std::string> record = recordObjectPaths();
        for (auto it = record.rbegin(); it != record.rend(); ++it) Aws::deleteBucketObj(data, a.target_location, *it);
    } catch (const std::exception& e) {
        logger.error(stillSwitched + e.what());
    }
}

}  // namespace tq::arm::flipdrive
