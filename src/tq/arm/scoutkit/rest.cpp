// Direct Azure REST calls with a bearer token: an access token by client credentials, the
// subscription list and a gateway's learned routes.
#include "tq/arm/scoutkit.h"
#include "tq/azure/ArmError.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/TokenCredential.h"
#include "tq/net/HttpClient.h"

namespace tq::arm {

namespace {
std::string textArg(const Value& v, const char* what) {
    if (!v.is_string()) throw TypeError(std::string(what) + " must be text, not " + pyStr(v));
    return v.get<std::string>();
}

// Like textArg, but the value of a secret or token never goes into the error text.
std::string secretArg(const Value& v, const char* what) {
    if (!v.is_string()) throw TypeError(std::string(what) + " must be text");
    return v.get<std::string>();
}
}  // namespace

std::optional<std::string> Scoutkit::getAccessToken(const Value& tenant_id, const Value& application_id,
                                                    const Value& application_secret) {
    auto& logger = log::getLogger(LOGGER_NAME);
    const std::string secret = application_secret.is_string() ? application_secret.get<std::string>() : "";
    try {
        const std::string tenant = textArg(tenant_id, "tenant id");
        const std::string appId = textArg(application_id, "application id");
        secretArg(application_secret, "application secret");
        return azure::requestClientCredentialsToken(*net::HttpClient::shared(), azure::authorityHost(), tenant, appId,
                                                    secret)
            .token;
    } catch (const AzureError& e) {
        // A granted answer that carries no token.
        if (e.status >= 200 && e.status < 300) return std::nullopt;
        logger.error(azure::redact(e.what(), secret));
    } catch (const std::exception& e) {
        logger.error(azure::redact(e.what(), secret));
    }
    return std::nullopt;
}

void Scoutkit::getSubscriptions(const std::optional<std::string>& accessToken) {
    auto& logger = log::getLogger(LOGGER_NAME);
    if (!accessToken) throw TypeError("no access token to list the subscriptions with");
    const std::string url = azure::armEndpoint() + "/subscriptions/?api-version=2015-01-01";
    const net::Response answer = net::HttpClient::shared()->get(url, {{"Authorization", "Bearer " + *accessToken}});
    const Value body = answer.json();
    for (const auto& subscription : at(body, "value"))
        logger.info(pyStr(at(subscription, "displayName")) + ":" + pyStr(at(subscription, "subscriptionId")));
}

Value Scoutkit::getVngLearnedRoutes(const Value& cred, const std::string& rgName, const std::string& vngName) {
    const std::string subscriptionId = pyStr(at(cred, "subscription_id"));
    const std::string token = secretArg(at(cred, "accessToken"), "access token");
    azure::NetworkManagementClient client(azure::TokenCredential::fromToken(token), subscriptionId);
    // Azure answers 202 and computes the routes; the result is fetched once it is ready.
    return client.virtual_network_gateways().begin_get_learned_routes(rgName, vngName, API_VERSION).result();
}

}  // namespace tq::arm
