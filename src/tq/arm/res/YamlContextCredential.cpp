// Kept apart from the rest of YamlContext so that code using only the context does not pull in
// the Azure client layer.
#include "tq/arm/res/YamlContext.h"

namespace tq::arm::res {

std::shared_ptr<AzureCredential> YamlContext::generateAzureCredential(const std::string& subId) {
    const Value* record = findSubscriptionRecord(subscriptionMap_, subId);
    if (!record && has(subscriptionMap_, "nimbara")) record = &at(subscriptionMap_, "nimbara");
    if (!record) return nullptr;
    return std::make_shared<AzureCredential>(subId, pyStr(at(*record, "dir_id")), pyStr(at(*record, "app_id")),
                                             pyStr(at(*record, "secret_env")));
}

std::shared_ptr<AzureCredential> YamlContext::requireAzureCredential(const std::string& subId) {
    auto cred = generateAzureCredential(subId);
    if (!cred)
        throw KeyError("no Azure credential for subscription " + subId +
                       ": section azure_cred holds neither a record for it nor the 'nimbara' default");
    return cred;
}

}  // namespace tq::arm::res
