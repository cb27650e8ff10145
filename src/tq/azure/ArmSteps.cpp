#include "tq/azure/ArmSteps.h"

#include "tq/azure/ArmClient.h"
#include "tq/azure/ArmDetail.h"
#include "tq/azure/ArmError.h"
#include "tq/azure/ReadCache.h"
#include "tq/azure/ReadPacer.h"

namespace tq::azure {

net::Step dropCachedListings() {
    return [](net::Request& request, const net::Next& next) {
        if (request.method != "GET" && request.url.find("/providers/Microsoft.ResourceGraph/") == std::string::npos)
            ReadCache::noteWrite(request.method, request.url, request.body);
        return next(request);
    };
}

std::string onEndpointUrl(const std::string& endpoint, const std::string& pathOrUrl) {
    if (pathOrUrl.find("://") == std::string::npos) return endpoint + pathOrUrl;
    const std::string linkOrigin = ArmClient::originOf(pathOrUrl);
    if (linkOrigin.empty() || linkOrigin != ArmClient::originOf(endpoint))
        throw AzureError(0, "UntrustedLink",
                         "Azure answered with a link to another host: " + armdetail::withoutQuery(pathOrUrl));
    return pathOrUrl;
}

net::Step onEndpoint(std::string endpoint) {
    return [endpoint = std::move(endpoint)](net::Request& request, const net::Next& next) {
        request.url = onEndpointUrl(endpoint, request.url);
        return next(request);
    };
}

net::Step paceReads(std::string principal) {
    return [principal = std::move(principal)](net::Request& request, const net::Next& next) {
        const std::string bucket = ReadPacer::bucketOf(request.method, request.url, principal);
        ReadPacer::beforeRead(bucket);
        net::Response r;
        try {
            r = next(request);
        } catch (...) {
            ReadPacer::afterRead(bucket, nullptr);
            throw;
        }
        ReadPacer::afterRead(bucket, &r);
        return r;
    };
}

net::Step bearerAuth(std::shared_ptr<TokenCredential> cred, std::vector<std::shared_ptr<TokenCredential>> auxiliary) {
    return [cred = std::move(cred), auxiliary = std::move(auxiliary)](net::Request& request, const net::Next& next) {
        auto withTokens = [&] {
            net::Request r = request;
            r.headers.insert(r.headers.begin(), {"Authorization", "Bearer " + cred->getToken()});
            if (!auxiliary.empty()) {
                std::string tokens;
                for (const auto& aux : auxiliary) tokens += (tokens.empty() ? "" : ", ") + ("Bearer " + aux->getToken());
                r.headers.emplace_back("x-ms-authorization-auxiliary", tokens);
            }
            return next(r);
        };
        net::Response r = withTokens();
        if (r.status == 401) {
            cred->invalidate();
            for (const auto& aux : auxiliary) aux->invalidate();
            r = withTokens();
        }
        return r;
    };
}

}  // namespace tq::azure
