// Which route table each subnet of a VNet uses, as a report.
#include <algorithm>

#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

// Appends every subnet reference of the route table to `assocs`, keeping any already there; a
// table whose `subnets` attribute is null adds nothing.
void SwitchTraffic::discoverSubnetAssociation(const Value& rtb, Value& assocs) {
    const Value& refs = azure::attrRef(rtb, "subnets");
    if (refs.is_null()) return;
    for (const auto& ref : refs) assocs.push_back(ref);
}

// Only logs: the subnets are listed from the VNet's resource group, taken from the VNet's id, and
// nothing is collected or changed.
void SwitchTraffic::discoverSubnets(const NetworkManagementClient& network_client, const Value& vnet) {
    log::Logger& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Discover subnet to route-table association");
    const std::string rg = idPart(azure::id(vnet), Scoutkit::RG_I);
    const std::vector<Value> subnets = network_client.subnets().list(rg, azure::name(vnet));
    const auto isReserved = [](const std::string& name) {
        for (const auto& reserved : Common::AZURE_SUBNET) {
            if (reserved.is_string() && reserved.get<std::string>() == name) return true;
        }
        return false;
    };
    for (const auto& subnet : subnets) {
        const std::string name = azure::name(subnet);
        // Reserved Azure subnets are named in the log but not reported with a table.
        if (isReserved(name)) {
            logger.info("  found Azure " + name + " -- skipped ");
            continue;
        }
        const Value table = azure::attr(subnet, "route_table");
        if (table.is_null()) {
            logger.info("  subnet " + name + " has no route table");
            continue;
        }
        // The table is shown by the last part of its id, its name.
        logger.info("  subnet " + name + " is associated to " + idPart(azure::id(table), -1));
    }
}

}  // namespace tq::arm
