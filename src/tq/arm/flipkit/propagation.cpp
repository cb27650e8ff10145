// Gateway route propagation of the route tables a VNet's spoke gateway will manage: one table
// at a time, over a VNet's staged tables, and back on for recorded tables. The table writes
// are started and not waited for; the Azure client makes a later write to the same table wait
// for the one still in flight.
#include <algorithm>
#include <utility>
#include <vector>

#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

std::string propagationVnetGroup(const Value& vnet) { return idPart(pyStr(at(vnet, "id")), Scoutkit::RG_I); }

// One record: the table and the setting it held before the change.
Value propagationRecord(const std::string& vnetName, const std::string& rg, const std::string& rtbName,
                        bool disableFlag) {
    Value rec = Value::object();
    rec["vnet"] = vnetName;
    rec["resource_group"] = rg;
    rec["route_table_name"] = rtbName;
    rec["disable_bgp_route_propagation"] = !disableFlag;
    return rec;
}

// The alert line names the table as not found, whatever the failure; a table that is there
// but could not be read or changed (a lock, a refused write) is also an error, with Azure's
// code and message, so that the run does not end as if it had been changed.
void logTableFailure(log::Logger& logger, const std::string& rtbName, const std::exception& e) {
    logger.info("  **Alert** " + rtbName + " not found");
    logger.debug("  **Alert** " + std::string(e.what()));
    const auto* azure = dynamic_cast<const AzureError*>(&e);
    if (azure && azure->notFound()) return;
    logger.error("  **Error** propagate-gateway-route of " + rtbName + " not changed: " + e.what());
}

// The tables whose propagation a VNet's passes change, each once, in this order: the main
// tables that stand in the staged list, the new copies (the map's values in a forward run, its
// keys in a revert run), and the other staged tables of the VNet's resource group.
std::vector<std::string> pathbookTables(bool revert, const Value& vnet,
                                        const std::vector<std::string>& stagedUdrLst, const Value& rtb_target_rtb_map) {
    const std::string rg = propagationVnetGroup(vnet);
    const std::string vnetName = pyStr(at(vnet, "name"));
    std::vector<std::string> tables;
    // The main tables carry the configured main-table prefix, as the staged list names them,
    // else the VNet's name.
    const Value prefix = Common::getMainTablePrefix(vnetName);
    const std::string base = prefix.is_null() ? vnetName : pyStr(prefix);
    for (const char* ending : {"-main-1", "-main-2"}) {
        const std::string table = base + ending;
        if (std::find(stagedUdrLst.begin(), stagedUdrLst.end(), table + ":" + rg) != stagedUdrLst.end())
            tables.push_back(table);
    }
    std::vector<std::string> done;
    for (auto it = rtb_target_rtb_map.begin(); it != rtb_target_rtb_map.end(); ++it) {
        const std::string table = revert ? it.key() : pyStr(it.value());
        done.push_back(table);
        tables.push_back(table);
    }
    // A shared table has one replica per gateway group, all staged, while the map names only one
    // of them: the other replicas carry subnets too and must not be left out.
    for (const std::string& entry : stagedUdrLst) {
        const size_t colon = entry.rfind(':');
        if (colon == std::string::npos || entry.substr(colon + 1) != rg) continue;
        const std::string table = entry.substr(0, colon);
        const bool mainTable = table == base + "-main-1" || table == base + "-main-2" ||
                               table == vnetName + "-main-1" || table == vnetName + "-main-2";
        if (mainTable || std::find(done.begin(), done.end(), table) != done.end()) continue;
        done.push_back(table);
        tables.push_back(table);
    }
    return tables;
}

}  // namespace

Value SwitchTraffic::setDisablePathbookPropagation(const NetworkManagementClient& network_client, const Value& vnet,
                                                   const std::string& rtbName, bool disableFlag) {
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::string rg = propagationVnetGroup(vnet);
    try {
        const Value rt = network_client.route_tables().get(rg, rtbName);
        const Value& current = azure::attrRef(rt, "disable_bgp_route_propagation");
        const bool same = disableFlag ? pyEqualsTrue(current) : pyEqualsFalse(current);
        if (same) return nullptr;
        logger.info(std::string(disableFlag ? "  disable" : "  enable") + " propagate-gateway-route in " + rtbName);
        // Started, not waited for: the handle is let go here. Written under the table's etag,
        // so a route added since it was read stays.
        if (!DryRun) network_client.route_tables().begin_set_disable_bgp_route_propagation(rg, rt, disableFlag).release();
        return propagationRecord(pyStr(at(vnet, "name")), rg, rtbName, disableFlag);
    } catch (const std::exception& e) {
        logTableFailure(logger, rtbName, e);
        return nullptr;
    }
}

