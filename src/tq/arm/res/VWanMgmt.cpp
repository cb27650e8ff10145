// Virtual WAN hub connections of a VNet. A hub reaches its VNets through a managed VNet of its
// own, named "HV_<hub>_<guid>", so a peering to such a VNet belongs to a hub connection and is
// managed through the connection, never as a peering.
#include "tq/arm/res/VWanMgmt.h"

#include <set>
#include <utility>
#include <vector>

#include "tq/arm/res/Globals.h"
#include "tq/arm/res/LinkedAccess.h"
#include "tq/arm/res/RecordKey.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/IdIndex.h"
#include "tq/azure/ReadCache.h"
#include "tq/core/TextScan.h"
#include "tq/log/Logger.h"

namespace tq::arm::res {

namespace {

// The switch-over's logger: these lines belong to its VNet passes.
log::Logger& vwanLogger() { return log::getLogger("tq.arm.flipkit"); }

bool vwanDryRun() { return Globals::getDryRun(); }

azure::NetworkManagementClient vwanClient(const std::string& subscriptionId) {
    auto cred = YamlContext::generateAzureCredential(subscriptionId);
    if (!cred) throw ValueError("no credential for subscription " + subscriptionId);
    return azure::NetworkManagementClient(cred->getCSC(), cred->getSubId());
}

// Hub connection ids: .../virtualHubs/<hub>/hubVirtualNetworkConnections/<name>.
constexpr long kHubNameI = 8;
constexpr const char* kSubscriptionsApiVersion = "2022-12-01";

// The subscriptions the YAML's default credential can read ("nimbara" in azure_cred); none
// without one, or when they cannot be listed.
std::vector<std::string> subscriptionsOfDefaultCredential() {
    const Value& map = YamlContext::getSubscriptionMap();
    if (!has(map, "nimbara")) return {};
    const Value& record = at(map, "nimbara");
    std::vector<std::string> out;
    try {
        const AzureCredential cred("", pyStr(at(record, "dir_id")), pyStr(at(record, "app_id")),
                                   pyStr(at(record, "secret_env")));
        for (const Value& sub : azure::ArmClient::create(cred.getCSC())->list("/subscriptions", kSubscriptionsApiVersion))
            out.push_back(pyStr(get(sub, "subscriptionId", "")));
    } catch (const std::exception& e) {
        vwanLogger().warning("  **Alert** subscriptions of the default credential could not be listed -" +
                             std::string(e.what()));
    }
    return out;
}

// The VNet's own subscription, then every other one the YAML holds a credential for (its
// azure_cred records, its accounts and what its default credential can read), each once.
std::vector<std::string> subscriptionsToSearch(const std::string& own) {
    std::vector<std::string> out{own};
    std::set<std::string> seen{toLower(own)};
    auto add = [&](const std::string& sub) {
        if (!sub.empty() && seen.insert(toLower(sub)).second && YamlContext::generateAzureCredential(sub)) out.push_back(sub);
    };
    const Value& map = YamlContext::getSubscriptionMap();
    for (auto it = map.begin(); it != map.end(); ++it)
        if (it.key() != "nimbara") add(it.key());
    const Value accounts = get(YamlContext::getGlobalContextData(), "account_info", Value::array());
    if (accounts.is_array())
        for (const Value& account : accounts) add(pyStr(get(account, "subscription_id", "")));
    for (const std::string& sub : subscriptionsOfDefaultCredential()) add(sub);
    return out;
}

// Every hub connection of one subscription's hubs. The listing grows with the estate and is
// asked for once per VNet: it is read once and kept in the run's read cache until a write of
// the run changes a hub or a connection.
std::shared_ptr<const std::vector<Value>> connectionsOf(const std::string& sub) {
    const azure::NetworkManagementClient client = vwanClient(sub);
    const auto token = client.arm()->credential();
    const std::string key = "vwan-connections\n" + client.arm()->endpoint() + "\n" + toLower(sub) + "\n" +
                            token->tenantId() + "\n" + token->clientId();
    if (auto hit = azure::ReadCache::lookupDerived<std::vector<Value>>(key)) return hit;
    auto all = std::make_shared<std::vector<Value>>();
    std::vector<std::string> ids;
    for (const Value& hub : client.virtual_hubs().list()) {
        ids.push_back(azure::id(hub));
        const std::string hubRg = idPart(azure::id(hub), azure::IdIndex::RG_I);
        for (Value& connection : client.hub_virtual_network_connections().list(hubRg, azure::name(hub)))
            all->push_back(std::move(connection));
    }
    // A listing read while a write of this run is under way may show it half done: not kept.
    // Kept until a write of the run changes a hub or one of its connections.
    if (azure::ArmClient::inFlightCount() == 0) {
        for (const Value& connection : *all) ids.push_back(azure::id(connection));
        azure::ReadCache::storeDerived<std::vector<Value>>(key, std::shared_ptr<const std::vector<Value>>(all),
                                                           azure::ReadCache::DependsOn::Resources, std::move(ids));
    }
    return all;
}

// The hub connections of one subscription's hubs that lead to the VNet. A subscription whose
// hubs cannot be read is passed over with an alert: a hub missed there shows as a hub peering
// without its connection.
std::vector<Value> connectionsTo(const std::string& sub, const std::string& vnetId) {
    std::vector<Value> out;
    try {
        const auto all = connectionsOf(sub);
        for (const Value& connection : *all)
            if (toLower(azure::remoteVirtualNetworkId(connection)) == toLower(vnetId)) out.push_back(connection);
    } catch (const std::exception& e) {
        vwanLogger().warning("  **Alert** virtual hubs of subscription " + sub + " could not be read -" + e.what());
    }
    return out;
}

// Why the revert could not make this connection again; "" when it could. Asked, as for
// peerings, only of a hub in another subscription than the VNet's: there another
// subscription's credential must reach the VNet.
std::string hubConnectionProblem(const std::string& connectionId, const std::string& vnetId) {
    if (toLower(idPart(connectionId, azure::IdIndex::SUB_I)) == toLower(idPart(vnetId, azure::IdIndex::SUB_I))) return "";
    const std::string hubId = connectionId.substr(0, toLower(connectionId).find("/hubvirtualnetworkconnections/"));
    try {
        return hubConnectionRecreateProblem(hubId, vnetId);
    } catch (const std::exception& e) {
        return e.what();
    }
}

}  // namespace

std::string VWanMgmt::getVHubNameFromPeering(const std::string& remoteVnetId) {
    // A hub's own VNet is named "HV_<hub>_<uuid>".
    const std::vector<std::string> parts = pySplit(remoteVnetId, "/");
    if (parts.size() <= static_cast<size_t>(azure::IdIndex::VNET_I)) return "";
    const std::string_view name = parts[azure::IdIndex::VNET_I];
    constexpr size_t kUuid = 36;
    if (name.size() < 3 + 1 + 1 + kUuid || !scan::equalsIgnoringCase(name.substr(0, 3), "HV_")) return "";
    const std::string_view uuid = name.substr(name.size() - kUuid);
    for (size_t i = 0; i < kUuid; ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? uuid[i] != '-' : !scan::isHexDigit(uuid[i])) return "";
    }
    const std::string_view hub = name.substr(3, name.size() - 3 - kUuid - 1);
    if (name[name.size() - kUuid - 1] != '_' || hub.find_first_of("\n\r") != std::string_view::npos) return "";
    return std::string(hub);
}

