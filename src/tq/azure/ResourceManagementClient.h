#pragma once
// Resource groups of one subscription: ResourceManagementClient(cred->getSPC(), cred->getSubId()).
#include "tq/azure/ArmClient.h"

namespace tq::azure {

class ResourceGroups {
public:
    ResourceGroups(std::shared_ptr<ArmClient> arm, std::string sub) : arm_(std::move(arm)), sub_(std::move(sub)) {}
    std::vector<Value> list() const;  // every resource group, in Azure's order
    Value get(const std::string& rg) const;

private:
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

class ResourceManagementClient {
public:
    ResourceManagementClient(std::shared_ptr<TokenCredential> credential, std::string subscriptionId,
                             ArmOptions options = {});
    ResourceGroups resource_groups() const { return {arm_, sub_}; }

private:
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

}  // namespace tq::azure
