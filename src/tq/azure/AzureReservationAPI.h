#pragma once
// Quota (service limits) of a resource provider in a location: AzureReservationAPI(cred->getCSC()).
#include "tq/azure/ArmClient.h"

namespace tq::azure {

class Quota {
public:
    explicit Quota(std::shared_ptr<ArmClient> arm) : arm_(std::move(arm)) {}
    // quota.get(subscriptionId, "Microsoft.Compute", region, resourceName).
    // With an empty resourceName: every quota entry of the region, all pages, as
    // {"value": [entry...]}; an entry is {name, id, properties: {limit, currentValue, unit,
    // name: {value, localizedValue}}}. With a name: that one entry.
    Value get(const std::string& subscriptionId, const std::string& providerId, const std::string& location,
              const std::string& resourceName) const;

private:
    std::shared_ptr<ArmClient> arm_;
};

class AzureReservationAPI {
public:
    explicit AzureReservationAPI(std::shared_ptr<TokenCredential> credential, ArmOptions options = {});
    Quota quota() const { return Quota(arm_); }

private:
    std::shared_ptr<ArmClient> arm_;
};

}  // namespace tq::azure
