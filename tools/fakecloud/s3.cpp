// S3, path-style, under /s3: the bucket and object calls the system makes. Requests must be
// signed (AWS SigV4 Authorization header); with Options::s3AccessKeyId set, by that key.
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

bool signedOk(FakeCloud& cloud, const Request& req, Response& res) {
    static const std::regex auth(R"(^AWS4-HMAC-SHA256 Credential=([^/]+)/\d{8}/[^/]+/s3/aws4_request, ?SignedHeaders=[^,]+, ?Signature=[0-9a-f]{64}$)");
    std::smatch m;
    const std::string header = req.header("authorization");
    const std::string expected = cloud.options().s3AccessKeyId;
    if (!std::regex_match(header, m, auth) || req.header("x-amz-date").empty() ||
        req.header("x-amz-content-sha256").empty() || (!expected.empty() && m[1].str() != expected)) {
        ++cloud.state<S3Store>("s3").refused;
        s3Error(res, 403, "AccessDenied", "Access Denied");
        return false;
    }
    return true;
}

}  // namespace

void installS3Routes(FakeCloud& cloud) {
    auto& store = cloud.state<S3Store>("s3");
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
