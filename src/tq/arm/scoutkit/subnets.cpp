// Subnet discovery: one VNet's subnets into a Subnets collection, with a log block each.
#include <algorithm>

#include "tq/arm/basekit.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// The id of a reference member ({"id": ...}); None when the member is absent.
Value refId(const Value& obj, std::string_view name) {
    // A member that is absent or null gives a null Value; otherwise it gives the reference's "id"
    // entry.
    const Value ref = azure::attr(obj, name);
    return ref.is_null() ? Value() : at(ref, "id");
}

// A text entry of Common::AZURE_SUBNET equal to `name` marks the subnet as reserved; entries that
// are not text never match.
bool isAzureReservedSubnet(const std::string& name) {
    const Value& reserved = Common::AZURE_SUBNET;
    return std::any_of(reserved.begin(), reserved.end(),
                       [&](const Value& r) { return r.is_string() && r.get<std::string>() == name; });
}

// Logs one kept subnet; true when it counts towards the main route tables.
bool logSubnet(log::Logger& logger, const Value& subnet, const std::string& name, const std::string& rg,
               const std::optional<std::string>& defaultRtName) {
    logger.info("  " + name + " (" + rg + ")");
    logger.info("    address_prefix: " + pyStr(azure::attr(subnet, "address_prefix")));
    logger.info("    address_prefixes: " + pyStr(azure::attr(subnet, "address_prefixes")));

    const Value nsg = refId(subnet, "network_security_group");
    if (nsg.is_null()) {
        logger.info("    network_security_group: None");
    } else {
        const std::string id = pyStr(nsg);
        logger.info("    network_security_group: " + idPart(id, Scoutkit::NSG_I) + " (" + idPart(id, Scoutkit::RG_I) + ")");
    }

    // A subnet counts when it has no route table, or when its table carries the default name: VNet
    // "spoke" with option "main" counts a subnet on "spoke-main".
    bool counts = false;
    const Value rt = refId(subnet, "route_table");
    if (rt.is_null()) {
        logger.info("    route_table: None");
        counts = true;
    } else {
        const std::string id = pyStr(rt);
        const std::string rtName = idPart(id, Scoutkit::RT_I);
        logger.info("    route_table: " + rtName + " (" + idPart(id, Scoutkit::RG_I) + ")");
        counts = defaultRtName && rtName == *defaultRtName;
    }

    const std::vector<Value> delegations = azure::listAttr(subnet, "delegations");
    if (delegations.empty()) logger.info("    delegations: []");
    for (const auto& d : delegations) logger.info("    delegation: " + pyStr(at(d, "name")));

    // A null endpoint list logs "None"; an empty list logs nothing.
    const Value endpoints = azure::attr(subnet, "service_endpoints");
    if (endpoints.is_null()) logger.info("    service_endpoints: None");
    else
        for (const auto& e : endpoints) logger.info("    service_endpoint: " + pyStr(at(e, "service")));
    return counts;
}

// Reserved subnets are logged and left out of the collection. Every other subnet is added, with
// the configured provider, before its block is logged.
std::shared_ptr<Subnets> walkSubnets(log::Logger& logger, const Value& vnet, Value& yamlObj) {
    const std::vector<Value> subnets = azure::subnets(vnet);
    logger.info("- Discover subnet: " + std::to_string(subnets.size()) + " subnet(s)");

    std::optional<std::string> defaultRtName;
    const Value& defaultRt = at(yamlObj, "default_route_table");
    if (!defaultRt.is_null()) defaultRtName = pyStr(at(vnet, "name")) + "-" + pyStr(defaultRt);

    int counter = 0;
    auto collection = std::make_shared<Subnets>(pyStr(at(vnet, "name")));
    for (const auto& subnet : subnets) {
        const std::string rg = idPart(pyStr(at(subnet, "id")), Scoutkit::RG_I);
        const std::string name = pyStr(at(subnet, "name"));
        if (isAzureReservedSubnet(name)) {
            logger.info("  Found Azure " + name + " (" + rg + ") -- skipped ");
            continue;
        }
        auto model = std::make_shared<Subnet>(subnet);
        model->setProvider(at(yamlObj, "provider"));
        collection->add(model);
        if (logSubnet(logger, subnet, name, rg, defaultRtName)) ++counter;
    }
    // The count is written back into the options: 0 unless migrate_non_associated_subnet is
    // truthy, otherwise capped at 2, so five counted subnets give 2.
    if (!pyTruthy(at(yamlObj, "migrate_non_associated_subnet"))) counter = 0;
    yamlObj["main_rt_count"] = std::min(counter, 2);
    return collection;
}

}  // namespace

std::shared_ptr<Subnets> Scoutkit::discoverSubnets(const Value& vnet, Value& yamlObj, bool disable_logging) {
    auto& logger = log::getLogger(LOGGER_NAME);
    if (!disable_logging) return walkSubnets(logger, vnet, yamlObj);

    // Silenced for this call only; a failure must not leave the shared logger muted.
    const log::Level before = logger.level();
    // CRITICAL hides the info lines of the walk for this call.
    logger.setLevel(log::Level::CRITICAL);
    std::shared_ptr<Subnets> collection;
    try {
        collection = walkSubnets(logger, vnet, yamlObj);
    } catch (...) {
        logger.setLevel(before);
        throw;
    }
    logger.setLevel(log::Level::DEBUG);
    return collection;
}

}  // namespace tq::arm