Value SwitchTraffic::setDisableAllPathbookPropagationInVnet(bool revert,
                                                            const NetworkManagementClient& network_client,
                                                            const Value& vnet,
                                                            const std::vector<std::string>& stagedUdrLst,
                                                            const Value& rtb_target_rtb_map, bool disableFlag) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info(disableFlag ? "- Disable propagate-gateway-route in UDR route table"
                            : "- Enable propagate-gateway-route in UDR route table");
    Value records = Value::array();
    for (const std::string& table : pathbookTables(revert, vnet, stagedUdrLst, rtb_target_rtb_map)) {
        Value rec = setDisablePathbookPropagation(network_client, vnet, table, disableFlag);
        if (!rec.is_null()) records.push_back(std::move(rec));
    }
    return records;
}

void SwitchTraffic::restorePathbookPropagationInVnet(const NetworkManagementClient& network_client,
                                                     const Value& rtbPropList) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Restore propagate-gateway-route in UDR route table");
    for (const auto& rec : rtbPropList) {
        const std::string rg = pyStr(at(rec, "resource_group"));
        const std::string name = pyStr(at(rec, "route_table_name"));
        try {
            const Value rt = network_client.route_tables().get(rg, name);
            logger.info("  enable propagate-gateway-route in " + name);
            if (DryRun) continue;
            network_client.route_tables().begin_set_disable_bgp_route_propagation(rg, rt, false);
        } catch (const std::exception& e) {
            logTableFailure(logger, name, e);
        }
    }
}

Value SwitchTraffic::readPathbookPropagationInVnet(bool revert, const NetworkManagementClient& network_client,
                                                  const Value& vnet, const std::vector<std::string>& stagedUdrLst,
                                                  const Value& rtb_target_rtb_map) {
    const std::string rg = propagationVnetGroup(vnet);
    const std::string vnetName = pyStr(at(vnet, "name"));
    Value records = Value::array();
    for (const std::string& table : pathbookTables(revert, vnet, stagedUdrLst, rtb_target_rtb_map)) {
        Value rt;
        try {
            rt = network_client.route_tables().get(rg, table);
        } catch (const AzureError& e) {
            // A table that is not there is not changed either (the passes skip it).
            if (e.notFound()) continue;
            throw;
        }
        // Unset reads as propagation on, as Azure treats it.
        const bool disabled = pyEqualsTrue(azure::attrRef(rt, "disable_bgp_route_propagation"));
        records.push_back(propagationRecord(vnetName, rg, table, !disabled));
    }
    return records;
}

int SwitchTraffic::restoreRecordedPathbookPropagation(const NetworkManagementClient& network_client,
                                                      const Value& rtbPropList) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Restore propagate-gateway-route in UDR route table as recorded");
    int failed = 0;
    const auto tableFailed = [&](const std::string& name, const std::exception& e) {
        logger.warning("  **Alert** " + name + " -" + std::string(e.what()));
        ++failed;
    };
    // The tables are written side by side: each write is started, then all are awaited.
    std::vector<std::pair<std::string, azure::Poller>> started;
    for (const auto& rec : rtbPropList) {
        const std::string rg = pyStr(at(rec, "resource_group"));
        const std::string name = pyStr(at(rec, "route_table_name"));
        const bool disabled = pyEqualsTrue(at(rec, "disable_bgp_route_propagation"));
        try {
            const Value rt = network_client.route_tables().get(rg, name);
            if (pyEqualsTrue(azure::attrRef(rt, "disable_bgp_route_propagation")) == disabled) continue;
            logger.info(std::string(disabled ? "  disable" : "  enable") + " propagate-gateway-route in " + name);
            if (DryRun) continue;
            // Under the table's etag, so a route added since it was read stays.
            started.emplace_back(name, network_client.route_tables().begin_set_disable_bgp_route_propagation(rg, rt, disabled));
        } catch (const std::exception& e) {
            tableFailed(name, e);
        }
    }
    // Awaited: a change Azure accepts and then fails leaves the table as the run left it.
    const azure::WriteWait stretch;
    for (auto& [name, write] : started) {
        try {
            write.result();
        } catch (const std::exception& e) {
            tableFailed(name, e);
        }
    }
    return failed;
}

}  // namespace tq::arm
