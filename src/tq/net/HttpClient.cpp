#include "tq/net/HttpClient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <ctime>

#include "tq/net/Retry.h"

namespace tq::net {

namespace {

void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t onBody(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* headers = static_cast<Headers*>(user);
    std::string line(data, size * n);
    // A new status line starts a new header block (after 100 Continue or a redirect answer).
    if (line.rfind("HTTP/", 0) == 0) {
        headers->clear();
        return size * n;
    }
    auto colon = line.find(':');
    if (colon == std::string::npos) return size * n;
    std::string name = toLower(line.substr(0, colon));
    std::string value = line.substr(colon + 1);
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    value.erase(value.begin(), std::find_if(value.begin(), value.end(), notSpace));
    value.erase(std::find_if(value.rbegin(), value.rend(), notSpace).base(), value.end());
    headers->emplace_back(std::move(name), std::move(value));
    return size * n;
}

bool retryableTransport(CURLcode rc) {
    switch (rc) {
        case CURLE_COULDNT_CONNECT:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
            return true;
        default:
            return false;
    }
}

// The request cannot have reached the peer: no connection was made.
bool neverSent(CURLcode rc) { return rc == CURLE_COULDNT_CONNECT; }

// Scheme, host and path of a URL: what may appear in a message (no query, no user info).
std::string safeUrl(const std::string& url) {
    std::string s = url.substr(0, url.find_first_of("?#"));
    auto scheme = s.find("://");
    if (scheme != std::string::npos) {
        auto at = s.find('@', scheme + 3);
        auto slash = s.find('/', scheme + 3);
        if (at != std::string::npos && (slash == std::string::npos || at < slash)) s.erase(scheme + 3, at - scheme - 2);
    }
    return s;
}

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    std::string key = toLower(std::string(name));
    for (const auto& [k, v] : headers)
        if (k == key) return v;
    return std::nullopt;
}

Value Response::json() const {
    if (body.find_first_not_of(" \t\r\n") == std::string::npos) return nullptr;
    try {
        return Value::parse(body);
    } catch (const nlohmann::json::exception&) {
        throw ValueError("HTTP " + std::to_string(status) + " answer is not JSON");
    }
}

// One connection cache (with DNS and TLS sessions) shared by the client's handles.
struct Share {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    Share() {
        share = curl_share_init();
        curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Share::lock);
        curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
        curl_share_setopt(share, CURLSHOPT_USERDATA, this);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    }
    ~Share() { curl_share_cleanup(share); }  // closes the cached connections
    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[data].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); }
};

struct Handle {
    CURL* curl = nullptr;
    std::shared_ptr<Share> share;  // outlives the handle
};

struct HttpClient::Impl {
    std::mutex poolMutex;
    std::shared_ptr<Share> share = std::make_shared<Share>();
    std::vector<Handle> idle;
    std::atomic<long> requests{0}, connections{0}, retries{0};

    Impl() { globalInit(); }
    ~Impl() { dropIdle(); }

    void dropIdle() {
        for (Handle& h : idle) curl_easy_cleanup(h.curl);
        idle.clear();
    }

    Handle take() {
        std::lock_guard g(poolMutex);
        if (!idle.empty()) {
            Handle h = std::move(idle.back());
            idle.pop_back();
            return h;
        }
        Handle h{curl_easy_init(), share};
        if (!h.curl) throw TransportError("cannot create an HTTP handle");
        curl_easy_setopt(h.curl, CURLOPT_SHARE, h.share->share);
        return h;
    }
    void give(Handle h) {
        std::lock_guard g(poolMutex);
        if (h.share == share) {
            idle.push_back(std::move(h));
        } else {
            curl_easy_cleanup(h.curl);  // from before closeIdleConnections()
        }
    }
};

void HttpClient::closeIdleConnections() {
    std::lock_guard g(impl_->poolMutex);
    impl_->dropIdle();
    impl_->share = std::make_shared<Share>();
}

HttpClient::HttpClient(HttpOptions options) : options_(std::move(options)), impl_(std::make_unique<Impl>()) {
    if (options_.caBundle.empty())
        if (const char* ca = std::getenv("CURL_CA_BUNDLE"); ca && *ca) options_.caBundle = ca;
}

HttpClient::~HttpClient() = default;

std::shared_ptr<HttpClient> HttpClient::shared() {
    static std::shared_ptr<HttpClient> client = std::make_shared<HttpClient>();
    return client;
}

HttpStats HttpClient::stats() const {
    return HttpStats{impl_->requests.load(), impl_->connections.load(), impl_->retries.load()};
}

