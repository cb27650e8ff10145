// Route-table discovery: the route tables that serve a VNet's subnets become route-table
// models, filed in the VNet's Pathbooks collection, with a console listing of each.
#include <algorithm>
#include <set>

#include "tq/arm/basekit.h"
#include "tq/arm/route.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/table_index.h"
#include "tq/arm/scoutkit/table_text.h"
#include "tq/arm/scoutkit/vnet_identity.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"

namespace tq::arm {

namespace {

using PathbookReply = res::PathbookReply;

// True when `name` equals a text entry of Common::AZURE_SUBNET; entries that are not text never
// match.
bool isAzureReserved(const std::string& name) {
    const Value& reserved = Common::AZURE_SUBNET;
    return std::any_of(reserved.begin(), reserved.end(),
                       [&](const Value& r) { return r.is_string() && r.get_ref<const std::string&>() == name; });
}

// Why a table is left alone; empty when it is to be copied.
enum class Skip { None, Silent, Logged };

// The checks run in this order and the first that applies decides. No subnets is silent. A
// system-named table and the VNet's default table are logged. A table touching a reserved subnet
// is logged. A table serving no subnet of this VNet is silent.
Skip skipTable(log::Logger& logger, const Value& rt, const Value& vnet, const Value& yamlObj) {
    const std::string name = azure::name(rt);
    const Value& refs = azure::listRef(rt, "subnets");  // read for every table and every VNet: no copy
    if (refs.empty()) return Skip::Silent;
    if (startsWith(name, "org_") || name.find("nimbara") != std::string::npos) {
        logger.info("  route table: " + name + " -- skipped (nimbara created)");
        return Skip::Logged;
    }
    const Value& defaultRt = at(yamlObj, "default_route_table");
    // The default table's name is the VNet name, a dash and the option: VNet "hub" with option
    // "rt" gives "hub-rt".
    if (!defaultRt.is_null() && name == azure::name(vnet) + "-" + pyStr(defaultRt)) {
        logger.info("  route table: " + name + " -- skipped (nimbara created default)");
        return Skip::Logged;
    }
    // Every reference is tested, including subnets of other VNets, so a table on a reserved subnet
    // elsewhere is still logged here.
    for (const auto& ref : refs) {
        const std::string subnet = idPart(pyStr(at(ref, "id")), Scoutkit::SUBNET_I);
        if (isAzureReserved(subnet)) {
            logger.info("  route table: " + name + " -- skipped (associated to " + subnet + ")");
            return Skip::Logged;
        }
    }
    // Reached only by tables free of the named cases, so a table serving other VNets' subnets
    // alone produces no line.
    if (!Scoutkit::getSubnetUsedInVnet(rt, vnet)) return Skip::Silent;
    return Skip::None;
}

// Lists the table's subnets; returns the names of those in the VNet (by its id: a namesake
// VNet in another resource group is another VNet).
std::vector<std::string> listSubnets(log::Logger& logger, const Value& rt, const Value& vnet) {
    // Each reference is logged in order: a subnet of another VNet as an alert, one of this VNet as
    // a subnet line. Only this VNet's subnet names are returned.
    const std::string key = scoutkit::vnetKeyOf(vnet);
    std::vector<std::string> own;
    for (const auto& ref : azure::subnets(rt)) {
        const std::string id = pyStr(at(ref, "id"));
        const std::string vnetPart = idPart(id, Scoutkit::VNET_I);
        const std::string subnet = idPart(id, Scoutkit::SUBNET_I);
        if (!scoutkit::subnetInVnet(id, key)) {
            logger.warning("    **Alert** route table used by other vnet " + vnetPart + " " + subnet);
        } else {
            logger.info("    subnet: " + vnetPart + "/" + subnet);
            own.push_back(subnet);
        }
    }
    return own;
}

void offerRoutes(log::Logger& logger, const Value& rt, Pathbook& model) {
    const std::vector<Value> routes = azure::routes(rt);
    if (routes.empty()) {
        logger.warning("    **Alert** empty UDR route table " + azure::name(rt));
        return;
    }
    // The columns are 25 and 30 wide; padRight writes a longer value whole, so that row's later
    // columns shift right.
    const std::string rule = "    " + std::string(63, '.');
    logger.info("    route(s):");
    logger.info(rule);
    logger.info("    " + scoutkit::padRight("Prefix", 25) + scoutkit::padRight("Next hop type", 30) + "Next hop IP");
    logger.info(rule);
    for (const auto& route : routes) {
        logger.info("    " + scoutkit::padRight(pyStr(azure::attr(route, "address_prefix")), 25) +
                    scoutkit::padRight(pyStr(azure::attr(route, "next_hop_type")), 30) +
                    pyStr(azure::attr(route, "next_hop_ip_address")));
        PathbookReply reply = model.add(std::make_shared<Route>(route));
        // Accepted and non-reject replies go on to the next route without a line.
        if (reply.getStatus() != PathbookReply::REJECT) continue;
        logger.info("    ** " + reply.getMessage() + " -- skipped");
        if (reply.getErrorCode() != PathbookReply::REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP) continue;
        PathbookReply none = model.add(Route::DefaultNoneRoute());
        if (none.getStatus() == PathbookReply::REJECT)
            logger.error("    ** " + none.getMessage() + " -- Failed to add 0.0.0.0/0 to None route");
    }
}

// A model of the collection whose table has this name, letter case aside.
std::shared_ptr<Pathbook> copiedNamesake(const Pathbooks& collection, const std::string& name) {
    // Compares the collection's source table names to `name` with both lowered, so "RT-A" matches
    // "rt-a"; returns the first match.
    for (const auto& [source, model] : collection.rTables)
        if (toLower(source) == toLower(name)) return model;
    return nullptr;
}

// Builds one table's Pathbook from the table, the VNet and the options, then logs subnets and
// routes into it.
std::shared_ptr<Pathbook> copyTable(log::Logger& logger, const Value& rt, const Value& vnet, const Value& yamlObj,
                                    bool vnetHasVpnGw) {
    const std::string name = azure::name(rt);
    const std::string vnetName = azure::name(vnet);
    logger.info("  route table: " + name);

    auto infos = Scoutkit::getGwGroup2SubnetInfo(rt, vnet);
    const std::string firstSubnet = Scoutkit::getSubnetUsedInVnet(rt, vnet).value_or("");
    // More than one gateway-group entry picks the shared-table name key; one or none picks the
    // single-table key.
    const std::string& key = infos->size() > 1 ? Common::CONFIG_SHARED_RTB_NAME : Common::CONFIG_RTB_NAME;
    // A null customized name leaves the model without one.
    const Value custName = Common::getCustomizedPathbookName(key, vnetName, firstSubnet, name);

    auto model = std::make_shared<Pathbook>(
        name, azure::tags(rt), vnetName, firstSubnet,
        custName.is_null() ? std::nullopt : std::optional<std::string>(pyStr(custName)));
    model->setSourceId(azure::id(rt));
    model->setSubnetGwGroupInfos(infos);
    model->setRegion(pyStr(at(rt, "location")));
    model->setCopyQuadZeroRoute(pyTruthy(at(yamlObj, "copy_quad_zero_route")));
    model->addFilters(at(yamlObj, "filter_cidrs"));
    // The table's own BGP propagation flag is copied only when the VNet has a VPN gateway;
    // otherwise the model always disables propagation.
    model->setDisableBgpPropagation(vnetHasVpnGw ? pyTruthy(azure::attr(rt, "disable_bgp_route_propagation")) : true);
    model->addAdditonalTags(at(yamlObj, "route_table_tags"));

    const std::vector<std::string> own = listSubnets(logger, rt, vnet);
    offerRoutes(logger, rt, *model);

    // isPublic is asked after the routes were offered, so it reflects them; a rejected None route
    // only logs an error.
    if (pyEqualsTrue(at(yamlObj, "configure_private_subnet")) && model->isPublic()) {
        PathbookReply reply = model->add(Route::DefaultNoneRoute());
        if (reply.getStatus() == PathbookReply::REJECT)
            logger.error("    ** " + reply.getMessage() + " -- Failed to add 0.0.0.0/0 to None route");
        else
            logger.info("    configure private subnet -- add 0.0.0.0/0 to None route");
    }

    if (!at(yamlObj, "subnet_groups").is_null()) {
        std::set<std::string> grouped;
        for (const auto& n : at(yamlObj, "subnet_in_subnet_groups")) grouped.insert(pyStr(n));
        // all_of is true for an empty list, so a table serving no subnet of this VNet is also
        // marked as used only by grouped subnets.
        if (std::all_of(own.begin(), own.end(), [&](const std::string& s) { return grouped.count(s) > 0; })) {
            logger.warning("    **Alert** route table " + idPart(azure::id(rt), Scoutkit::RT_I) +
                           " used only by subnet in subnet groups");
            model->setSubnetGroupUseOnly();
        }
    }
    return model;
}

}  // namespace

// Returns a map keyed by the VNet name, holding a collection only if at least one table was
// copied; otherwise the map is empty.
Scoutkit::VnetPathbooks Scoutkit::discover_route_tables(const AzureCredential& cred, const Value& yamlObj,
                                                        const Value& vnet) {
    auto& logger = log::getLogger(LOGGER_NAME);
    if (vnet.is_null()) throw ValueError("discover_route_tables needs the VNet whose route tables it copies");

    azure::NetworkManagementClient client(cred.getCSC(), cred.getSubId());
    const auto tables = client.route_tables().list_all_shared();
    const bool vnetHasVpnGw = isVnetWithVng(cred, vnet, VPN);
    logger.info("- Discover route table(s):");

    VnetPathbooks result;
    const std::string vnetName = azure::name(vnet);
    // Only the tables the index names for this VNet can give a line or a copy; the walk over
    // them is the walk over the whole listing without the tables it would pass over silently.
    const auto index = scoutkit::routeTableIndex(tables);
    std::vector<size_t> positions;
    // An unusable index falls back to every position of the listing, in order.
    if (index->usable) {
        const Value defaultRt = get(yamlObj, "default_route_table");
        // The default name is built as in skipTable, and an empty string means the VNet has no
        // default table.
        positions = index->forVnet(scoutkit::vnetKeyOf(vnet), defaultRt.is_null() ? "" : vnetName + "-" + pyStr(defaultRt));
    } else {
        for (size_t i = 0; i < tables->size(); ++i) positions.push_back(i);
    }
    for (size_t position : positions) {
        const Value& rt = (*tables)[position];
        if (skipTable(logger, rt, vnet, yamlObj) != Skip::None) continue;
        // The collection is created on the first table that passes the skip checks.
        auto& collection = result[vnetName];
        if (!collection) collection = std::make_shared<Pathbooks>(vnetName);
        // A table already filed under its id is not copied again.
        if (collection->get(azure::id(rt))) continue;
        // The switch-over finds a subnet's copy by the name of the table the subnet is on, and
        // Azure compares names without regard to letter case: two tables of one name serving
        // one VNet cannot both be copied.
        if (const auto namesake = copiedNamesake(*collection, azure::name(rt))) {
            logger.error("  **Error** route table " + azure::name(rt) + " (" + idPart(azure::id(rt), RG_I) +
                         ") of vnet " + vnetName + " has the name of route table " + namesake->getId() + " (" +
                         idPart(namesake->getSourceId(), RG_I) + "), already copied for it: the switch-over could " +
                         "not tell their copies apart -- route table " + azure::name(rt) + " (" +
                         idPart(azure::id(rt), RG_I) + ") is skipped");
            continue;
        }
        // copyTable logs the table's lines itself, so a table reaching this point always gets its
        // listing.
        collection->add(copyTable(logger, rt, vnet, yamlObj, vnetHasVpnGw));
    }
    return result;
}

}  // namespace tq::arm
