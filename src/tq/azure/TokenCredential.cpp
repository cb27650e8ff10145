#include "tq/azure/TokenCredential.h"

#include <cstdlib>
#include <map>

#include "tq/azure/ArmClient.h"
#include "tq/azure/ArmError.h"
#include "tq/net/Pipeline.h"

namespace tq::azure {

namespace {

struct CachedToken {
    std::string token;
    std::chrono::steady_clock::time_point refreshAt;
};

std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}
std::map<std::string, CachedToken>& cache() {
    static std::map<std::string, CachedToken> c;
    return c;
}

// Refresh this long before the token runs out, so no request carries a token that expires
// in flight.
constexpr std::chrono::seconds kRefreshMargin{300};

std::string withoutTrailingSlash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string authorityHost() {
    const char* env = std::getenv("AZURE_AUTHORITY_HOST");
    return withoutTrailingSlash(env && *env ? env : "https://login.microsoftonline.com");
}

std::string managementScope() { return armEndpoint() + "/.default"; }

AccessToken requestClientCredentialsToken(net::HttpClient& http, const std::string& authority,
                                          const std::string& tenantId, const std::string& clientId,
                                          const std::string& secret, const std::string& scope) {
    if (tenantId.empty()) throw ValueError("no tenant id for the token request");
    std::string url = withoutTrailingSlash(authority) + "/" + net::urlEncode(tenantId) + "/oauth2/v2.0/token";
    std::string body = net::formEncode(
        {{"grant_type", "client_credentials"}, {"client_id", clientId}, {"client_secret", secret}, {"scope", scope}});
    // Asking for a token changes nothing, so it passes the write gate in a dry run too.
    const net::Pipeline pipeline({net::writeGate("the directory")}, [&http](const net::Request& r) { return http.send(r); });
    net::Response r = pipeline.send(net::Request{
        "POST", url, {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}}, body, {}});
    if (!r.ok()) {
        AzureError e = errorFromResponse(r, "POST " + url);
        throw AzureError(e.status, redact(e.code, secret), redact(e.message, secret), e.call);
    }
    Value v;
    try {
        v = r.json();
    } catch (const ValueError&) {
        throw AzureError(r.status, "InvalidTokenResponse", "token endpoint answered with a body that is not JSON");
    }
    if (!v.is_object() || !v.contains("access_token") || !v["access_token"].is_string())
        throw AzureError(r.status, "InvalidTokenResponse", "token endpoint answer holds no access_token");
    AccessToken t;
    t.token = v["access_token"].get<std::string>();
    long expires = 3600;
    if (auto it = v.find("expires_in"); it != v.end()) {
        if (it->is_number_integer()) expires = it->get<long>();
        else if (it->is_string()) {
            try {
                expires = std::stol(it->get<std::string>());
            } catch (const std::exception&) {
            }
        }
    }
    t.expiresIn = std::chrono::seconds(expires);
    return t;
}

TokenCredential::TokenCredential(std::string tenantId, std::string clientId, std::string secretEnv,
                                 std::shared_ptr<net::HttpClient> http)
    : tenantId_(std::move(tenantId)),
      clientId_(std::move(clientId)),
      secretEnv_(std::move(secretEnv)),
      http_(http ? std::move(http) : net::HttpClient::shared()) {}

std::string TokenCredential::cacheKey() const {
    return authorityHost() + "\n" + managementScope() + "\n" + tenantId_ + "\n" + clientId_ + "\n" + secretEnv_;
}

std::shared_ptr<TokenCredential> TokenCredential::fromToken(std::string token, std::shared_ptr<net::HttpClient> http) {
    auto cred = std::make_shared<TokenCredential>("", "", "", std::move(http));
    cred->fixedToken_ = std::move(token);
    return cred;
}

std::string TokenCredential::getToken() {
    if (fixedToken_) return *fixedToken_;
    const std::string key = cacheKey();
    {
        std::lock_guard g(cacheMutex());
        auto it = cache().find(key);
        if (it != cache().end() && std::chrono::steady_clock::now() < it->second.refreshAt) return it->second.token;
    }
    if (auto missing = secretMissing()) throw Error(*missing);
    const char* secret = std::getenv(secretEnv_.c_str());
    AccessToken t = requestClientCredentialsToken(*http_, authorityHost(), tenantId_, clientId_, secret, managementScope());
    auto lifetime = t.expiresIn > 2 * kRefreshMargin ? t.expiresIn - kRefreshMargin : t.expiresIn / 2;
    std::lock_guard g(cacheMutex());
    cache()[key] = CachedToken{t.token, std::chrono::steady_clock::now() + lifetime};
    return t.token;
}

std::optional<std::string> TokenCredential::secretMissing() const {
    if (fixedToken_) return std::nullopt;
    if (secretEnv_.empty()) return "no environment variable is named for the client secret of app " + clientId_;
    const char* secret = std::getenv(secretEnv_.c_str());
    if (!secret || !*secret) return "environment variable " + secretEnv_ + " (client secret of app " + clientId_ + ") is not set";
    return std::nullopt;
}

void TokenCredential::invalidate() {
    if (fixedToken_) return;
    std::lock_guard g(cacheMutex());
    cache().erase(cacheKey());
}

void TokenCredential::clearCacheForTests() {
    std::lock_guard g(cacheMutex());
    cache().clear();
}

}  // namespace tq::azure