Value VWanMgmt::deleteVHubConnection(const Value& vnet, const Value& vnetYaml, int* leftInPlace) {
    (void)vnetYaml;
    if (leftInPlace) *leftInPlace = 0;
    auto& logger = vwanLogger();
    const std::string vnetId = azure::id(vnet);
    const std::string subscriptionId = idPart(vnetId, azure::IdIndex::SUB_I);
    const std::string vnetName = azure::name(vnet);
    logger.info("- Delete virtual hub connections");

    // The hubs the VNet is peered with: a hub may sit in another subscription (a landing
    // zone's connectivity subscription), so their connections are looked for in every
    // subscription the YAML holds a credential for, the VNet's own first.
    std::vector<std::pair<std::string, std::string>> hubPeerings;  // (peering, hub)
    for (const Value& p : azure::peerings(vnet)) {
        const std::string hub = getVHubNameFromPeering(azure::remoteVirtualNetworkId(p));
        if (!hub.empty()) hubPeerings.emplace_back(azure::name(p), hub);
    }
    std::set<std::string> hubsFound;
    auto allFound = [&] {
        for (const auto& [peering, hub] : hubPeerings)
            if (!hubsFound.count(toLower(hub))) return false;
        return true;
    };
    Value connections = Value::array();
    std::vector<std::string> searched;
    auto search = [&](const std::string& sub) {
        searched.push_back(sub);
        for (const Value& connection : connectionsTo(sub, vnetId)) {
            hubsFound.insert(toLower(idPart(azure::id(connection), kHubNameI)));
            connections.push_back(connection);
        }
    };
    search(subscriptionId);
    if (!allFound()) {
        const std::vector<std::string> others = subscriptionsToSearch(subscriptionId);
        for (size_t i = 1; i < others.size() && !allFound(); ++i) search(others[i]);
    }
    // A peering to a hub whose connection was not found: the VNet keeps a path this run can
    // neither remove nor record.
    for (const auto& [peering, hub] : hubPeerings) {
        if (hubsFound.count(toLower(hub))) continue;
        logger.error("  **Error** virtual hub connection of " + vnetName + " to hub " + hub + " (peering " + peering +
                     ") not found in subscriptions " + pyJoin(searched, ", ") + " -- left in place");
    }
    if (connections.empty()) {
        logger.info("  No virtual hub connection found");
        return connections;
    }
    const std::string key = subVnetKey(subscriptionId, vnetName);
    Value taken = Value::array();
    for (const Value& connection : connections) {
        const std::string id = azure::id(connection);
        const std::string name = azure::name(connection);
        const std::string hubName = idPart(id, kHubNameI);
        // A revert makes the connection again with the hub subscription's credential, which
        // needs rights deleting does not (peering with the VNet): a connection it could not
        // make again stays.
        if (const std::string problem = hubConnectionProblem(id, vnetId); !problem.empty()) {
            logger.error("  **Error** Cannot delete virtual hub connection " + name + " in " + hubName +
                         ": a revert could not create it again -- " + problem + " -- left in place");
            if (leftInPlace) ++*leftInPlace;
            continue;
        }
        logger.info("  delete virtual hub connection " + name + " in " + hubName);
        taken.push_back(connection);
        if (vwanDryRun()) continue;
        try {
            Globals::revertCheckpoint(RevertSection::HubConnections, key, getSerialize(taken));
            const azure::NetworkManagementClient hubClient = vwanClient(idPart(id, azure::IdIndex::SUB_I));
            hubClient.hub_virtual_network_connections()
                .begin_delete(idPart(id, azure::IdIndex::RG_I), hubName, name)
                .result();
        } catch (const std::exception& e) {
            logger.error("  **Error** Failed to delete virtual hub connection " + name + " -" + e.what());
        }
    }
    return taken;
}

