#include "tq/aws.h"

#include <curl/curl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>

#include "tq/BackupFiles.h"
#include "tq/log/Logger.h"
#include "tq/net/HttpClient.h"

namespace fs = std::filesystem;

namespace tq {

namespace {

log::Logger& logger() { return log::getLogger("tq.aws"); }

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

struct S3 {
    std::string bucket, region, prefix, endpoint, keyId, secret, token;

    static std::optional<S3> fromYaml(const Value& accounts_data) {
        const Value section = get(accounts_data, "aws");
        if (!section.is_object()) return std::nullopt;
        S3 s;
        const Value bucket = get(section, "bucket");
        if (!bucket.is_string() || bucket.get<std::string>().empty())
            throw ValueError("YAML aws section: 'bucket' must name the S3 bucket");
        s.bucket = bucket.get<std::string>();
        const Value region = get(section, "region");
        s.region = region.is_string() ? region.get<std::string>() : env("AWS_REGION");
        if (s.region.empty()) s.region = env("AWS_DEFAULT_REGION");
        if (s.region.empty()) s.region = "us-east-1";
        const Value prefix = get(section, "prefix");
        if (prefix.is_string()) s.prefix = prefix.get<std::string>();
        while (!s.prefix.empty() && s.prefix.back() == '/') s.prefix.pop_back();
        while (!s.prefix.empty() && s.prefix.front() == '/') s.prefix.erase(0, 1);
        s.endpoint = env("AWS_ENDPOINT_URL");
        if (s.endpoint.empty()) s.endpoint = "https://s3." + s.region + ".amazonaws.com";
        while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
        s.keyId = env("AWS_ACCESS_KEY_ID");
        s.secret = env("AWS_SECRET_ACCESS_KEY");
        s.token = env("AWS_SESSION_TOKEN");
        if (s.keyId.empty() || s.secret.empty())
            throw ValueError("S3 access needs AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY in the environment");
        return s;
    }

    std::string url(const std::string& key, const std::string& query = "") const {
        std::string u = endpoint + "/" + net::urlEncode(bucket);
        if (!key.empty()) {
            for (const auto& part : pySplit(key, "/")) u += "/" + net::urlEncode(part);
        }
        if (!query.empty()) u += "?" + query;
        return u;
    }

    net::Response send(const std::string& method, const std::string& key, const std::string& query = "",
                       const std::string& body = "", net::Headers headers = {},
                       std::function<void(void*)> extra = nullptr) const {
        net::Request r;
        r.method = method;
        r.url = url(key, query);
        r.body = body;
        r.headers = std::move(headers);
        r.headers.emplace_back("x-amz-content-sha256", "UNSIGNED-PAYLOAD");
        if (!token.empty()) r.headers.emplace_back("x-amz-security-token", token);
        const std::string sigv4 = "aws:amz:" + region + ":s3";
        const std::string id = keyId, pw = secret;
        r.customize = [sigv4, id, pw, extra](void* h) {
            curl_easy_setopt(h, CURLOPT_AWS_SIGV4, sigv4.c_str());
            curl_easy_setopt(h, CURLOPT_USERNAME, id.c_str());
            curl_easy_setopt(h, CURLOPT_PASSWORD, pw.c_str());
            if (extra) extra(h);
        };
        return net::HttpClient::shared()->send(r);
    }

