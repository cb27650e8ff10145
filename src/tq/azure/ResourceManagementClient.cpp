#include "tq/azure/ResourceManagementClient.h"

namespace tq::azure {

namespace {
constexpr const char* kGroupsApi = "2021-04-01";
}

ResourceManagementClient::ResourceManagementClient(std::shared_ptr<TokenCredential> credential,
                                                   std::string subscriptionId, ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))), sub_(std::move(subscriptionId)) {
    if (sub_.empty()) throw ValueError("subscription id is empty");
}

std::vector<Value> ResourceGroups::list() const { return arm_->list(armPath({"subscriptions", sub_, "resourcegroups"}), kGroupsApi); }
Value ResourceGroups::get(const std::string& rg) const {
    return arm_->getJson(armPath({"subscriptions", sub_, "resourcegroups", rg}), kGroupsApi);
}

}  // namespace tq::azure
