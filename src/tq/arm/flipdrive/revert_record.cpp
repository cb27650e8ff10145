// The account's revert record: when it is persisted.
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform.h"

namespace tq::arm::flipdrive {

void persistRevertRecord(const SwitchRun& run, const SwitchAccount& a, RecordStore::Write how) {
    if (run.mode.revert || !a.revertInfo) return;
    // Until a VNet records something, nothing of the account has changed: a record holding
    // nothing would only refuse the next forward run. One already in place is stored over as
    // ever, so no record is left behind.
    const bool stored = a.recordStored || (!run.mode.dryRun && Terraform::records().isRevertInfoExist());
    if (a.revertInfo->holdsNoEntry() && !stored) return;
    // The record's first store comes before the account's first change: in the copy first, so
    // that the copy never lacks a record the folder holds. A dry run asks what that would meet.
    if (!stored && run.args.s3backup) putFirstRecordIntoCopy(run, a);
    a.recordStored = true;
    if (run.mode.dryRun) return;
    Terraform::records().storeRevertRecord(*a.revertInfo, how);
}

void installRevertCheckpoint(const SwitchRun& run, const SwitchAccount& a) {
    if (run.mode.revert || run.mode.dryRun) {
        removeRevertCheckpoint();
        return;
    }
    std::shared_ptr<res::RevertRecord> record = a.revertInfo;
    const std::string subscriptionId = a.subId();
    res::Globals::setRevertCheckpoint(
        [record, subscriptionId](res::RevertSection section, const std::string& subVnetKey, const Value& entries) {
            // An operation may spell the subscription id as Azure does; the VNet's stages look
            // the entry up under the account's spelling.
            record->put(section, canonicalVnetKey(subVnetKey, subscriptionId), entries);
            Terraform::records().storeRevertRecord(*record, RecordStore::Write::Checkpoint);
        });
}

void removeRevertCheckpoint() { res::Globals::setRevertCheckpoint(nullptr); }

bool isDeletePeeringNo(const Value& delete_peering) { return deletePeeringMode(delete_peering) == "no"; }

std::string joinCidrs(const Value& cidrs) {
    std::string out;
    size_t index = 0;
    for (const auto& cidr : cidrs) {
        if (!cidr.is_string()) {
            throw TypeError("sequence item " + std::to_string(index) + ": expected str instance, " + pyStr(cidr) +
                            " found");
        }
        if (index++ > 0) out += ",";
        out += cidr.get<std::string>();
    }
    return out;
}

}  // namespace tq::arm::flipdrive