    std::string fullKey(const std::string& key) const { return prefix.empty() ? key : prefix + "/" + key; }
};

std::string xmlText(const std::string& xml, const std::string& tag) {
    const std::string open = "<" + tag + ">", close = "</" + tag + ">";
    const size_t a = xml.find(open);
    if (a == std::string::npos) return "";
    const size_t b = xml.find(close, a);
    if (b == std::string::npos) return "";
    return xml.substr(a + open.size(), b - a - open.size());
}

std::string xmlUnescape(std::string s) {
    const std::pair<const char*, const char*> ents[] = {{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
    for (const auto& [e, c] : ents) s = pyReplace(s, e, c);
    return s;
}

std::string describe(const net::Response& r) {
    const std::string code = xmlText(r.body, "Code");
    const std::string msg = xmlText(r.body, "Message");
    std::string s = "HTTP " + std::to_string(r.status);
    if (!code.empty()) s += " (" + code + ")";
    if (!msg.empty()) s += " " + msg;
    return s;
}

std::string folderName(const std::string& target_location) {
    fs::path p(target_location);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

// A key's path below the account folder, refused when it could lead outside of it.
std::optional<fs::path> safeRelative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : pySplit(rel, "/")) {
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return std::nullopt;
        out /= part;
    }
    return out;
}

}  // namespace

std::string Aws::objectKey(const Value& accounts_data, const std::string& target_location, const std::string& relativePath) {
    const Value section = get(accounts_data, "aws");
    std::string prefix = pyStr(get(section, "prefix", ""));
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
    const std::string key = folderName(target_location) + "/" + relativePath;
    return prefix.empty() ? key : prefix + "/" + key;
}

std::optional<bool> Aws::createBucketIfneeded(const Value& accounts_data) {
    std::optional<S3> s3;
    try {
        s3 = S3::fromYaml(accounts_data);
    } catch (const std::exception& e) {
        logger().error("**Error** S3 bucket check -" + std::string(e.what()));
        return false;
    }
    if (!s3) return std::nullopt;
    try {
        const net::Response head = s3->send("HEAD", "");
        if (head.ok()) return true;
        if (head.status != 404) {
            logger().error("**Error** S3 bucket " + s3->bucket + " cannot be used: " + describe(head));
            return false;
        }
        if (dryRun_) return true;
        std::string body;
        if (s3->region != "us-east-1") {
            body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
                   s3->region + "</LocationConstraint></CreateBucketConfiguration>";
        }
        const net::Response made = s3->send("PUT", "", "", body);
        if (!made.ok()) {
            logger().error("**Error** S3 bucket " + s3->bucket + " cannot be created: " + describe(made));
            return false;
        }
        logger().info("- Created S3 bucket " + s3->bucket);
        return true;
    } catch (const std::exception& e) {
        logger().error("**Error** S3 bucket " + s3->bucket + " cannot be reached -" + std::string(e.what()));
        return false;
    }
}

namespace {

// A file handed to libcurl piece by piece, reopened for each attempt of the request.
struct UploadSource {
    fs::path path;
    std::ifstream in;
    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto* src = static_cast<UploadSource*>(self);
        if (!src->in.is_open()) return CURL_READFUNC_ABORT;
        src->in.read(buffer, static_cast<std::streamsize>(size * count));
        if (src->in.bad()) return CURL_READFUNC_ABORT;
        return static_cast<size_t>(src->in.gcount());
    }
};

net::Response putFile(const S3& s3, const std::string& key, const fs::path& file, const std::string& label) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) throw Error("cannot read " + file.string() + ": " + ec.message());
    auto source = std::make_shared<UploadSource>();
    source->path = file;
    if (!std::ifstream(file, std::ios::binary)) throw Error("cannot read " + file.string());
    net::Headers headers = {{"x-amz-meta-tq-run", label}, {"Content-Type", "application/octet-stream"}};
    return s3.send("PUT", key, "", "", std::move(headers), [source, size](void* h) {
        source->in = std::ifstream(source->path, std::ios::binary);  // from the start on every attempt
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &UploadSource::read);
        curl_easy_setopt(h, CURLOPT_READDATA, source.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    });
}

}  // namespace

void Aws::uploadAllFiles(const std::string& label, const Value& accounts_data, const std::string& target_location) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("--s3backup needs an 'aws' section with the bucket in the YAML file");
    logger().info("- Upload " + target_location + " to S3 bucket " + s3->bucket);
    // Only the files the system writes there; each is streamed from disk.
    for (const auto& f : backup::backupFiles(target_location)) {
        const std::string rel = fs::relative(f, target_location).generic_string();
        const std::string key = objectKey(accounts_data, target_location, rel);
        if (dryRun_) {
            logger().info("  (dry run) would upload " + key);
            continue;
        }
        const net::Response r = putFile(*s3, key, f, label);
        if (!r.ok()) throw Error("S3 upload of " + key + " failed: " + describe(r));
        logger().info("  uploaded " + key);
    }
}

void Aws::downloadAllFiles(const Value& accounts_data, const std::string& target_location) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("S3 download needs an 'aws' section with the bucket in the YAML file");
    const std::string folderPrefix = objectKey(accounts_data, target_location, "");
    std::string continuation;
    do {
        std::string query = "list-type=2&prefix=" + net::urlEncode(folderPrefix);
        if (!continuation.empty()) query += "&continuation-token=" + net::urlEncode(continuation);
        const net::Response list = s3->send("GET", "", query);
        if (!list.ok()) throw Error("S3 listing of " + folderPrefix + " failed: " + describe(list));
        static const std::regex keyRe("<Key>([^<]*)</Key>");
        for (std::sregex_iterator it(list.body.begin(), list.body.end(), keyRe), end; it != end; ++it) {
            const std::string key = xmlUnescape((*it)[1].str());
            const auto rel = safeRelative(key.substr(std::min(key.size(), folderPrefix.size())));
            if (key.rfind(folderPrefix, 0) != 0 || !rel) {
                logger().error("  **Error** S3 object " + key + " is not a file of " + target_location + " -- skipped");
                continue;
            }
            const net::Response obj = s3->send("GET", key);
            if (!obj.ok()) throw Error("S3 download of " + key + " failed: " + describe(obj));
            const fs::path dest = fs::path(target_location) / *rel;
            fs::create_directories(dest.parent_path());
            std::ofstream out(dest, std::ios::binary | std::ios::trunc);
            out << obj.body;
            if (!out) throw Error("cannot write " + dest.string());
        }
        continuation = xmlText(list.body, "IsTruncated") == "true" ? xmlUnescape(xmlText(list.body, "NextContinuationToken")) : "";
    } while (!continuation.empty());
}

void Aws::deleteBucketObj(const Value& accounts_data, const std::string& key) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("S3 delete needs an 'aws' section with the bucket in the YAML file");
    if (dryRun_) {
        logger().info("  (dry run) would delete " + s3->fullKey(key));
        return;
    }
    const net::Response r = s3->send("DELETE", s3->fullKey(key));
    if (!r.ok() && r.status != 404) throw Error("S3 delete of " + s3->fullKey(key) + " failed: " + describe(r));
}

}  // namespace tq
