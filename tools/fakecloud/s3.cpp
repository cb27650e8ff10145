// S3, path-style, under /s3: the bucket and object calls the system makes; and STS AssumeRole
// under /sts/. Every request must carry a valid AWS SigV4 signature (Authorization header) by
// Options::s3AccessKeyId with Options::s3SecretAccessKey, or by a temporary key that STS issued
// (with its token): the signature is recomputed with the key's secret, as S3 does.
#include <chrono>
#include <ctime>
#include <optional>
#include <set>

#include "fakecloud/S3Store.h"
#include "fakecloud/internal.h"
#include "tq/net/SigV4.h"

namespace fakecloud {

namespace {

std::string xmlEscape(const std::string& s) {
    std::string out;
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

void s3Error(Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.contentType = "application/xml";
    res.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" + xmlEscape(message) +
               "</Message></Error>";
}

// A refused signature: the status, code and message S3 (or STS) answers with.
struct Refusal {
    int status;
    std::string code, message;
};

// The request's SigV4 signature checked as S3 (service "s3") or STS ("sts") checks it: a key
// the fake knows (the configured one, or one STS issued, with its session token), the same
// signature recomputed with that key's secret over the request as it arrived, the time within
// 15 minutes, every x-amz-* header signed and, for S3, the payload hash matching the body.
std::optional<Refusal> checkSignature(FakeCloud& cloud, const Request& req, const std::string& service) {
    namespace sigv4 = tq::net::sigv4;
    const bool s3 = service == "s3";
    const auto auth = sigv4::Authorization::parse(req.header("authorization"));
    if (!auth) return Refusal{403, "AccessDenied", "Access Denied"};
    if (auth->service != service)
        return Refusal{400, "AuthorizationHeaderMalformed", "The authorization header is malformed; the service '" +
                                                                 auth->service + "' is wrong; expecting '" + service + "'"};

    std::string secret;
    const auto& sessions = cloud.state<S3Store>("s3").sessions;
    if (const auto s = sessions.find(auth->keyId); s != sessions.end()) {
        if (req.header("x-amz-security-token") != s->second.token)
            return s3 ? Refusal{400, "InvalidToken", "The provided token is malformed or otherwise invalid."}
                      : Refusal{403, "InvalidClientTokenId", "The security token included in the request is invalid."};
        secret = s->second.secret;
    } else if (!cloud.options().s3AccessKeyId.empty() && auth->keyId == cloud.options().s3AccessKeyId) {
        if (!req.header("x-amz-security-token").empty())
            return s3 ? Refusal{400, "InvalidToken", "The provided token is malformed or otherwise invalid."}
                      : Refusal{403, "InvalidClientTokenId", "The security token included in the request is invalid."};
        secret = cloud.options().s3SecretAccessKey;
    } else {
        return s3 ? Refusal{403, "InvalidAccessKeyId", "The AWS Access Key Id you provided does not exist in our records."}
                  : Refusal{403, "InvalidClientTokenId", "The security token included in the request is invalid."};
    }

    const std::string amzDate = req.header("x-amz-date");
    std::tm tm{};
    if (amzDate.size() != 16 || !strptime(amzDate.c_str(), "%Y%m%dT%H%M%SZ", &tm))
        return Refusal{403, "AccessDenied", "AWS authentication requires a valid Date or x-amz-date header"};
    const auto skew = std::chrono::system_clock::now() - std::chrono::system_clock::from_time_t(timegm(&tm));
    if (skew > std::chrono::minutes(15) || skew < -std::chrono::minutes(15))
        return Refusal{403, "RequestTimeTooSkewed",
                       "The difference between the request time and the current time is too large."};
    if (auth->date != amzDate.substr(0, 8))
        return Refusal{400, "AuthorizationHeaderMalformed", "The authorization header is malformed; Invalid credential date."};

    const std::set<std::string> signedNames(auth->signedHeaders.begin(), auth->signedHeaders.end());
    if (!signedNames.count("host")) return Refusal{403, "AccessDenied", "Host must be a signed header"};
    for (const auto& [name, value] : req.headers)
        if (name.rfind("x-amz-", 0) == 0 && !signedNames.count(name))
            return Refusal{403, "AccessDenied", "There were headers present in the request which were not signed"};

    sigv4::Parts parts{req.method, req.target, req.query, {}, ""};
    for (const auto& name : auth->signedHeaders) {
        const auto h = req.headers.find(name);
        if (h == req.headers.end()) return Refusal{403, "SignatureDoesNotMatch", "a signed header is missing: " + name};
        parts.headers.emplace_back(name, h->second);
    }
    if (s3) {
        parts.payloadHash = req.header("x-amz-content-sha256");
        if (parts.payloadHash.empty())
            return Refusal{400, "InvalidRequest", "Missing required header for this request: x-amz-content-sha256"};
        if (parts.payloadHash != sigv4::UNSIGNED_PAYLOAD && parts.payloadHash != sigv4::sha256Hex(req.body))
            return Refusal{400, "XAmzContentSHA256Mismatch",
                           "The provided 'x-amz-content-sha256' header does not match what was computed."};
    } else {
        parts.payloadHash = sigv4::sha256Hex(req.body);
    }
    if (sigv4::signature(parts, secret, amzDate, auth->region, service) != auth->signature)
        return Refusal{403, "SignatureDoesNotMatch",
                       "The request signature we calculated does not match the signature you provided. Check your key "
                       "and signing method."};
    return std::nullopt;
}

bool signedOk(FakeCloud& cloud, const Request& req, Response& res) {
    const auto refusal = checkSignature(cloud, req, "s3");
    if (!refusal) return true;
    ++cloud.state<S3Store>("s3").refused;
    s3Error(res, refusal->status, refusal->code, refusal->message);
    return false;
}

std::string s3FormDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
                   std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::map<std::string, std::string> formFields(const std::string& body) {
    std::map<std::string, std::string> fields;
    size_t start = 0;
    while (start <= body.size()) {
        const size_t amp = body.find('&', start);
        const std::string pair = body.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
        if (const size_t eq = pair.find('='); eq != std::string::npos)
            fields[s3FormDecode(pair.substr(0, eq))] = s3FormDecode(pair.substr(eq + 1));
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return fields;
}

void stsError(Response& res, int status, const std::string& code, const std::string& message) {
    res.status = status;
    res.contentType = "text/xml";
    res.body = "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type><Code>" + code +
               "</Code><Message>" + xmlEscape(message) + "</Message></Error></ErrorResponse>";
}

// STS AssumeRole: a signed form POST naming a role that the store grants.
void installStsRoutes(FakeCloud& cloud, S3Store& store) {
    cloud.route("POST", "/sts/?", [&cloud, &store](const Request& req, Response& res) {
        if (const auto refusal = checkSignature(cloud, req, "sts")) {
            ++store.refused;
            return stsError(res, refusal->status, refusal->code, refusal->message);
        }
        const auto fields = formFields(req.body);
        const auto field = [&fields](const std::string& name) {
            const auto f = fields.find(name);
            return f == fields.end() ? std::string() : f->second;
        };
        if (field("Action") != "AssumeRole" || field("Version") != "2011-06-15")
            return stsError(res, 400, "InvalidAction", "Could not find operation " + field("Action"));
        if (field("RoleSessionName").empty())
            return stsError(res, 400, "ValidationError", "RoleSessionName is required");
        const std::string arn = field("RoleArn");
        if (!store.roles.count(arn))
            return stsError(res, 403, "AccessDenied", "User is not authorized to perform: sts:AssumeRole on resource: " + arn);
        const std::string n = std::to_string(store.sessions.size() + 1);
        const std::string id = "ASIAFAKESESSION" + n, secret = "fake-session-secret-" + n, token = "fake-session-token-" + n;
        store.sessions[id] = S3Session{secret, token};
        store.assumedRoles.push_back(arn);
        res.status = 200;
        res.contentType = "text/xml";
        res.body = "<AssumeRoleResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><AssumeRoleResult><Credentials>"
                   "<AccessKeyId>" + id + "</AccessKeyId><SecretAccessKey>" + secret + "</SecretAccessKey><SessionToken>" +
                   token + "</SessionToken><Expiration>2099-01-01T00:00:00Z</Expiration></Credentials>"
                   "<AssumedRoleUser><Arn>" + xmlEscape(arn) + "/" + xmlEscape(field("RoleSessionName")) +
                   "</Arn></AssumedRoleUser></AssumeRoleResult></AssumeRoleResponse>";
    }, false);
}

}  // namespace

void loadS3State(FakeCloud& cloud, const Value& estate) {
    if (!estate.is_object() || !estate.contains("s3")) return;
    const Value& section = estate["s3"];
    if (!section.is_object()) throw std::runtime_error("estate: \"s3\" must be an object");
    auto& store = cloud.state<S3Store>("s3");
    if (const Value key = section.value("access_key", Value()); !key.is_null()) {
        if (!key.is_object() || !key.value("id", Value()).is_string() || !key.value("secret", Value()).is_string())
            throw std::runtime_error("estate: s3.access_key holds the texts \"id\" and \"secret\"");
        cloud.options().s3AccessKeyId = key["id"].get<std::string>();
        cloud.options().s3SecretAccessKey = key["secret"].get<std::string>();
    }
    for (const auto& role : section.value("roles", Value::array())) {
        if (!role.is_string()) throw std::runtime_error("estate: s3.roles holds role ARNs (texts)");
        store.roles.insert(role.get<std::string>());
    }
    const Value buckets = section.value("buckets", Value::object());
    for (const auto& [bucket, objects] : buckets.items()) {
        auto& b = store.buckets[bucket];
        if (!objects.is_object()) throw std::runtime_error("estate: s3.buckets." + bucket + " must map keys to texts");
        for (const auto& [key, body] : objects.items()) {
            if (!body.is_string()) throw std::runtime_error("estate: s3 object " + key + " must be a text");
            b[key].body = body.get<std::string>();
        }
    }
}

void installS3Routes(FakeCloud& cloud) {
    auto& store = cloud.state<S3Store>("s3");
    installStsRoutes(cloud, store);
    const std::string bucketPath = "/s3/([^/]+)/?";
    const std::string objectPath = "/s3/([^/]+)/(.+)";

    cloud.route("HEAD", bucketPath, [&cloud, &store](const Request& req, Response& res) {
        if (!signedOk(cloud, req, res)) return;
        res.status = store.buckets.count(req.match[1]) ? 200 : 404;
        res.contentType = "application/xml";
    }, false);
    cloud.route("PUT", bucketPath, [&cloud, &store](const Request& req, Response& res) {
        if (!signedOk(cloud, req, res)) return;
        store.buckets[req.match[1]];
        res.status = 200;
        res.contentType = "application/xml";
    }, false);
    cloud.route("GET", bucketPath, [&cloud, &store](const Request& req, Response& res) {
        if (!signedOk(cloud, req, res)) return;
        auto b = store.buckets.find(req.match[1]);
        if (b == store.buckets.end()) return s3Error(res, 404, "NoSuchBucket", "The specified bucket does not exist");
        const std::string prefix = req.param("prefix");
        const std::string after = req.param("continuation-token");
        const size_t maxKeys = 1000;
        std::string keys, next;
        size_t n = 0;
        for (auto it = b->second.lower_bound(after.empty() ? prefix : after); it != b->second.end(); ++it) {
            if (it->first.rfind(prefix, 0) != 0) break;
            if (!after.empty() && it->first == after) continue;
            if (n == maxKeys) {
                next = std::prev(it)->first;
                break;
            }
            keys += "<Contents><Key>" + xmlEscape(it->first) + "</Key><Size>" + std::to_string(it->second.body.size()) +
                    "</Size></Contents>";
            ++n;
        }
        res.status = 200;
        res.contentType = "application/xml";
        res.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>" + xmlEscape(b->first) +
                   "</Name><Prefix>" + xmlEscape(prefix) + "</Prefix><KeyCount>" + std::to_string(n) +
                   "</KeyCount><IsTruncated>" + (next.empty() ? "false" : "true") + "</IsTruncated>" +
                   (next.empty() ? "" : "<NextContinuationToken>" + xmlEscape(next) + "</NextContinuationToken>") + keys +
                   "</ListBucketResult>";
    }, false);
    cloud.route("PUT", objectPath, [&cloud, &store](const Request& req, Response& res) {
        if (!signedOk(cloud, req, res)) return;
        auto b = store.buckets.find(req.match[1]);
        if (b == store.buckets.end()) return s3Error(res, 404, "NoSuchBucket", "The specified bucket does not exist");
        S3Object obj;
        obj.body = req.body;
        for (const auto& [k, v] : req.headers)
            if (k.rfind("x-amz-meta-", 0) == 0) obj.metadata[k] = v;
        b->second[req.match[2]] = std::move(obj);
        res.status = 200;
        res.contentType = "application/xml";
    }, false);
    cloud.route("GET", objectPath, [&cloud, &store](const Request& req, Response& res) {
        if (!signedOk(cloud, req, res)) return;
        auto b = store.buckets.find(req.match[1]);
        if (b == store.buckets.end()) return s3Error(res, 404, "NoSuchBucket", "The specified bucket does not exist");
        auto o = b->second.find(req.match[2]);
        if (o == b->second.end()) return s3Error(res, 404, "NoSuchKey", "The specified key does not exist.");
        res.status = 200;
        res.contentType = "application/octet-stream";
        res.body = o->second.body;
    }, false);
    cloud.route("DELETE", objectPath, [&cloud, &store](const Request& req, Response& res) {
        if (!signedOk(cloud, req, res)) return;
        auto b = store.buckets.find(req.match[1]);
        if (b == store.buckets.end()) return s3Error(res, 404, "NoSuchBucket", "The specified bucket does not exist");
        b->second.erase(req.match[2]);
        res.status = 204;
        res.contentType = "application/xml";
    }, false);
}

}  // namespace fakecloud
