// A revert that finds no record for the account. Its record may lie with the folder that
// switched the account, or in the account's S3 copy, or be lost: a switched estate is then not
// "nothing to revert". The forward run's read-only checks tell, VNet by VNet; a VNet they cannot
// tell unswitched counts as switched.
#include <algorithm>

#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

namespace {

const std::string kWhereTheRecordIs = "revert from the folder that switched it, or use --s3download";

std::string notRevertedTail(const SwitchAccount& a) { return " -- account " + a.subId() + " not reverted"; }

// The folder's VNet files marked switched (as a dry run's download would leave them), in one
// error line; their names.
std::vector<std::string> reportMarkedFiles(const SwitchAccount& a) {
    const std::vector<std::string> marked = switchedVnetFilesAfterDownload(a);
    if (marked.empty()) return marked;
    std::string names;
    for (const std::string& name : marked) names += (names.empty() ? "" : ", ") + name;
    log::getLogger("tq").error("**Error** revert.json NOT found for account " + a.subId() + ", but " + a.target_location +
                               " holds VNet files marked switched over (switch_traffic = true): " + names +
                               " -- their revert record is elsewhere or lost: revert from the folder that switched "
                               "them, or use --s3download" + notRevertedTail(a));
    return marked;
}

// Why the VNet counts as switched, or "" when the checks find it unswitched.
std::string switchedEvidence(const SwitchAccount& a, const VnetPass& p) {
    const VnetFileMark file = readVnetFileMark(a, p.name);
    switch (file.state) {
        case VnetFileMark::State::Marked:
            return p.name + ": " + file.path + " is marked switched over (switch_traffic = true)";
        case VnetFileMark::State::Unreadable:
            return p.name + ": " + file.path + " cannot be read (" + file.why + "), so it cannot be told unswitched";
        case VnetFileMark::State::NotHcl:
            return p.name + ": " + file.path + " cannot be read as HCL (" + file.why +
                   "), so it cannot be told unswitched";
        case VnetFileMark::State::Absent:
        case VnetFileMark::State::Unmarked:
            break;
    }
    try {
        if (subnetsOnNewTables(a, p)) return p.name + " already switched over";
    } catch (const std::exception& e) {
        return "cannot tell whether " + p.name + " is switched over (" + std::string(e.what()) + ")";
    }
    return "";
}

}  // namespace

bool refusedAsSwitchedWithoutRecord(SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    const std::vector<std::string> marked = reportMarkedFiles(a);
    bool refused = !marked.empty();
    std::vector<VnetPass> passes;
    try {
        passes = listVnets(a);
    } catch (const std::exception& e) {
        logger.error("**Error** revert.json NOT found for account " + a.subId() +
                     ", and its VNets cannot be listed to tell whether they are switched over -" + e.what() +
                     notRevertedTail(a));
        return true;
    }
    for (const VnetPass& p : passes) {
        if (std::find(marked.begin(), marked.end(), tf::FileWriter::vnetFileName(p.name)) != marked.end()) continue;
        const std::string evidence = switchedEvidence(a, p);
        if (evidence.empty()) continue;
        logger.error("**Error** " + evidence + ", but its revert record is not here: " + kWhereTheRecordIs +
                     notRevertedTail(a));
        refused = true;
    }
    return refused;
}

}  // namespace tq::arm::flipdrive
