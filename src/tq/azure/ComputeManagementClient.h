#pragma once
// Compute: ComputeManagementClient(cred->getSPC(), cred->getSubId()).
#include "tq/azure/ArmClient.h"

namespace tq::azure {

class VirtualMachineSizes {
public:
    VirtualMachineSizes(std::shared_ptr<ArmClient> arm, std::string sub) : arm_(std::move(arm)), sub_(std::move(sub)) {}
    // The sizes offered in a location: each {name, numberOfCores, memoryInMB, ...}
    // (attr(size, "number_of_cores")).
    std::vector<Value> list(const std::string& location) const;

private:
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

class ComputeManagementClient {
public:
    ComputeManagementClient(std::shared_ptr<TokenCredential> credential, std::string subscriptionId,
                            ArmOptions options = {});
    VirtualMachineSizes virtual_machine_sizes() const { return {arm_, sub_}; }

private:
    std::shared_ptr<ArmClient> arm_;
    std::string sub_;
};

}  // namespace tq::azure
