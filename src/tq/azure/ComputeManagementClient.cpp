#include "tq/azure/ComputeManagementClient.h"

namespace tq::azure {

ComputeManagementClient::ComputeManagementClient(std::shared_ptr<TokenCredential> credential,
                                                 std::string subscriptionId, ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))), sub_(std::move(subscriptionId)) {
    if (sub_.empty()) throw ValueError("subscription id is empty");
}

std::vector<Value> VirtualMachineSizes::list(const std::string& location) const {
    if (location.empty()) throw ValueError("location is empty");
    return arm_->list(armPath({"subscriptions", sub_, "providers", "Microsoft.Compute", "locations", location, "vmSizes"}),
                      "2024-07-01");
}

}  // namespace tq::azure