Response HttpClient::get(const std::string& url, const Headers& headers) {
    return send(Request{"GET", url, headers, "", nullptr});
}

Response HttpClient::post(const std::string& url, const std::string& body, const Headers& headers) {
    return send(Request{"POST", url, headers, body, nullptr});
}

namespace {

// Every setting of one exchange: the request, TLS, time-outs, where the answer goes.
curl_slist* configure(CURL* h, const Request& request, const HttpOptions& options, Response& response, char* errbuf) {
    curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.value_or(options.totalTimeout).count()));
    // A server that honours brotli spends more time compressing a large listing than sending it.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caBundle.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, options.caBundle.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

    if (request.method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
        }
    }
    curl_slist* list = nullptr;
    for (const auto& [k, v] : request.headers) list = curl_slist_append(list, (k + ": " + v).c_str());
    list = curl_slist_append(list, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
    if (request.customize) request.customize(h);
    // On a reused connection that closes without an answer libcurl would send the request
    // again by itself; a fresh connection leaves that decision to the retry step.
    if (request.resend == Resend::OnlyIfNeverSent) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    return list;
}

}  // namespace

// The transport: one exchange over a pooled connection.
Attempt HttpClient::attempt(const Request& request) {
    struct Giver {
        Impl* impl;
        Handle handle;
        ~Giver() { impl->give(std::move(handle)); }
    } giver{impl_.get(), impl_->take()};
    CURL* h = giver.handle.curl;
    curl_easy_reset(h);  // keeps the shared connection cache

    Response response;
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_slist* list = configure(h, request, options_, response, errbuf);
    CURLcode rc = curl_easy_perform(h);
    curl_slist_free_all(list);
    impl_->requests++;
    long newConnections = 0;
    curl_easy_getinfo(h, CURLINFO_NUM_CONNECTS, &newConnections);
    impl_->connections += newConnections;

    Attempt a;
    if (rc != CURLE_OK) {
        a.failure = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        a.retryable = retryableTransport(rc);
        a.neverSent = neverSent(rc);
        return a;
    }
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int>(status);
    a.response = std::move(response);
    return a;
}

Response HttpClient::send(const Request& request) {
    const std::string shown = request.method + " " + safeUrl(request.url);
    std::string scheme = toLower(request.url.substr(0, request.url.find("://")));
    std::string host = urlHost(request.url);
    if (host.empty() || (scheme != "https" && scheme != "http")) throw ValueError("not an http(s) URL: " + shown);
    if (scheme == "http" && !isLoopbackHost(host) && !options_.allowPlainHttp)
        throw ValueError("refusing plain http to a remote host: " + shown);
    return sendWithRetries(request, shown, options_, [&] { return attempt(request); }, impl_->retries);
}

std::string urlEncode(std::string_view s) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out;
    for (const auto& [k, v] : fields) {
        if (!out.empty()) out += '&';
        out += urlEncode(k) + "=" + urlEncode(v);
    }
    return out;
}

std::string urlHost(const std::string& url) {
    auto scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    std::string rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest[0] == '[') {
        auto close = rest.find(']');
        return close == std::string::npos ? "" : toLower(rest.substr(1, close - 1));
    }
    return toLower(rest.substr(0, rest.find(':')));
}

bool isLoopbackHost(const std::string& host) {
    if (host == "localhost" || host == "::1") return true;
    // 127.0.0.0/8 as an address literal only: "127.example.com" is a remote name.
    auto parts = pySplit(host, ".");
    if (parts.size() != 4 || parts[0] != "127") return false;
    return std::all_of(parts.begin(), parts.end(), [](const std::string& p) {
        return !p.empty() && p.size() <= 3 && std::all_of(p.begin(), p.end(), [](unsigned char c) { return std::isdigit(c); });
    });
}

std::optional<std::chrono::milliseconds> parseRetryAfter(const std::string& value) {
    if (value.empty()) return std::nullopt;
    if (std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); })) {
        if (value.size() > 9) return std::chrono::milliseconds(std::chrono::hours(24));
        return std::chrono::milliseconds(std::stoll(value) * 1000);
    }
    // HTTP date, e.g. "Wed, 21 Oct 2015 07:28:00 GMT".
    std::time_t when = curl_getdate(value.c_str(), nullptr);
    if (when < 0) return std::nullopt;
    auto delta = std::chrono::system_clock::from_time_t(when) - std::chrono::system_clock::now();
    return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(delta));
}

}  // namespace tq::net
