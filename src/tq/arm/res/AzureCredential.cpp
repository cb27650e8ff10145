#include "tq/arm/res/AzureCredential.h"

#include "tq/azure/TokenCredential.h"

namespace tq::arm::res {

AzureCredential::AzureCredential(std::string subId, std::string tenantId, std::string appId, std::string secretEnv)
    : subId_(std::move(subId)),
      token_(std::make_shared<tq::azure::TokenCredential>(std::move(tenantId), std::move(appId), std::move(secretEnv))) {}

// Both kinds of client authenticate as the same principal; the two getters exist because
// callers pick the credential by client family.
std::shared_ptr<tq::azure::TokenCredential> AzureCredential::getCSC() const { return token_; }
std::shared_ptr<tq::azure::TokenCredential> AzureCredential::getSPC() const { return token_; }

}  // namespace tq::arm::res
