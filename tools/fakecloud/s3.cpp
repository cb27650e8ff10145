// S3, path-style, under /s3: the bucket and object calls the system makes; and STS AssumeRole
// under /sts/. Requests must be signed (AWS SigV4 Authorization header); with
// Options::s3AccessKeyId set, by that key or by a temporary key that STS issued (with its token).
#include <regex>

#include "fakecloud/S3Store.h"
#include "fakecloud/internal.h"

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

// The access key of a well-formed SigV4 header for `service`, or "" when there is none.
std::string signingKey(const Request& req, const std::string& service) {
    static const std::regex auth(R"(^AWS4-HMAC-SHA256 Credential=([^/]+)/\d{8}/[^/]+/([a-z0-9]+)/aws4_request, ?SignedHeaders=[^,]+, ?Signature=[0-9a-f]{64}$)");
    std::smatch m;
    const std::string header = req.header("authorization");
    if (!std::regex_match(header, m, auth) || m[2].str() != service || req.header("x-amz-date").empty()) return "";
    return m[1].str();
}

// The environment's key (when the fake is told one), or a temporary key with its token.
bool knownKey(FakeCloud& cloud, const Request& req, const std::string& key) {
    const auto& sessions = cloud.state<S3Store>("s3").sessions;
    if (const auto s = sessions.find(key); s != sessions.end()) return req.header("x-amz-security-token") == s->second;
    const std::string expected = cloud.options().s3AccessKeyId;
    return expected.empty() || key == expected;
}

bool signedOk(FakeCloud& cloud, const Request& req, Response& res) {
    const std::string key = signingKey(req, "s3");
    if (key.empty() || req.header("x-amz-content-sha256").empty() || !knownKey(cloud, req, key)) {
        ++cloud.state<S3Store>("s3").refused;
        s3Error(res, 403, "AccessDenied", "Access Denied");
        return false;
    }
    return true;
}

std::string formDecode(const std::string& s) {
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
            fields[formDecode(pair.substr(0, eq))] = formDecode(pair.substr(eq + 1));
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
        const std::string key = signingKey(req, "sts");
        if (key.empty() || !knownKey(cloud, req, key)) {
            ++store.refused;
            return stsError(res, 403, "SignatureDoesNotMatch", "The request signature is not valid");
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
        store.sessions[id] = token;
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
        if (b != store.buckets.end()) b->second.erase(req.match[2]);
        res.status = 204;
        res.contentType = "application/xml";
    }, false);
}

}  // namespace fakecloud