Value VWanMgmt::getSerialize(const Value& connections) {
    Value stored = Value::array();
    for (const Value& connection : connections) {
        const std::string id = azure::id(connection);
        Value item = Value::object();
        item["id"] = id;
        item["name"] = azure::name(connection);
        item["subscriptionId"] = idPart(id, azure::IdIndex::SUB_I);
        item["resourceGroup"] = idPart(id, azure::IdIndex::RG_I);
        item["virtualHubName"] = idPart(id, kHubNameI);
        // Every setting as read; the provisioning state is Azure's own, not a setting.
        Value props = get(connection, "properties", Value::object());
        if (props.is_object()) props.erase("provisioningState");
        item["properties"] = props;
        stored.push_back(item);
    }
    return stored;
}

VWanMgmt::StartedConnections VWanMgmt::startVhcConnectionRestore(const Value& stored) {
    auto& logger = vwanLogger();
    logger.info("- Restore virtual hub connections");
    StartedConnections started;
    if (!stored.is_array() || stored.empty()) {
        logger.info("  no virtual hub connection found");
        return started;
    }
    for (const Value& item : stored) {
        const std::string name = pyStr(get(item, "name"));
        try {
            const std::string hubName = pyStr(at(item, "virtualHubName"));
            logger.info("  add virtual hub connection " + name + " to " + hubName);
            if (vwanDryRun()) continue;
            // The connection links the hub's subscription to the VNet's: across tenants the
            // VNet tenant's token goes along.
            const Value& props = at(item, "properties");
            const std::string vnetSub = idPart(pyStr(get(get(props, "remoteVirtualNetwork", Value::object()), "id", "")),
                                               azure::IdIndex::SUB_I);
            const azure::NetworkManagementClient client =
                vnetSub.empty() ? vwanClient(pyStr(at(item, "subscriptionId")))
                                : linkedNetworkClient(pyStr(at(item, "subscriptionId")), vnetSub);
            Value body = Value::object();
            body["properties"] = at(item, "properties");
            started.writes.emplace_back(name, client.hub_virtual_network_connections().begin_create_or_update(
                                                  pyStr(at(item, "resourceGroup")), hubName, name, body));
        } catch (const std::exception& e) {
            logger.error("  **Error** Failed to add virtual hub connection " + name + " -" + e.what());
            ++started.failed;
        }
    }
    return started;
}

int VWanMgmt::awaitVhcConnectionRestore(StartedConnections& started) {
    const azure::WriteWait stretch;
    for (auto& [name, write] : started.writes) {
        try {
            write.result();
        } catch (const std::exception& e) {
            vwanLogger().error("  **Error** Failed to add virtual hub connection " + name + " -" + e.what());
            ++started.failed;
        }
    }
    started.writes.clear();
    return std::exchange(started.failed, 0);
}

int VWanMgmt::restoreVhcConnection(const Value& vnet, const Value& vnetYaml, const Value& stored) {
    (void)vnet;
    (void)vnetYaml;
    StartedConnections started = startVhcConnectionRestore(stored);
    return awaitVhcConnectionRestore(started);
}

}  // namespace tq::arm::res
