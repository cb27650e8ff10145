#include "tq/azure/ManagementLockClient.h"

namespace tq::azure {

namespace {
constexpr const char* kLockApi = "2020-05-01";
}

ManagementLockClient::ManagementLockClient(std::shared_ptr<TokenCredential> credential, std::string subscriptionId,
                                           ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))), sub_(std::move(subscriptionId)) {
    if (sub_.empty()) throw ValueError("subscription id is empty");
}

std::string ManagementLocks::resourcePath(const std::string& rg, const std::string& ns, const std::string& parent,
                                          const std::string& type, const std::string& name) const {
    if (rg.empty() || ns.empty() || type.empty() || name.empty())
        throw ValueError("resource group, provider, resource type and name are needed to address a lock");
    return armPath({"subscriptions", sub_, "resourcegroups", rg, "providers", ns}) + armSubPath(parent) +
           armSubPath(type) + armPath({name, "providers", "Microsoft.Authorization", "locks"});
}

std::vector<Value> ManagementLocks::list_at_resource_level(const std::string& rg, const std::string& ns,
                                                           const std::string& parent, const std::string& type,
                                                           const std::string& name) const {
    return arm_->list(resourcePath(rg, ns, parent, type, name), kLockApi);
}

void ManagementLocks::delete_at_resource_level(const std::string& rg, const std::string& ns, const std::string& parent,
                                               const std::string& type, const std::string& name,
                                               const std::string& lockName) const {
    if (lockName.empty()) throw ValueError("lock name is empty");
    arm_->deleteNow(resourcePath(rg, ns, parent, type, name) + armPath({lockName}), kLockApi);
}

}  // namespace tq::azure
