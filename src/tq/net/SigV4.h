#pragma once
// AWS Signature Version 4 in its header form: the client side signs S3 and STS requests, the
// fake S3 checks them the same way. Every part of the canonical request is built here from
// the request as it goes on the wire (decoded and encoded again), never from the order or
// encoding a caller happened to write, so a query of any order signs as the service checks it.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tq/core/Sha256.h"
#include "tq/net/HttpClient.h"
#include "tq/net/Pipeline.h"

namespace tq::net::sigv4 {

struct Credentials {
    std::string keyId;
    std::string secret;
    std::string token;  // session token of temporary credentials, else empty
};

// The payload hash of a body that is streamed and not hashed (S3 accepts it).
inline constexpr const char* UNSIGNED_PAYLOAD = "UNSIGNED-PAYLOAD";

using tq::sha256Hex;
std::string hmacSha256(std::string_view key, std::string_view data);  // raw bytes

// RFC 3986 encoding as the canonical request wants it: unreserved characters kept, every other
// byte as %XX with upper-case hex digits; with keepSlash, "/" stays (for paths).
std::string uriEncode(std::string_view s, bool keepSlash = false);
// Percent-decoding only ("+" stays "+").
std::string percentDecode(std::string_view s);

// The query of the canonical request: each name and value decoded and encoded again, sorted
// by name, then by value; a name without "=" has an empty value.
std::string canonicalQuery(std::string_view rawQuery);
// The path of the canonical request as S3 forms it: each segment decoded and encoded once,
// "/" kept, no dot-segment removal; an empty path is "/".
std::string canonicalPath(std::string_view rawPath);

// What a signature covers.
struct Parts {
    std::string method;
    std::string path;   // as sent (percent-encoded)
    std::string query;  // as sent, without "?"
    std::vector<std::pair<std::string, std::string>> headers;  // the signed headers, any case
    std::string payloadHash;
};
std::string canonicalRequest(const Parts& parts);
// "a;b;c": the lower-cased, sorted names of parts.headers.
std::string signedHeaders(const Parts& parts);
// The hex signature of the parts for that secret, time ("20130524T000000Z"), region and service.
std::string signature(const Parts& parts, const std::string& secret, const std::string& amzDate,
                      const std::string& region, const std::string& service);

// An Authorization header of the form
// "AWS4-HMAC-SHA256 Credential=<key>/<date>/<region>/<service>/aws4_request, SignedHeaders=..., Signature=...".
struct Authorization {
    std::string keyId, date, region, service;
    std::vector<std::string> signedHeaders;  // as listed
    std::string signature;
    static std::optional<Authorization> parse(std::string_view header);
};

// "20130524T000000Z" for that time (UTC).
std::string amzDate(std::chrono::system_clock::time_point t);

// Signs the request in place for the region and service: sets Host, X-Amz-Date, the session
// token when there is one, X-Amz-Content-Sha256 for S3, then Authorization over Host, any
// Content-Type and every X-Amz-* header. `payloadHash` is sha256Hex(body) or UNSIGNED_PAYLOAD.
void sign(Request& request, const Credentials& credentials, const std::string& region, const std::string& service,
          const std::string& payloadHash, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// The authentication step of the S3 and STS pipelines: signs each request that passes, its body
// by its hash, or UNSIGNED_PAYLOAD when the body is streamed (Request::customize set).
Step signing(Credentials credentials, std::string region, std::string service);

}  // namespace tq::net::sigv4
