/*
 * Builds and reads AWS Signature Version 4 Authorization headers. sign splits the URL, replaces
 * the headers it owns, and collects Host, Content-Type and X-Amz-* into Parts. signature then
 * hashes canonicalRequest (method, canonicalPath, canonicalQuery, the sorted headers from
 * headerMap, and the payload hash) into the string to sign, and signs it with a key derived by a
 * chain of HMACs over date, region and service. Authorization::parse reads such a header back
 * apart, and signing wraps sign as a pipeline Step.
 */
#include "tq/net/SigV4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <ctime>
#include <map>

#include "tq/core/TextScan.h"
#include "tq/core/Value.h"

namespace tq::net::sigv4 {

namespace {

// Lower-case hex, high nibble first: the byte 0xAB gives "ab".
std::string hex(const unsigned char* data, size_t size) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// The same set uriEncode keeps as it is; every other byte is escaped.
bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '~';
}

// A -1 makes percentDecode copy the '%' literally.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Header values are signed trimmed, with runs of blanks made one.
std::string canonicalValue(std::string_view v) {
    // A blank only sets the flag once text has been written, and the single space is added just
    // before the next non-blank. So leading and trailing blanks drop and inner runs shrink: "  a
    // \t b  " becomes "a b".
    std::string out;
    bool blank = false;
    for (char c : v) {
        if (c == ' ' || c == '\t') {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += c;
    }
    return out;
}

struct UrlParts {
    std::string authority, path, query;
};

UrlParts splitUrl(const std::string& url) {
    UrlParts u;
    const size_t scheme = url.find("://");
    const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t pathStart = url.find_first_of("/?#", start);
    u.authority = url.substr(start, pathStart == std::string::npos ? std::string::npos : pathStart - start);
    if (const size_t at = u.authority.rfind('@'); at != std::string::npos) u.authority.erase(0, at + 1);
    if (pathStart == std::string::npos) return u;
    std::string rest = url.substr(pathStart);
    if (const size_t hash = rest.find('#'); hash != std::string::npos) rest.resize(hash);
    const size_t q = rest.find('?');
    u.path = rest.substr(0, q);
    if (q != std::string::npos) u.query = rest.substr(q + 1);
    return u;
}

}  // namespace

// HMAC returns null on failure. SHA-256 writes 32 bytes into the buffer sized for any digest, and
// size reports how many.
std::string hmacSha256(std::string_view key, std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
              data.size(), out, &size))
        throw Error("HMAC-SHA256 failed");
    return std::string(reinterpret_cast<const char*>(out), size);
}

// Iterating as unsigned char keeps bytes of 0x80 and up as indexes 8–15 into digits. A space gives
// "%20", and the UTF-8 bytes of "é" give "%C3%A9".
std::string uriEncode(std::string_view s, bool keepSlash) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (unreserved(c) || (keepSlash && c == '/')) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        }
    }
    return out;
}

