// The account's revert record: its fresh form, when it is persisted, and what tells that it
// holds anything for a VNet.
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform.h"

namespace tq::arm::flipdrive {

Value freshRevertRecord() {
    Value record = Value::object();
    for (const char* section : {"vnetid-tf-size", "gw_adv_cidr", "peering_prop", "peerings", "vhc_list",
                                "subnet_rtb", "rtb_propagation"}) {
        record[section] = Value::object();
    }
    return record;
}

void persistRevertRecord(const SwitchRun& run, const SwitchAccount& a) {
    if (run.mode.revert || run.mode.dryRun || !a.revertInfo) return;
    Terraform::storeRevertInfo(*a.revertInfo);
}

void installRevertCheckpoint(const SwitchRun& run, const SwitchAccount& a) {
    if (run.mode.revert || run.mode.dryRun) {
        removeRevertCheckpoint();
        return;
    }
    std::shared_ptr<Value> record = a.revertInfo;
    const std::string subscriptionId = a.subId();
    res::Globals::setRevertCheckpoint(
        [record, subscriptionId](const std::string& section, const std::string& subVnetKey, const Value& entries) {
            // An operation may spell the subscription id as Azure does; the VNet's stages look
            // the entry up under the account's spelling.
            (*record)[section][canonicalVnetKey(subVnetKey, subscriptionId)] = entries;
            Terraform::storeRevertInfo(*record);
        });
}

void removeRevertCheckpoint() { res::Globals::setRevertCheckpoint(nullptr); }

bool recordHoldsVnet(const Value& revertInfo, const std::string& vnetFileName, const std::string& sub_vnet_key) {
    if (has(get(revertInfo, "vnetid-tf-size", Value::object()), vnetFileName)) return true;
    for (const char* section : {"peering_prop", "peerings", "vhc_list", "rtb_propagation"}) {
        if (has(get(revertInfo, section, Value::object()), sub_vnet_key)) return true;
    }
    return false;
}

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
