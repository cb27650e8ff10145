// Moving a VNet's subnets onto the staged route tables (forward) and back (revert).
#include <algorithm>
#include <map>
#include <optional>

#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/reassociation_records.h"
#include "tq/arm/flipkit/subnet_moves.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

bool listHolds(const Value& list, const std::string& name) {
    if (!list.is_array()) return false;
    return std::any_of(list.begin(), list.end(), [&](const Value& v) { return v.is_string() && v.get<std::string>() == name; });
}

// The name of the subnet's route table (last part of its id), or "" when it has none.
std::string subnetTableName(const Value& subnet) {
    const std::string id = azure::routeTableId(subnet);
    return id.substr(id.rfind('/') + 1);
}

// Forward run: every subnet the re-association moved is on its new table once the writes are
// done; one moved elsewhere meanwhile is still on a table the old paths serve.
bool verifyMoves(const SwitchTraffic::NetworkManagementClient& client, const std::string& vnetRg,
                 const std::string& vnetName, const std::map<std::string, std::string>& wanted, log::Logger& logger) {
    bool complete = true;
    std::map<std::string, std::string> now;
    for (const Value& subnet : client.subnets().list(vnetRg, vnetName)) now[pyStr(at(subnet, "name"))] = azure::routeTableId(subnet);
    for (const auto& [name, tableId] : wanted) {
        const auto found = now.find(name);
        if (found != now.end() && sameIdAnyCase(found->second, tableId)) continue;
        const std::string where = found == now.end() ? "gone" : found->second.empty() ? "on no route table"
                                                                                       : "on " + found->second;
        logger.error("  **Error** subnet " + name + " is " + where + ", not on " + tableId +
                     " -- changed while its VNet was being switched");
        complete = false;
    }
    return complete;
}

// A default table that could not be read: only "not found" means the VNet has none. Any
// other failure leaves its existence unknown.
struct DefaultTableRead {
    Value table;            // null when not read
    std::string failure;    // set when the read failed for another reason than "not found"
};

DefaultTableRead readDefaultTable(const SwitchTraffic::NetworkManagementClient& client, const std::string& rg,
                                  const std::string& name, log::Logger& logger) {
    DefaultTableRead r;
    try {
        r.table = client.route_tables().get(rg, name);
    } catch (const std::exception& e) {
        logger.info("  **Alert** " + name + " not found");
        logger.debug("  **Alert** " + std::string(e.what()));
        const auto* azure = dynamic_cast<const AzureError*>(&e);
        if (!azure || !azure->notFound()) r.failure = e.what();
    }
    return r;
}

// The tables the forward run moved subnets from, as the revert record holds them: lower-cased
// subnet id -> table id, or null for none. Absent when the record is older than that section.
std::optional<std::map<std::string, Value>> recordedSubnetTables() {
    const std::shared_ptr<res::RevertRecord> record = res::Globals::getRevertInfo();
    if (!record || !record->holds(res::RevertSection::SubnetTables)) return std::nullopt;
    std::map<std::string, Value> out;
    for (const auto& [subnet, table] : record->subnetTables) out[toLower(subnet)] = table ? Value(*table) : Value();
    return out;
}

}  // namespace

