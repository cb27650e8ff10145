#pragma once
// Management locks at resource level: ManagementLockClient(cred->getSPC(), cred->getSubId()).
// Arguments follow the resource's id: resource group, provider namespace
// ("Microsoft.Network"), parent resource path ("" when none; no empty URL segment is made),
// resource type ("virtualNetworks") and resource name.
#include "tq/azure/ArmClient.h"

namespace tq::azure {

class ManagementLocks {
public:
    ManagementLocks(std::shared_ptr<ArmClient> arm, std::string sub) : arm_(std::move(arm)), sub_(std::move(sub)) {}
    // Every lock at the resource's level (each with name, id, properties.level), in Azure's order.
    std::vector<Value> list_at_resource_level(const std::string& rg, const std::string& providerNamespace,
                                              const std::string& parentResourcePath, const std::string& resourceType,
                                              const std::string& resourceName) const;
    void delete_at_resource_level(const std::string& rg, const std::string& providerNamespace,
                                  const std::string& parentResourcePath, const std::string& resourceType,
                                  const std::string& resourceName, const std::string& lockName) const;

private:
    std::string resourcePath(const std::string& rg, const std::string& ns, const std::string& parent,
                             const std::string& type, const std::string& name) const;
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

class ManagementLockClient {
public:
    ManagementLockClient(std::shared_ptr<TokenCredential> credential, std::string subscriptionId,
                         ArmOptions options = {});
    ManagementLocks management_locks() const { return {arm_, sub_}; }

private:
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

}  // namespace tq::azure
