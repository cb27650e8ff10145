#include "tq/arm/flipkit/kept_reads.h"

#include "tq/azure/ReadCache.h"

namespace tq::arm::kept {
namespace {

// One VNet as one principal sees it through one endpoint.
std::string vnetKey(const char* kind, const azure::NetworkManagementClient& client, const std::string& rg,
                    const std::string& name) {
    const auto& token = client.arm()->credential();
    return std::string(kind) + "\n" + client.arm()->endpoint() + "\n" +
           toLower(client.subscriptionId() + "/" + rg + "/" + name) + "\n" + token->tenantId() + "\n" +
           token->clientId();
}

}  // namespace

std::shared_ptr<const Value> vnet(const azure::NetworkManagementClient& client, const std::string& rg,
                                  const std::string& name) {
    const std::string key = vnetKey("vnet", client, rg, name);
    if (auto hit = azure::ReadCache::lookupDerived<Value>(key)) return hit;
    auto read = std::make_shared<const Value>(client.virtual_networks().get(rg, name));
    // Read while a write of this run is under way, it may show that write half done: not kept.
    // Kept until a write of the run changes the VNet or a resource it names (a peering's far VNet).
    if (azure::ArmClient::inFlightCount() == 0)
        azure::ReadCache::storeDerived<Value>(key, read, azure::ReadCache::DependsOn::Resources, azure::ReadCache::idsIn(*read));
    return read;
}

std::shared_ptr<const Value> vnetIdentity(const azure::NetworkManagementClient& client, const std::string& rg,
                                          const std::string& name) {
    const std::string key = vnetKey("vnet-identity", client, rg, name);
    if (auto hit = azure::ReadCache::lookupDerived<Value>(key)) return hit;
    const auto read = vnet(client, rg, name);
    auto identity = std::make_shared<const Value>(Value{{"id", at(*read, "id")}, {"name", at(*read, "name")}});
    azure::ReadCache::storeDerived<Value>(key, identity, azure::ReadCache::DependsOn::ResourcesThemselves,
                                          {pyStr(at(*read, "id"))});
    return identity;
}

}  // namespace tq::arm::kept
