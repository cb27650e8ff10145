#pragma once
// One S3 bucket as the system reaches it: the environment's credentials, region and endpoint
// (AWS_ENDPOINT_URL: path-style), and the request pipeline every S3 and STS request passes
// (the write gate, then SigV4 signing).
#include <functional>
#include <optional>
#include <string>

#include "tq/core/Value.h"
#include "tq/net/HttpClient.h"
#include "tq/net/Pipeline.h"

namespace tq {

struct S3 {
    std::string bucket, region, prefix, endpoint, keyId, secret, token;

    // The environment's credentials, region and endpoint, for a given bucket; a region given
    // here (from the YAML) comes before the environment's. ValueError without credentials.
    static S3 fromEnvironment(std::string bucket, std::string region = "");
    // The YAML's `aws` section (bucket, region, prefix); nullopt when there is none.
    static std::optional<S3> fromYaml(const Value& accounts_data);

    // The URL of an object (each key segment percent-encoded) with an optional raw query.
    std::string url(const std::string& key, const std::string& query = "") const;

    // The pipeline of this bucket's requests (and of STS's): the write gate naming `peer`,
    // then signing for `service`.
    net::Pipeline pipeline(const std::string& peer, const std::string& service) const;

    // Every S3 request passes here; in a dry run a request that changes the bucket (PUT,
    // DELETE, POST) is refused by the write gate: the callers' own dry-run branches come first,
    // the gate is the net under them. A body given here is signed by its hash; one that `extra`
    // streams is not.
    net::Response send(const std::string& method, const std::string& key, const std::string& query = "",
                       const std::string& body = "", net::Headers headers = {},
                       std::function<void(void*)> extra = nullptr) const;
};

}  // namespace tq