std::string percentDecode(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        // A '%' needs two more characters after it. A trailing "%4" or a non-hex pair is copied
        // literally, and the scan goes on from the next character.
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

std::string canonicalQuery(std::string_view rawQuery) {
    std::vector<std::pair<std::string, std::string>> params;
    size_t start = 0;
    // Using <= lets an empty query make one empty pair, which is skipped like those from "&&".
    // Pairs sort by encoded name, then value: "b=2&a&a=1" gives "a=&a=1&b=2".
    while (start <= rawQuery.size()) {
        const size_t amp = rawQuery.find('&', start);
        const std::string_view pair = rawQuery.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            const std::string name = percentDecode(pair.substr(0, eq));
            const std::string value = eq == std::string_view::npos ? "" : percentDecode(pair.substr(eq + 1));
            params.emplace_back(uriEncode(name), uriEncode(value));
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    std::sort(params.begin(), params.end());
    std::string out;
    for (const auto& [name, value] : params) out += (out.empty() ? "" : "&") + name + "=" + value;
    return out;
}

std::string canonicalPath(std::string_view rawPath) {
    // Decoding then encoding sets one form: "/a b" and "/a%20b" both give "/a%20b", and "/x%7e"
    // gives "/x~".
    if (rawPath.empty()) return "/";
    return uriEncode(percentDecode(rawPath), true);
}

namespace {

// Lower-cased name -> value (several of one name joined by ","), sorted by name.
std::map<std::string, std::string> headerMap(const Parts& parts) {
    // A repeated name fails emplace and has its value appended after ",", in the order received.
    // The map's order by lower-cased name is what both signedHeaders and canonicalRequest list, so
    // the two always agree.
    std::map<std::string, std::string> out;
    for (const auto& [name, value] : parts.headers) {
        auto [it, added] = out.emplace(toLower(name), canonicalValue(value));
        if (!added) it->second += "," + canonicalValue(value);
    }
    return out;
}

std::string scopeOf(const std::string& date, const std::string& region, const std::string& service) {
    return date + "/" + region + "/" + service + "/aws4_request";
}

}  // namespace

std::string signedHeaders(const Parts& parts) {
    std::string out;
    for (const auto& [name, value] : headerMap(parts)) out += (out.empty() ? "" : ";") + name;
    return out;
}

// The header block ends in its own newline before the separator, so a blank line precedes the
// signed-header list.
std::string canonicalRequest(const Parts& parts) {
    std::string headers;
    for (const auto& [name, value] : headerMap(parts)) headers += name + ":" + value + "\n";
    return parts.method + "\n" + canonicalPath(parts.path) + "\n" + canonicalQuery(parts.query) + "\n" + headers + "\n" +
           signedHeaders(parts) + "\n" + parts.payloadHash;
}

std::string signature(const Parts& parts, const std::string& secret, const std::string& amzDate, const std::string& region,
                      const std::string& service) {
    // The first eight characters of "20130524T000000Z" give the day "20130524" used in the scope.
    const std::string date = amzDate.substr(0, 8);
    const std::string toSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scopeOf(date, region, service) + "\n" +
                               sha256Hex(canonicalRequest(parts));
    // Each raw 32-byte HMAC result is the key of the next, from the day down to "aws4_request".
    std::string key = hmacSha256("AWS4" + secret, date);
    key = hmacSha256(key, region);
    key = hmacSha256(key, service);
    key = hmacSha256(key, "aws4_request");
    const std::string raw = hmacSha256(key, toSign);
    return hex(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

// Reads the fields in a fixed order and gives nullopt at the first mismatch. The key, region and
// service must be non-empty, the date exactly eight digits, and the signature the whole rest of
// the header as 64 lower-case hex digits. Trailing text after it therefore rejects the header.
std::optional<Authorization> Authorization::parse(std::string_view header) {
    // AWS4-HMAC-SHA256 Credential=<key>/<yyyymmdd>/<region>/<service>/aws4_request,
    // SignedHeaders=<a;b>, Signature=<64 hex digits>; a blank after each comma or none.
    scan::Cursor c(header);
    const auto scopePart = [&] {
        return std::string(c.takeWhile([](char ch) { return ch != '/' && !scan::isSpace(ch); }));
    };
    if (!c.take("AWS4-HMAC-SHA256 Credential=")) return std::nullopt;
    Authorization a;
    a.keyId = scopePart();
    if (a.keyId.empty() || !c.take("/")) return std::nullopt;
    a.date = std::string(c.takeWhile(scan::isDigit, 9));
    if (a.date.size() != 8 || !c.take("/")) return std::nullopt;
    a.region = scopePart();
    if (a.region.empty() || !c.take("/")) return std::nullopt;
    a.service = scopePart();
    if (a.service.empty() || !c.take("/aws4_request,")) return std::nullopt;
    // The blank after the comma is optional; the result of take is ignored.
    c.take(" ");
    if (!c.take("SignedHeaders=")) return std::nullopt;
    const std::string_view signedHeaders = c.takeWhile(
        [](char ch) { return (ch >= 'a' && ch <= 'z') || scan::isDigit(ch) || ch == ';' || ch == '_' || ch == '.' || ch == '-'; });
    if (signedHeaders.empty() || !c.take(",")) return std::nullopt;
    c.take(" ");
    if (!c.take("Signature=")) return std::nullopt;
    a.signature = std::string(c.rest());
    if (a.signature.size() != 64 || !scan::allOf(a.signature, scan::isLowerHexDigit)) return std::nullopt;
    a.signedHeaders = pySplit(std::string(signedHeaders), ";");
    return a;
}

// Whole seconds in UTC; a fractional second is dropped. The 16 characters and NUL fit the buffer.
std::string amzDate(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

void sign(Request& request, const Credentials& credentials, const std::string& region, const std::string& service,
          const std::string& payloadHash, std::chrono::system_clock::time_point now) {
    // Host is the URL's lower-cased authority, port included when the URL has one.
    const UrlParts url = splitUrl(request.url);
    const std::string date = amzDate(now);
    // Whatever the caller set for these is replaced: they must be the values signed.
    auto& headers = request.headers;
    // A caller's old value left beside the new one would be joined to it with "," by headerMap,
    // and the signed value would no longer be the one meant.
    headers.erase(std::remove_if(headers.begin(), headers.end(),
                                 [](const auto& h) {
                                     const std::string n = toLower(h.first);
                                     return n == "host" || n == "authorization" || n == "x-amz-date" ||
                                            n == "x-amz-security-token" || n == "x-amz-content-sha256";
                                 }),
                  headers.end());
    headers.emplace_back("Host", toLower(url.authority));
    headers.emplace_back("X-Amz-Date", date);
    if (!credentials.token.empty()) headers.emplace_back("X-Amz-Security-Token", credentials.token);
    // Only S3 gets this header; STS requests carry the hash only inside the signature.
    if (service == "s3") headers.emplace_back("X-Amz-Content-Sha256", payloadHash);

    // Only Host, Content-Type and headers starting with "x-amz-" are signed; rfind at 0 is a
    // prefix test. Any other header goes out unsigned.
    Parts parts{request.method, url.path, url.query, {}, payloadHash};
    for (const auto& [name, value] : headers) {
        const std::string n = toLower(name);
        if (n == "host" || n == "content-type" || n.rfind("x-amz-", 0) == 0) parts.headers.emplace_back(name, value);
    }
    const std::string sig = signature(parts, credentials.secret, date, region, service);
    // Added after signing, so Authorization is never among the signed headers. Its scope day comes
    // from the same date as X-Amz-Date.
    headers.emplace_back("Authorization", "AWS4-HMAC-SHA256 Credential=" + credentials.keyId + "/" + scopeOf(date.substr(0, 8), region, service) +
                                              ", SignedHeaders=" + signedHeaders(parts) + ", Signature=" + sig);
}

Step signing(Credentials credentials, std::string region, std::string service) {
    return [credentials = std::move(credentials), region = std::move(region), service = std::move(service)](
               Request& request, const Next& next) {
        // Run on every pass through the step, with a fresh time each run. An empty body is hashed
        // like any other; only a set customize gives UNSIGNED_PAYLOAD.
        sign(request, credentials, region, service, request.customize ? UNSIGNED_PAYLOAD : sha256Hex(request.body));
        return next(request);
    };
}

}  // namespace tq::net::sigv4
