// The table of configured VNets and the route tables of a region that serve no subnet.
#include "tq/arm/alert.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/table_index.h"
#include "tq/arm/scoutkit/table_text.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"

namespace tq::arm {

// Lists every VNet the client sees but logs only those named in vnetsInYaml, one line each with
// the first address prefix, the name and the resource group taken from the id, and runs the
// name-length alert for each VNet it logs.
void Scoutkit::list_vnet(const NetworkManagementClient& network_client, const Value& vnetsInYaml) {
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::vector<Value> vnets = network_client.virtual_networks().list_all();
    const std::string rule = "  " + std::string(63, '.');
    logger.info("- Discover Vnets:");
    logger.info(rule);
    logger.info("  " + scoutkit::padRight("Vnet cidr", 25) + scoutkit::padRight("Vnet name (rg)", 25));
    logger.info(rule);
    for (const auto& vnet : vnets) {
        const std::string name = pyStr(at(vnet, "name"));
        if (!has(vnetsInYaml, name)) continue;
        // A VNet whose address space holds no prefix shows None.
        const std::vector<std::string> prefixes = azure::addressPrefixes(vnet);
        const std::string cidr = prefixes.empty() ? "None" : prefixes.front();
        logger.info("  " + scoutkit::padRight(cidr, 25) + name + "  (" + idPart(pyStr(at(vnet, "id")), RG_I) + ")");
        Alert::alertVnetNameLength(vnet);
    }
}

// Warns about each route table in `region` that has no subnet association, from the prebuilt index
// when it is usable and otherwise by scanning every table.
void Scoutkit::discover_route_table_without_subnet_in_region(const NetworkManagementClient& network_client,
                                                             const std::string& region) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Discover route table without subnet association in region " + region);
    const auto tables = network_client.route_tables().list_all_shared();
    const auto index = scoutkit::routeTableIndex(tables);
    // A usable index gives, per region, the positions in `tables` and the resource groups of the
    // unassociated tables; a region absent from it has none, so nothing is logged.
    if (index->usable) {
        auto it = index->withoutSubnetsByRegion.find(region);
        if (it == index->withoutSubnetsByRegion.end()) return;
        for (const auto& [position, resourceGroup] : it->second) {
            const Value& rt = (*tables)[position];
            logger.warning("  **Alert** " + region + " " + pyStr(at(rt, "name")) + " (" + resourceGroup + ") has no subnet association");
        }
        return;
    }
    // In the scan the region is compared exactly, and the resource group comes from each table's
    // id.
    for (const auto& rt : *tables) {
        if (pyStr(at(rt, "location")) != region || !azure::listRef(rt, "subnets").empty()) continue;
        logger.warning("  **Alert** " + pyStr(at(rt, "location")) + " " + pyStr(at(rt, "name")) + " (" +
                       idPart(pyStr(at(rt, "id")), RG_I) + ") has no subnet association");
    }
}

}  // namespace tq::arm
