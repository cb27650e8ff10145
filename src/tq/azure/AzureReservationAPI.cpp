#include "tq/azure/AzureReservationAPI.h"

namespace tq::azure {

AzureReservationAPI::AzureReservationAPI(std::shared_ptr<TokenCredential> credential, ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))) {}

Value Quota::get(const std::string& subscriptionId, const std::string& providerId, const std::string& location,
                 const std::string& resourceName) const {
    if (subscriptionId.empty() || providerId.empty() || location.empty())
        throw ValueError("subscription, provider and location are needed for a quota request");
    std::string path = armPath({"subscriptions", subscriptionId, "providers", "Microsoft.Capacity", "resourceProviders",
                                providerId, "locations", location, "serviceLimits", resourceName});
    constexpr const char* V = "2020-10-25";
    if (!resourceName.empty()) return arm_->getJson(path, V);
    Value all = Value::object();
    all["value"] = Value::array();
    for (auto& entry : arm_->list(path, V)) all["value"].push_back(std::move(entry));
    return all;
}

}  // namespace tq::azure
