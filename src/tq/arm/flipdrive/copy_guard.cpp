// The account folder's S3 copy. The copy is where another folder learns that the account is
// switched: a forward run with --s3backup puts its record there before its first change, a
// revert acts only on a record the copy holds as the folder's, and an upload or a deletion
// replaces or removes only the folder's own record there, never another folder's.
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/res/Globals.h"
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
        const Aws::CopyRecordState state =
            Aws::copyRecordState(run.accounts_data, a.target_location, res::Globals::getRelativeTmpPath());
        check.holdsFoldersRecord = state.kind == Aws::CopyRecordState::Kind::Folders;
        if (state.kind == Aws::CopyRecordState::Kind::Other) check.otherRecord = state.why;
    } catch (const std::exception& e) {
        check.failure = e.what();
    }
    return check;
}

bool refusedForOtherRecordInCopy(const SwitchRun& run, const SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    const CopyCheck check = checkCopyRecord(run, a);
    if (check.failure) {
        logger.warning("**Alert** cannot compare the revert record of account " + a.subId() +
                       " with the one its S3 copy may hold -" + *check.failure +
                       " -- reverting from the account folder's record");
        return false;
    }
    if (!check.otherRecord) return false;
    // A run elsewhere reverted this record's switch-over from the copy and switched the account
    // again: undoing this record would undo a part of that one.
    logger.error("**Error** account " + a.subId() + ": " + *check.otherRecord +
                 ": the account's revert record is the S3 copy's, this folder's is not its current one; revert "
                 "with the copy's (switch_traffic --revert --s3download, from a folder that does not hold this "
                 "one) -- account not reverted, nothing changed");
    return true;
}

bool refusedForEarlyRecordInCopy(const SwitchRun& run, const SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    try {
        if (!Aws::holdsObject(run.accounts_data, a.target_location, earlyMarkObjectPath())) return false;
        // Reverting from it would undo only what was stored before the first change.
        logger.error("**Error** account " + a.subId() +
                     ": the S3 copy holds the revert record a forward run put there before its first change (" +
                     earlyMarkObjectPath() +
                     "); that run's whole record is in the folder that ran it: revert from there -- account not "
                     "reverted, nothing changed");
    } catch (const std::exception& e) {
        logger.error("**Error** cannot tell whether the S3 copy of account " + a.subId() +
                     " holds a whole revert record -" + e.what() + " -- account not reverted, nothing changed");
    }
    return true;
}

void putFirstRecordIntoCopy(const SwitchRun& run, const SwitchAccount& a) {
    const std::vector<std::string> recordFiles = recordObjectPaths();
    try {
        // The start check found no record there; one there now is another run's.
        if (const auto held = Aws::heldObject(run.accounts_data, a.target_location, recordFiles))
            throw RecordNotCopied("the S3 copy of account " + a.subId() + " holds a revert record (" + *held +
                                  ") put there since this run started, by a run of another folder");
        // The mark before the record: a copy stopped in between is never taken for a whole record.
        Aws::uploadRecordText("switch", run.accounts_data, a.target_location, earlyMarkObjectPath(),
                              "The revert record beside this object was put here by a forward run before its first "
                              "change; that run's whole record is in the folder that ran it.\n");
        Aws::uploadRecordText("switch", run.accounts_data, a.target_location, recordFiles.front(), a.revertInfo->toText());
    } catch (const RecordNotCopied&) {
        throw;
    } catch (const std::exception& e) {
        throw RecordNotCopied("the revert record of account " + a.subId() +
                              " cannot be put into its S3 copy before the first change -" + e.what());
    }
}

void backUpFolder(const SwitchRun& run, const SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    try {
        if (const auto other = Aws::otherRecordInCopy(run.accounts_data, a.target_location)) {
            logger.error("**Error** account " + a.subId() + ": " + *other + " -- S3 copy not overwritten");
            return;
        }
        Aws::uploadAllFiles("switch", run.accounts_data, a.target_location);
        // The copy's record is now the whole one.
        Aws::deleteBucketObj(run.accounts_data, a.target_location, earlyMarkObjectPath());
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
    if (check.failure) {
        const std::string line = "the S3 copy of account " + a.subId() +
                                 " cannot be read, so whether it holds this revert record is not known -" + *check.failure +
                                 " -- S3 copy not changed";
        // Asked for, the copy's following the folder is a part of the run; else S3 is no part of it.
        if (run.args.s3backup) logger.error("**Error** " + line);
        else logger.warning("**Alert** " + line + ": where it holds the record, remove it there (" +
                            recordObjectPaths().front() + ")");
        return;
    }
    const std::string stillSwitched =
        "**Error** revert incomplete for account " + a.subId() + ": its S3 copy still holds the switched folder and revert.json -";
    // The copy's record goes only after the folder's did; a failure here is this account's alone.
    try {
        if (run.args.s3backup) {
            Aws::uploadAllFiles("switch", data, a.target_location);
            Aws::deleteStaleObjects(data, a.target_location);
            return;
        }
        // A copy that never held this record (none at all, or no bucket) says nothing switched.
        if (!check.holdsFoldersRecord) return;
        Aws::deleteBucketObj(data, a.target_location, kImportAssociationsScript);
        if (!complete) return;
        // The unmarked VNet files before the record's objects: a copy stopped in between still
        // holds the record, never marked files without it.
        Aws::uploadFiles("switch", data, a.target_location, unmarkedVnetFiles(a));
        // The record's objects together, the journal's before the one a reader looks for.
        const std::vector<std::string> record = recordObjectPaths();
        for (auto it = record.rbegin(); it != record.rend(); ++it) Aws::deleteBucketObj(data, a.target_location, *it);
    } catch (const std::exception& e) {
        if (check.holdsFoldersRecord) logger.error(stillSwitched + e.what());
        else logger.error("**Error** S3 backup of account " + a.subId() + " failed -" + e.what());
    }
}

}  // namespace tq::arm::flipdrive
