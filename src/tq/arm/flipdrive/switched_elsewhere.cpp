// An account switched over from another folder (a copy of the same discovery output, on
// another machine, say). Its revert record lies with that folder or in the account's S3 copy; a
// forward run from here would switch the switched estate again, keep that as the state to go
// back to, and replace the other folder's record. Both checks only read.
#include <set>

#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/subnet_moves.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/aws.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"
#include "tq/record_files.h"

namespace tq::arm::flipdrive {

std::vector<std::string> recordObjectPaths() {
    std::vector<std::string> out = record_files::relativePaths(res::Globals::getRelativeTmpPath());
    out.push_back(earlyMarkObjectPath());
    return out;
}

std::string earlyMarkObjectPath() {
    return (std::filesystem::path(res::Globals::getRelativeTmpPath()) / record_files::EARLY_MARK_FILE).generic_string();
}

bool refusedForRecordInCopy(const SwitchRun& run, const SwitchAccount& a) {
    log::Logger& logger = log::getLogger("tq");
    try {
        const auto held = Aws::heldObject(run.accounts_data, a.target_location, recordObjectPaths());
        if (!held) return false;
        logger.error("**Error** the S3 copy of account " + a.subId() + " holds a revert record (" + *held +
                     "). Please revert first (switch_traffic --revert --s3download); a wave of its own folder "
                     "needs its own aws prefix -- account skipped");
    } catch (const std::exception& e) {
        logger.error("**Error** cannot tell whether the S3 copy of account " + a.subId() + " holds a revert record -" +
                     e.what() + " -- account skipped");
    }
    return true;
}

namespace {

// The VNet file as this run reads it says switched, or is not there or cannot be read: either
// way the VNet's own check refuses it with its own words.
bool vnetFileRefusesItself(const SwitchAccount& a, const VnetPass& p) {
    const VnetFileMark::State state = readVnetFileMark(a, p.name).state;
    return state == VnetFileMark::State::Marked || state == VnetFileMark::State::Absent ||
           state == VnetFileMark::State::Unreadable;
}

}  // namespace

// The tables made for the VNet are in its resource group: a main table or a copy tagged with
// the VNet. Before the switch-over the apply moves no subnet onto them.
bool subnetsOnNewTables(const SwitchAccount& a, const VnetPass& p) {
    const std::string vnetId = azure::id(p.vnet);
    const std::string providers = "/providers/";
    const std::string tablesPrefix =
        toLower(vnetId.substr(0, vnetId.find(providers))) + "/providers/microsoft.network/routetables/";
    const std::string vnetRg = toLower(idPart(vnetId, Scoutkit::RG_I));
    const Value prefix = Common::getMainTablePrefix(p.name);
    const std::string base = prefix.is_null() ? p.name : pyStr(prefix);
    std::set<std::string> newTables = {tablesPrefix + toLower(base + "-main-1"), tablesPrefix + toLower(base + "-main-2")};
    for (const auto& [original, copies] : SwitchTraffic::taggedCopies(*a.network_client, p.vnet)) {
        for (const std::string& entry : copies) {
            // "<name>:<resource group>": a copy tagged with a namesake VNet lies elsewhere.
            const size_t colon = entry.rfind(':');
            if (colon != std::string::npos && toLower(entry.substr(colon + 1)) == vnetRg)
                newTables.insert(tablesPrefix + toLower(entry.substr(0, colon)));
        }
    }
    size_t onNew = 0;
    for (const Value& subnet : azure::subnets(p.vnet)) {
        const std::string name = azure::name(subnet);
        if (isReservedSubnetName(name) || isSpokeGatewaySubnetName(name)) continue;
        const std::string tableId = azure::routeTableId(subnet);
        if (tableId.empty()) continue;
        if (!newTables.count(toLower(tableId))) return false;
        ++onNew;
    }
    return onNew > 0;
}

bool refusedAsSwitchedElsewhere(const SwitchAccount& a, const std::vector<VnetPass>& passes) {
    bool refused = false;
    for (const VnetPass& p : passes) {
        if (vnetFileRefusesItself(a, p) || !subnetsOnNewTables(a, p)) continue;
        log::getLogger("tq").error("**Error** " + p.name +
                                   " already switched over, but its revert record is not here: revert from the folder "
                                   "that switched it, or use --s3download -- account " +
                                   a.subId() + " not switched");
        refused = true;
    }
    return refused;
}

}  // namespace tq::arm::flipdrive