bool SwitchTraffic::updateSubnetAssociation(const Value& yaml, bool revert, const NetworkManagementClient& network_client,
                                            const Value& vnet, const Value& rtb_target_rtb_map,
                                            const Value& orgPathbookInfo) {
    log::Logger& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Switch subnet to route-table association");

    const std::string vnetName = pyStr(at(vnet, "name"));
    const std::string vnetId = pyStr(at(vnet, "id"));
    const std::string vnetRg = idPart(vnetId, Scoutkit::RG_I);
    const std::vector<Value> subnets = network_client.subnets().list(vnetRg, vnetName);

    const Value defaultSuffix = at(yaml, "default_route_table");
    std::string defaultRtbName;
    DefaultTableRead defaultRtb;
    if (!defaultSuffix.is_null()) {
        defaultRtbName = vnetName + "-" + pyStr(defaultSuffix);
        defaultRtb = readDefaultTable(network_client, vnetRg, defaultRtbName, logger);
    }

    const Value& subscriptionInfo = at(yaml, "subscriptionInfo");
    const Value prefixValue = Common::getMainTablePrefix(vnetName);
    const std::string prefix = prefixValue.is_null() ? vnetName : pyStr(prefixValue);

    const auto recordedTables = revert ? recordedSubnetTables() : std::nullopt;
    // Forward run: the same decisions the check before the VNet's first change made.
    std::optional<SubnetMovePlanner> planner;
    if (!revert) planner.emplace(yaml, network_client, vnet, rtb_target_rtb_map, orgPathbookInfo);
    bool complete = true;
    long num = 0;
    // Forward run: subnet name -> id of the table it was written onto.
    std::map<std::string, std::string> moved;
    bool gathered = false;  // association lines handed to the Terraform writer
    for (const Value& listed : subnets) {
        const std::string name = pyStr(at(listed, "name"));
        if (isReservedSubnetName(name)) {
            logger.info("  found Azure " + name + " -- skipped ");
            continue;
        }
        const std::string rtbName = subnetTableName(listed);
        Value newRtbObj;  // null: the subnet goes to no table

        if (!revert) {
            const SubnetMove move = planner->plan(listed);
            SubnetAssociationTarget target;
            switch (move.kind) {
                case SubnetMove::Kind::Reserved:
                    continue;
                case SubnetMove::Kind::SpokeGwSubnet:
                    logger.info("  spoke gw subnet " + name + " -- skipped");
                    continue;
                case SubnetMove::Kind::Unassociated:
                    logger.info("  subnet " + name + " without route table association -- skipped");
                    continue;
                case SubnetMove::Kind::OnNewTable:
                    logger.info("  subnet " + name + " already on " + rtbName + " -- skipped");
                    continue;
                case SubnetMove::Kind::NoCopy:
                    // It stays on a table that only the old paths serve: its VNet keeps them.
                    logger.warning("  **Alert** " + name + " associated to " + rtbName + " not copied -- skipped");
                    complete = false;
                    continue;
                case SubnetMove::Kind::NoDiscoveryEntry:
                    logger.error("  fail to reassociate " + name + " - no " + vnetName + " info found in discovery.json");
                    complete = false;
                    continue;
                case SubnetMove::Kind::ToMainTable: {
                    const std::string newRtbName = prefix + "-main-" + std::to_string(num % 2 + 1);
                    target = SubnetAssociationTarget::mainTable(num % 2);
                    ++num;
                    try {
                        newRtbObj = network_client.route_tables().get(vnetRg, newRtbName);
                    } catch (const std::exception& e) {
                        logger.error("  **Error** " + std::string(e.what()));
                        if (gathered) Terraform::backend().flushAccountFiles();
                        return false;
                    }
                    logger.info("  associate " + name + " to " + newRtbName);
                    break;
                }
                case SubnetMove::Kind::ToCopy:
                    newRtbObj = network_client.route_tables().get(vnetRg, move.copy);
                    logger.info("  switch " + name + " from " + rtbName + " to " + move.copy);
                    target = SubnetAssociationTarget::copy(move.copy);
                    break;
            }
            if (!listHolds(at(yaml, "subnet_in_subnet_groups"), name)) {
                Terraform::backend().createSubnetAssociationTf(
                    subnetAssociationTfArgs(vnetName, listed, newRtbObj, target, at(subscriptionInfo, "alias")));
                gathered = true;
            }
        } else if (recordedTables) {
            // The forward run recorded every subnet it moved: exactly those go back, each to
            // the table it had (by id), or to none.
            const auto found = recordedTables->find(toLower(pyStr(at(listed, "id"))));
            if (found == recordedTables->end()) {
                if (!rtbName.empty()) logger.info("  " + name + " was not moved by the switch-over -- skipped");
                continue;
            }
            const std::string beforeId = found->second.is_string() ? found->second.get<std::string>() : "";
            const std::string beforeName = beforeId.empty() ? "None" : beforeId.substr(beforeId.rfind('/') + 1);
            if (sameIdAnyCase(azure::routeTableId(listed), beforeId)) {
                logger.info("  " + name + " is on " + beforeName + " already");
                continue;
            }
            const bool onStaged = startsWith(rtbName, prefix + "-main-") || has(rtb_target_rtb_map, rtbName);
            if (!onStaged) {
                logger.error("  **Error** " + name + " is on " + (rtbName.empty() ? "no route table" : rtbName) +
                             ", neither its table before the switch-over nor one the switch-over gave it -- skipped");
                complete = false;
                continue;
            }
            if (!beforeId.empty()) {
                try {
                    newRtbObj = network_client.route_tables().get(idPart(beforeId, Scoutkit::RG_I), beforeName);
                } catch (const std::exception& e) {
                    logger.error("  **Error** " + std::string(e.what()));
                    complete = false;
                    continue;
                }
            }
            logger.info("  switch " + name + " from " + (rtbName.empty() ? "None" : rtbName) + " to " + beforeName);
        } else {
            if (rtbName.empty()) {
                logger.warning("  **Alert** Subnet " + name + " without route table detected during revert traffic -- skipped");
                continue;
            }
            if (isSpokeGatewaySubnetName(name)) {
                logger.info("  spoke gw subnet " + name + " -- skipped");
                continue;
            }
            if (startsWith(rtbName, prefix + "-main-")) {
                if (!defaultRtb.table.is_null()) {
                    newRtbObj = defaultRtb.table;
                    logger.info("  re-associate " + name + " from " + rtbName + " to " + defaultRtbName);
                } else if (!defaultRtb.failure.empty()) {
                    // Whether the VNet has a default table is unknown: moving the subnet to no
                    // table could strip it of its routes.
                    logger.error("  **Error** " + defaultRtb.failure);
                    complete = false;
                    continue;
                } else {
                    logger.info("  re-associate " + name + " from " + rtbName + " to None");
                }
            } else if (!has(rtb_target_rtb_map, rtbName)) {
                logger.warning("  **Alert** " + name + " is using a route table " + rtbName + " that has not been copied -- skipped");
                continue;
            } else {
                const std::string newRtbName = pyStr(at(rtb_target_rtb_map, rtbName));
                try {
                    if (!has(orgPathbookInfo, newRtbName)) {
                        logger.warning("  **Alert** " + rtbName + " region info not found -- skipped");
                        complete = false;
                        continue;
                    }
                    const std::string rtRgName = idPart(pyStr(at(at(orgPathbookInfo, newRtbName), "id")), Scoutkit::RG_I);
                    newRtbObj = network_client.route_tables().get(rtRgName, newRtbName);
                } catch (const std::exception& e) {
                    logger.error("  **Error** " + std::string(e.what()));
                    complete = false;
                    continue;
                }
                logger.info("  switch " + name + " from " + rtbName + " to " + newRtbName);
            }
        }

        if (DryRun) continue;
        const auto update = [&] {
            // Under the subnet's etag: a change someone made since the listing is kept.
            network_client.subnets()
                .begin_update(vnetRg, vnetName, listed, [&](Value& subnet) { subnet = withRouteTable(subnet, newRtbObj); })
                .result();
        };
        if (!revert) {
            // The table the subnet leaves is on disk before it leaves it.
            const std::string beforeId = azure::routeTableId(listed);
            res::Globals::revertCheckpoint(res::RevertSection::SubnetTables, pyStr(at(listed, "id")),
                                           beforeId.empty() ? Value() : Value(beforeId));
            try {
                update();
                moved[name] = azure::id(newRtbObj);
            } catch (const std::exception& e) {
                logger.error("  **Error** Failed to associate " + name + " to " + azure::name(newRtbObj) + " -" + e.what());
                complete = false;
            }
            continue;
        }
        try {
            update();
        } catch (const std::exception& e) {
            // The other subnets still go back; the record stays for another revert.
            logger.error("  **Error** Failed to switch " + name + " -" + e.what());
            complete = false;
        }
    }
    // The association lines of the moved subnets, in one write per file.
    if (gathered) Terraform::backend().flushAccountFiles();

    if (!revert && !DryRun && !verifyMoves(network_client, vnetRg, vnetName, moved, logger)) complete = false;
    discoverSubnets(network_client, vnet);
    return complete;
}

}  // namespace tq::arm
