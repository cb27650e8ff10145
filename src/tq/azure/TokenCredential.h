#pragma once
// Client-credentials token source for one service principal. The client secret is read from
// the environment variable named at construction when a token is first needed; it is never
// stored in a message, a log line or an error.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "tq/net/HttpClient.h"

namespace tq::azure {

// Authority host: $AZURE_AUTHORITY_HOST, else https://login.microsoftonline.com (no trailing "/").
std::string authorityHost();
// Scope of management tokens: the Resource Manager endpoint in use ($TQ_ARM_ENDPOINT, so a
// sovereign cloud gets tokens for its own endpoint) followed by "/.default".
std::string managementScope();

class TokenCredential {
public:
    TokenCredential(std::string tenantId, std::string clientId, std::string secretEnv,
                    std::shared_ptr<net::HttpClient> http = nullptr);

    // A credential around a bearer token obtained elsewhere: given as is, never renewed.
    static std::shared_ptr<TokenCredential> fromToken(std::string token, std::shared_ptr<net::HttpClient> http = nullptr);

    // A bearer token for the management scope; fetched once and reused until shortly before
    // it expires (shared by every credential of the same principal and authority).
    // Throws tq::Error when the secret variable is unset and AzureError when the directory
    // refuses the request.
    std::string getToken();
    // Drops the cached token (after the service refused it).
    void invalidate();
    // Why no token could be asked for (no secret variable named, or it is unset or empty);
    // nullopt when the secret is at hand. Lets a program find it out before it changes anything.
    std::optional<std::string> secretMissing() const;

    const std::string& tenantId() const { return tenantId_; }
    const std::string& clientId() const { return clientId_; }
    const std::string& secretEnv() const { return secretEnv_; }
    const std::shared_ptr<net::HttpClient>& http() const { return http_; }

    // Test support: forget every cached token.
    static void clearCacheForTests();

private:
    std::string cacheKey() const;
    std::string tenantId_, clientId_, secretEnv_;
    std::shared_ptr<net::HttpClient> http_;
    std::optional<std::string> fixedToken_;
};

// The client-credentials request itself (no cache): token text and lifetime in seconds.
struct AccessToken {
    std::string token;
    std::chrono::seconds expiresIn{0};
};
AccessToken requestClientCredentialsToken(net::HttpClient& http, const std::string& authority,
                                          const std::string& tenantId, const std::string& clientId,
                                          const std::string& secret, const std::string& scope = managementScope());

}  // namespace tq::azure
