#pragma once
// The run's record files in the account folder: the discovery-info record a discovery run
// leaves for the switch-over, the switch-over's revert record, and what that record keeps of
// each VNet file. Whole records go through here as JSON; their meaning is the callers'.
#include <memory>
#include <optional>
#include <string>

#include "tq/arm/res/RevertRecord.h"
#include "tq/core/Value.h"

namespace tq::arm {

class RecordStore {
public:
    virtual ~RecordStore() = default;

    // The discovery-info record, parsed once and shared until it is stored again or another
    // folder is selected.
    // Puts in place what the writer holds for the account folder, the record last and only with
    // all of it: a record that cannot be written keeps every one of them back.
    virtual void storeDiscoveryInfo(const Value& discoveryInfo) = 0;
    // The same, held until the account's files are put in place (finishAccountFolder).
    virtual void holdDiscoveryInfo(const Value& discoveryInfo) { storeDiscoveryInfo(discoveryInfo); }
    virtual std::shared_ptr<const Value> readDiscoveryInfo() = 0;
    // Drops the parsed copy: the next readDiscoveryInfo reads the folder's file again. The file
    // stays until storeDiscoveryInfo replaces it, so that a run that stops part-way leaves the
    // entries of the VNets whose files it did not write.
    virtual void dropParsedDiscoveryInfo() = 0;

    // The revert record.
    virtual bool isRevertInfoExist() = 0;
    // What lies there of it, in an operator's words (tq/record_files.h); nullopt: nothing.
    virtual std::optional<std::string> revertInfoFound() {
        return isRevertInfoExist() ? std::optional<std::string>("revert.json") : std::nullopt;
    }
    virtual Value readRevertInfo() = 0;
    virtual void storeRevertInfo(const Value& revertInfo) = 0;
    // The same for the typed record. A checkpoint writes down only what changed since its last
    // store, as lines added to the record's journal beside it, and the whole record once the
    // journal has grown twice as large as it; a whole store writes revert.json complete and drops the
    // journal. readRevertInfo gives the record with its journal applied.
    enum class Write { Checkpoint, Whole };
    virtual void storeRevertRecord(const res::RevertRecord& revertInfo, Write how) = 0;
    // Removes the record's files from the account folder, the journal before revert.json (in a
    // dry run, neither), and forgets what was last stored: the next store writes the record whole.
    virtual void removeRevertRecord() = 0;

    // A VNet file's size (and digest) right after it was marked, put into the revert record,
    // and the file cut back to it. False (after an error line) when the file was not given
    // back as it was.
    virtual void storeFileSize(const std::string& fileName, res::RevertRecord& revertInfo) = 0;
    virtual bool revertFile(const std::string& fileName, const res::RevertRecord& revertInfo) = 0;
};

}  // namespace tq::arm
