// Virtual WAN hub connections of a VNet. A hub reaches its VNets through a managed VNet of its
// own, named "HV_<hub>_<guid>", so a peering to such a VNet belongs to a hub connection and is
// managed through the connection, never as a peering.
#include "tq/arm/res/VWanMgmt.h"

#include <regex>

#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm::res {

namespace {

log::Logger& vwanLogger() { return log::getLogger(SwitchTraffic::LOGGER_NAME); }

bool vwanDryRun() { return SwitchTraffic::DryRun || Globals::getDryRun(); }

azure::NetworkManagementClient vwanClient(const std::string& subscriptionId) {
    auto cred = YamlContext::generateAzureCredential(subscriptionId);
    if (!cred) throw ValueError("no credential for subscription " + subscriptionId);
    return azure::NetworkManagementClient(cred->getCSC(), cred->getSubId());
}

// Hub connection ids: .../virtualHubs/<hub>/hubVirtualNetworkConnections/<name>.
constexpr long kHubNameI = 8;

}  // namespace

std::string VWanMgmt::getVHubNameFromPeering(const std::string& remoteVnetId) {
    static const std::regex managedVnet(
        R"(^HV_(.+)_[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$)", std::regex::icase);
    const std::vector<std::string> parts = pySplit(remoteVnetId, "/");
    if (parts.size() <= static_cast<size_t>(Scoutkit::VNET_I)) return "";
    std::smatch m;
    if (!std::regex_match(parts[Scoutkit::VNET_I], m, managedVnet)) return "";
    return m[1].str();
}

Value VWanMgmt::deleteVHubConnection(const Value& vnet, const Value& vnetYaml) {
    (void)vnetYaml;
    auto& logger = vwanLogger();
    const std::string vnetId = azure::id(vnet);
    const std::string subscriptionId = idPart(vnetId, Scoutkit::SUB_I);
    const std::string vnetName = azure::name(vnet);
    logger.info("- Delete virtual hub connections");

    // Every connection of the hubs this subscription sees that leads to this VNet, found
    // before anything is deleted.
    const azure::NetworkManagementClient client = vwanClient(subscriptionId);
    Value connections = Value::array();
    for (const Value& hub : client.virtual_hubs().list()) {
        const std::string hubRg = idPart(azure::id(hub), Scoutkit::RG_I);
        for (const Value& connection : client.hub_virtual_network_connections().list(hubRg, azure::name(hub)))
            if (toLower(azure::remoteVirtualNetworkId(connection)) == toLower(vnetId)) connections.push_back(connection);
    }
    if (connections.empty()) {
        logger.info("  No virtual hub connection found");
        return connections;
    }

    const std::string key = peering::subVnetKey(subscriptionId, vnetName);
    Value taken = Value::array();
    for (const Value& connection : connections) {
        const std::string id = azure::id(connection);
        const std::string name = azure::name(connection);
        const std::string hubName = idPart(id, kHubNameI);
        logger.info("  delete virtual hub connection " + name + " in " + hubName);
        taken.push_back(connection);
        if (vwanDryRun()) continue;
        try {
            Globals::revertCheckpoint("vhc_list", key, getSerialize(taken));
            const azure::NetworkManagementClient hubClient = vwanClient(idPart(id, Scoutkit::SUB_I));
            hubClient.hub_virtual_network_connections()
                .begin_delete(idPart(id, Scoutkit::RG_I), hubName, name)
                .result();
        } catch (const std::exception& e) {
            logger.error("  **Error** Failed to delete virtual hub connection " + name + " -" + e.what());
        }
    }
    return connections;
}

Value VWanMgmt::getSerialize(const Value& connections) {
    Value stored = Value::array();
    for (const Value& connection : connections) {
        const std::string id = azure::id(connection);
        Value item = Value::object();
        item["id"] = id;
        item["name"] = azure::name(connection);
        item["subscriptionId"] = idPart(id, Scoutkit::SUB_I);
        item["resourceGroup"] = idPart(id, Scoutkit::RG_I);
        item["virtualHubName"] = idPart(id, kHubNameI);
        // Every setting as read; the provisioning state is Azure's own, not a setting.
        Value props = get(connection, "properties", Value::object());
        if (props.is_object()) props.erase("provisioningState");
        item["properties"] = props;
        stored.push_back(item);
    }
    return stored;
}

int VWanMgmt::restoreVhcConnection(const Value& vnet, const Value& vnetYaml, const Value& stored) {
    (void)vnet;
    (void)vnetYaml;
    auto& logger = vwanLogger();
    logger.info("- Restore virtual hub connections");
    if (!stored.is_array() || stored.empty()) {
        logger.info("  no virtual hub connection found");
        return 0;
    }
    int failed = 0;
    for (const Value& item : stored) {
        const std::string name = pyStr(get(item, "name"));
        try {
            const std::string hubName = pyStr(at(item, "virtualHubName"));
            logger.info("  add virtual hub connection " + name + " to " + hubName);
            if (vwanDryRun()) continue;
            const azure::NetworkManagementClient client = vwanClient(pyStr(at(item, "subscriptionId")));
            Value body = Value::object();
            body["properties"] = at(item, "properties");
            client.hub_virtual_network_connections()
                .begin_create_or_update(pyStr(at(item, "resourceGroup")), hubName, name, body)
                .result();
        } catch (const std::exception& e) {
            logger.error("  **Error** Failed to add virtual hub connection " + name + " -" + e.what());
            ++failed;
        }
    }
    return failed;
}

}  // namespace tq::arm::res
