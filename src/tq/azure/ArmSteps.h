#pragma once
// The Azure client's own steps of its request pipeline (net/Pipeline.h), in the order they
// are stacked under the write gate: cached listings dropped by a write, links kept on the
// trusted endpoint, reads paced, logging, then the bearer token.
#include <memory>
#include <string>
#include <vector>

#include "tq/azure/TokenCredential.h"
#include "tq/net/Pipeline.h"

namespace tq::azure {

// A write may change what a cached listing says: the read cache marks what it may have
// changed (Resource Graph queries only read).
net::Step dropCachedListings();
// An ARM path becomes a URL on `endpoint`; an absolute URL (a link from an answer) must be on
// the endpoint's origin, which alone is trusted with the token (AzureError UntrustedLink).
net::Step onEndpoint(std::string endpoint);
// Reads are paced by what Azure says is left of the principal's read bucket.
net::Step paceReads(std::string principal);
// Bearer authentication: the principal's token, and those of other tenants' principals in
// x-ms-authorization-auxiliary; every token is renewed once when Azure answers 401.
net::Step bearerAuth(std::shared_ptr<TokenCredential> cred, std::vector<std::shared_ptr<TokenCredential>> auxiliary);

// The URL of an ARM path or link on `endpoint` (see onEndpoint).
std::string onEndpointUrl(const std::string& endpoint, const std::string& pathOrUrl);

}  // namespace tq::azure
