#pragma once
// Small helpers shared by the ARM client's files (requests, long-running operations).
#include <chrono>
#include <string>
#include <string_view>

#include "tq/core/Errors.h"
#include "tq/core/Value.h"
#include "tq/net/HttpClient.h"

namespace tq::azure::armdetail {

inline std::string withoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

inline std::string addApiVersion(const std::string& path, const std::string& apiVersion) {
    return path + (path.find('?') == std::string::npos ? "?" : "&") + "api-version=" + net::urlEncode(apiVersion);
}

// The wait an answer asks for: retry-after-ms / x-ms-retry-after-ms (milliseconds), else
// Retry-After (seconds or a date), else `fallback`.
inline std::chrono::milliseconds retryAfter(const net::Response& r, std::chrono::milliseconds fallback) {
    for (const char* name : {"retry-after-ms", "x-ms-retry-after-ms"})
        if (auto v = r.header(name)) {
            try {
                size_t used = 0;
                long long ms = std::stoll(*v, &used);
                if (used == v->size() && ms >= 0) return std::chrono::milliseconds(ms);
            } catch (const std::exception&) {
            }
        }
    if (auto v = r.header("retry-after"))
        if (auto w = net::parseRetryAfter(*v)) return *w;
    return fallback;
}

inline Value bodyOf(const net::Response& r, const std::string& what) {
    try {
        return r.json();
    } catch (const ValueError&) {
        throw AzureError(r.status, "InvalidResponse", what + " answered with a body that is not JSON");
    }
}

inline std::string textOrEmpty(const Value& v, std::string_view key) {
    if (!v.is_object()) return "";
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace tq::azure::armdetail
