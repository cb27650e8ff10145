#pragma once
// Run-wide values of a switch-over run: revert and dry-run switches (views of the run mode), the controller login and
// API endpoint, the current VNet context, the account's revert record, and temporary paths.
// The revert record and the VNet context are shared objects: the program keeps filling the
// same record after publishing it here.
#include <functional>
#include <memory>
#include <string>

#include "tq/BackupFiles.h"
#include "tq/arm/res/RevertRecord.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm::res {

class Globals {
public:
    // Views of the run mode the program decided.
    static bool getRevert() { return RunMode::current().revert; }
    static bool getDryRun() { return RunMode::current().dryRun; }

    // Read-only view of the run's controller session (login identifier and API endpoint URL),
    // for the operations whose signatures carry neither; the program sets it once after login.
    struct ControllerSession {
        std::string CID;
        std::string api_ep_url;
    };
    static const ControllerSession& controller() { return controller_; }
    static void setController(ControllerSession session) { controller_ = std::move(session); }

    // The current VNet context (set once per VNet).
    static inline std::shared_ptr<Value> yaml;

    static void setRevertInfo(std::shared_ptr<RevertRecord> revertInfo) { revertInfo_ = std::move(revertInfo); }
    static std::shared_ptr<RevertRecord> getRevertInfo() { return revertInfo_; }

    // Persists what undoing a destructive write needs before that write is made, so a run
    // killed right after the write still leaves a revert record that can undo it. Operations
    // call revertCheckpoint(section, sub_vnet_key, entries so far) right before each delete or
    // flag change; the program installs the hook (which puts the entries into the record's
    // section and stores the record, never in a dry run). Without a hook the call does nothing.
    using RevertCheckpoint =
        std::function<void(RevertSection section, const std::string& subVnetKey, const Value& entries)>;
    static void setRevertCheckpoint(RevertCheckpoint hook) { checkpoint_ = std::move(hook); }
    static void revertCheckpoint(RevertSection section, const std::string& subVnetKey, const Value& entries) {
        if (checkpoint_) checkpoint_(section, subVnetKey, entries);
    }

    // The account's record folder (see backup::kRecordFolder).
    static inline const std::string RECORD_FOLDER = backup::kRecordFolder;
    // Makes <accountFolder>/RECORD_FOLDER the record folder (Common::setupTargetFolder calls it).
    static void setAccountFolder(const std::string& accountFolder) { setTmpPath(accountFolder, RECORD_FOLDER); }

    // getTmpPath() is the local record folder (root + "/" + relative); getRelativeTmpPath() its
    // path below the root, i.e. below the account folder. The S3 copy of a record is the account
    // folder's object key followed by that relative path and the file name, whichever side
    // (upload or delete) forms it.
    static void setTmpPath(std::string root, std::string relative);
    static std::string getTmpPath();
    static std::string getRelativeTmpPath() { return relativeTmp_; }

    // Test support: back to the state of a fresh process.
    static void resetForTests();

private:
    static std::string defaultTmpRoot();
    static inline ControllerSession controller_;
    static inline std::shared_ptr<RevertRecord> revertInfo_;
    static inline RevertCheckpoint checkpoint_;
    static inline std::string tmpRoot_;
    static inline std::string relativeTmp_ = "tq";
};

}  // namespace tq::arm::res
