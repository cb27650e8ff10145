/*
 * Builds an S3 bucket handle from the YAML's aws section and the AWS environment variables, and
 * sends its requests. fromYaml checks the bucket name, leaves credentials, region and endpoint to
 * fromEnvironment, then trims the key prefix. send fills a request, builds its URL through url,
 * and passes it to a fresh pipeline, which applies the write gate and SigV4 signing before the
 * shared HTTP client.
 */
#include "tq/S3Client.h"

#include <cstdlib>

#include "tq/net/SigV4.h"

namespace tq {

namespace {

std::string environmentValue(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

}  // namespace

S3 S3::fromEnvironment(std::string bucket, std::string region) {
    S3 s;
    s.bucket = std::move(bucket);
    s.region = std::move(region);
    // Region order: the one given, then AWS_REGION, then AWS_DEFAULT_REGION, then us-east-1.
    if (s.region.empty()) s.region = environmentValue("AWS_REGION");
    if (s.region.empty()) s.region = environmentValue("AWS_DEFAULT_REGION");
    if (s.region.empty()) s.region = "us-east-1";
    s.endpoint = environmentValue("AWS_ENDPOINT_URL");
    if (s.endpoint.empty()) s.endpoint = "https://s3." + s.region + ".amazonaws.com";
    while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
    s.keyId = environmentValue("AWS_ACCESS_KEY_ID");
    s.secret = environmentValue("AWS_SECRET_ACCESS_KEY");
    // The session token may stay empty; only the key id and the secret are required.
    s.token = environmentValue("AWS_SESSION_TOKEN");
    if (s.keyId.empty() || s.secret.empty())
        throw ValueError("S3 access needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment");
    return s;
}

std::optional<S3> S3::fromYaml(const Value& accounts_data) {
    const Value section = get(accounts_data, "aws");
    if (!section.is_object()) return std::nullopt;
    const Value bucket = get(section, "bucket");
    // An aws section without a non-empty bucket string is refused, not ignored; only a missing or
    // non-mapping section means no S3 handle.
    if (!bucket.is_string() || bucket.get<std::string>().empty())
        throw ValueError("YAML aws section: 'bucket' must name the S3 bucket");
    const Value region = get(section, "region");
    S3 s = fromEnvironment(bucket.get<std::string>(), region.is_string() ? region.get<std::string>() : "");
    const Value prefix = get(section, "prefix");
    // A non-string prefix is ignored. Slashes are then trimmed at both ends, so "/a/b/" becomes
    // "a/b" and a prefix of only slashes becomes empty.
    if (prefix.is_string()) s.prefix = prefix.get<std::string>();
    while (!s.prefix.empty() && s.prefix.back() == '/') s.prefix.pop_back();
    while (!s.prefix.empty() && s.prefix.front() == '/') s.prefix.erase(0, 1);
    return s;
}

std::string S3::url(const std::string& key, const std::string& query) const {
    std::string u = endpoint + "/" + net::urlEncode(bucket);
    if (!key.empty()) {
        // Each segment between slashes is percent-encoded on its own, so the separating slashes
        // stay literal in the path.
        for (const auto& part : pySplit(key, "/")) u += "/" + net::urlEncode(part);
    }
    if (!query.empty()) u += "?" + query;
    return u;
}

net::Pipeline S3::pipeline(const std::string& peer, const std::string& service) const {
    return net::Pipeline({net::writeGate(peer), net::sigv4::signing({keyId, secret, token}, region, service)},
                         net::HttpClient::shared());
}

net::Response S3::send(const std::string& method, const std::string& key, const std::string& query,
                       const std::string& body, net::Headers headers, std::function<void(void*)> extra) const {
    net::Request r;
    r.method = method;
    // Only GET and HEAD are treated as not changing the bucket; every other method is marked as a
    // change for the write gate.
    r.changes = method != "GET" && method != "HEAD";
    r.what = method + " " + bucket + (key.empty() ? "" : "/" + key);
    // The query is put into its canonical form before it goes into the URL.
    r.url = url(key, net::sigv4::canonicalQuery(query));
    r.body = body;
    r.headers = std::move(headers);
    // The request gets a customize hook only when extra was given.
    if (extra) r.customize = [extra](void* h) { extra(h); };
    // A new pipeline is built for each request, naming the peer "S3" and signing for service "s3".
    return pipeline("S3", "s3").send(std::move(r));
}

}  // namespace tq
