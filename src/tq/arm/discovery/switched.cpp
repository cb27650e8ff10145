// VNets that a switch-over moved and no revert has put back yet. Read from Azure now, such a
// VNet would be written as if the new route tables were the customer's own (the controller's
// routes copied as static routes), and its files would no longer undo the switch-over: its
// files stay as they are until it is reverted.
#include "tq/arm/discovery/Switched.h"

#include "tq/arm/res/RevertRecord.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm::discovery {

bool readSwitchedVnets(Account& a, const std::string& what) {
    if (!Terraform::records().isRevertInfoExist()) return true;
    try {
        // The revert's own reading: the journal beside the record counts, and a record the
        // revert could not use cannot tell which VNets are switched either.
        const res::RevertRecord record = res::RevertRecord::parse(Terraform::records().readRevertInfo());
        for (const auto& name : record.vnetNames()) a.switchedVnets.insert(toLower(name));
    } catch (const std::exception& e) {
        log::getLogger("tq").error("**Error** " + what + ": its revert record cannot be read (" + e.what() +
                                   "), so which of its VNets are switched over cannot be told -- skipped, its folder unchanged");
        return false;
    }
    // discovery.json is written anew at the account's end: a switched VNet keeps its entries.
    if (!a.switchedVnets.empty()) readEarlierEntries(a);
    return true;
}

void readEarlierEntries(Account& a) {
    if (a.earlierEntriesRead) return;
    a.earlierEntriesRead = true;
    // Split by VNet once, each VNet then looked up.
    Value earlier;
    try {
        earlier = get(*Terraform::records().readDiscoveryInfo(), "rtbSubnetGwGroupInfos");
    } catch (const std::exception&) {
        return;  // none, or not readable: nothing to keep
    }
    if (!earlier.is_object()) return;
    for (auto& [id, entries] : earlier.items()) a.earlierEntries[toLower(id)].emplace_back(id, std::move(entries));
}

bool skipSwitchedVnet(Account& a, const Value& vnet) {
    const std::string name = azure::name(vnet);
    if (a.switchedVnets.count(toLower(name)) == 0) return false;
    log::getLogger("tq").error("**Error** vnet " + name + " in resource group " + idPart(azure::id(vnet), Scoutkit::RG_I) +
                               " is switched over: revert it first (tq-switch-traffic --revert) -- skipped, its files unchanged");
    keepSwitchedVnet(a, vnet);
    return true;
}

void keepSwitchedVnet(Account& a, const Value& vnet) {
    if (a.switchedVnets.count(toLower(azure::name(vnet))) == 0) return;
    keepEarlierVnet(a, vnet);
}

void keepEarlierVnet(Account& a, const Value& vnet) {
    const std::string id = toLower(azure::id(vnet));
    if (!a.keptVnets.insert(id).second) return;
    Terraform::backend().keepSubnetImports(vnet);
    // Entries made for it in this run (before a file of it could not be put in place) go: the
    // earlier ones describe its files.
    Value& infos = at(a.discoveryInfo, "rtbSubnetGwGroupInfos");
    if (a.entriesMade.erase(azure::id(vnet)) != 0) infos.erase(azure::id(vnet));
    auto kept = a.earlierEntries.extract(id);
    if (kept.empty()) return;
    for (auto& [earlierId, entries] : kept.mapped()) infos[earlierId] = std::move(entries);
}

}  // namespace tq::arm::discovery
