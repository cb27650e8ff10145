#pragma once
// One subscription's Azure credential: a token source for the management endpoints and the
// subscription it is for.
#include <memory>
#include <string>

namespace tq::azure {
class TokenCredential;  // client-credentials token source (src/tq/azure)
}

namespace tq::arm::res {

class AzureCredential {
public:
    // tenantId = the record's dir_id, appId = app_id, secretEnv = name of the environment
    // variable holding the client secret (the secret itself is read lazily, never logged).
    AzureCredential(std::string subId, std::string tenantId, std::string appId, std::string secretEnv);

    // Credential for the network, Resource Graph and quota clients.
    std::shared_ptr<tq::azure::TokenCredential> getCSC() const;
    // Credential for the compute, resource and management-lock clients.
    std::shared_ptr<tq::azure::TokenCredential> getSPC() const;
    const std::string& getSubId() const { return subId_; }

private:
    std::string subId_;
    std::shared_ptr<tq::azure::TokenCredential> token_;
};

}  // namespace tq::arm::res
