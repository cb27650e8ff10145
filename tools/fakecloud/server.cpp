// The fake cloud's HTTP server: request log, bearer check, fault injection and dispatch.
#include <httplib.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <optional>
#include <regex>
#include <thread>
#include <set>
#include <stdexcept>

#include "fakecloud/FakeCloud.h"
#include "fakecloud/WriteFaults.h"
#include "fakecloud/internal.h"
#include "tq/net/HttpClient.h"

namespace fakecloud {

namespace {

std::string maskSecrets(const std::string& body) {
    static const std::regex secret("(client_secret=)[^&]*");
    return std::regex_replace(body, secret, "$1***");
}

}  // namespace

struct FakeCloud::Impl {
    struct Route {
        std::string method;
        std::regex pattern;
        FakeCloud::Handler handler;
        bool bearer;
    };

    httplib::Server server;
    std::thread thread;
    std::vector<Route> routes;
    std::vector<LoggedRequest> log;
    std::vector<Fault> faults;
    std::vector<LroRule> lroRules;
    std::vector<ConcurrentChange> concurrentChanges;
    std::set<std::string> tokens;
    size_t tokensIssued = 0;
    long nextSeq = 1;
    std::mt19937_64 rng{std::random_device{}()};
};

std::string Request::header(const std::string& name) const {
    auto it = headers.find(tq::toLower(name));
    return it == headers.end() ? "" : it->second;
}

std::string Request::param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? "" : it->second;
}

Value Request::json() const {
    try {
        return body.empty() ? Value() : Value::parse(body);
    } catch (const std::exception&) {
        throw HttpError{400, "InvalidRequestContent", "The request content was invalid and could not be deserialized."};
    }
}

void Response::json(int s, const Value& v) {
    status = s;
    body = v.is_null() ? "" : v.dump();
    contentType = "application/json; charset=utf-8";
}

void Response::armError(int s, const std::string& code, const std::string& message) {
    Value e = Value::object();
    e["error"] = Value::object();
    e["error"]["code"] = code;
    e["error"]["message"] = message;
    json(s, e);
}

FakeCloud::FakeCloud(const Value& estate) : impl_(std::make_unique<Impl>()) {
    loadS3State(*this, estate);
    estate_.load(estate);
    installRoutes(*this);
    loadController(estate);
}

std::unique_ptr<FakeCloud> FakeCloud::fromFile(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read estate file " + path);
    Value estate;
    try {
        estate = Value::parse(in);
    } catch (const std::exception& e) {
        throw std::runtime_error("estate file " + path + " is not valid JSON: " + e.what());
    }
    return std::make_unique<FakeCloud>(estate);
}

FakeCloud::~FakeCloud() { stop(); }

void FakeCloud::route(const std::string& method, const std::string& pathRegex, Handler handler, bool bearer) {
    impl_->routes.push_back(Impl::Route{method, std::regex("^" + pathRegex + "$", std::regex::icase), std::move(handler), bearer});
}

int FakeCloud::start(int port, const std::string& host) {
    if (!tq::net::isLoopbackHost(host)) throw std::runtime_error("the fake cloud serves on loopback addresses only");
    host_ = host;
    auto& svr = impl_->server;
    svr.set_keep_alive_max_count(1'000'000);
    svr.set_tcp_nodelay(true);
    svr.set_keep_alive_timeout(30);
    auto dispatch = [this](const httplib::Request& hreq, httplib::Response& hres) {
        if (options_.latencyMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(options_.latencyMs));
        Request req;
        req.method = hreq.method;
        req.path = hreq.path;
        req.target = hreq.target.substr(0, hreq.target.find('?'));
        auto q = hreq.target.find('?');
        req.query = q == std::string::npos ? "" : hreq.target.substr(q + 1);
        req.body = hreq.body;
        for (const auto& [k, v] : hreq.params) req.params[k] = v;
        for (const auto& [k, v] : hreq.headers) req.headers[tq::toLower(k)] = v;
        Response res;
        {
            std::lock_guard g(mutex_);
            req.seq = impl_->nextSeq++;
            LoggedRequest entry;
            entry.method = req.method;
            entry.path = req.path;
            entry.target = req.target;
            entry.query = req.query;
            entry.body = maskSecrets(req.body);
            entry.seq = req.seq;
            impl_->log.push_back(std::move(entry));
            settleOperations(*this);
            const WriteTracker::Ticket write =
                writeTracker(*this).begin(*this, WriteTracker::serviceOf(req.method, req.path), req.method, req.target);
            req.failAfterAccept = write.failLater;
            std::optional<Fault> lostAnswer;
            try {
                bool answered = false;
                if (write.fail) {
                    res.armError(500, "InternalServerError",
                                 "An error occurred while processing the request; please try again later.");
                    if (std::string after = writeTracker(*this).retryAfter(*this); !after.empty())
                        res.headers.emplace_back("Retry-After", after);
                    answered = true;
                }
                for (auto& f : impl_->faults) {
                    if (answered) break;
                    if (f.times == 0 || (!f.method.empty() && f.method != req.method)) continue;
                    if (!std::regex_search(req.path, std::regex(f.pathRegex))) continue;
                    if (f.times > 0) --f.times;
                    if (f.carriedOut) {
                        lostAnswer = f;
                        break;
                    }
                    res.armError(f.status, f.code, f.message);
                    if (!f.retryAfter.empty()) res.headers.emplace_back("Retry-After", f.retryAfter);
                    answered = true;
                    break;
                }
                bool pathKnown = false;
                for (const auto& r : impl_->routes) {
                    if (answered) break;
                    std::smatch m;
                    if (!std::regex_match(req.path, m, r.pattern)) continue;
                    pathKnown = true;
                    if (r.method != req.method) continue;
                    if (r.bearer) {
                        std::string auth = req.header("authorization");
                        if (auth.rfind("Bearer ", 0) != 0 || !tokenValid(auth.substr(7)))
                            throw HttpError{401, "InvalidAuthenticationToken",
                                            "The access token is missing or invalid."};
                    }
                    for (const auto& g : m) req.match.push_back(g.str());
                    if (r.bearer && !authorizeArm(*this, req, res)) {
                        answered = true;
                        break;
                    }
                    if (r.bearer && !admitArmRead(*this, req, res)) {
                        answered = true;
                        break;
                    }
                    r.handler(req, res);
                    answered = true;
                }
                if (!answered) {
                    if (pathKnown)
                        res.armError(405, "MethodNotAllowed", "The method " + req.method + " is not allowed here.");
                    else
                        res.armError(404, "NoRegisteredProviderFound", "No route for " + req.method + " " + req.path);
                }
            } catch (const HttpError& e) {
                res = Response();
                res.armError(e.status, e.code, e.message);
            } catch (const std::exception& e) {
                res = Response();
                res.armError(500, "InternalServerError", e.what());
            }
            if (lostAnswer) {
                res = Response();
                res.armError(lostAnswer->status, lostAnswer->code, lostAnswer->message);
                if (!lostAnswer->retryAfter.empty()) res.headers.emplace_back("Retry-After", lostAnswer->retryAfter);
            }
            if (res.status < 400)
                for (auto& c : impl_->concurrentChanges) {
                    if (c.times == 0 || (!c.method.empty() && c.method != req.method)) continue;
                    if (!std::regex_search(req.path, std::regex(c.pathRegex))) continue;
                    if (c.times > 0) --c.times;
                    c.change(estate_);
                }
            writeTracker(*this).end(*this, write, res.status);
            for (auto it = impl_->log.rbegin(); it != impl_->log.rend(); ++it)
                if (it->seq == req.seq) {
                    it->status = res.status;
                    it->bytes = res.body.size();
                    if (res.status >= 400) {
                        try {
                            it->code = Value::parse(res.body).at("error").at("code").get<std::string>();
                        } catch (const std::exception&) {
                        }
                    }
                    break;
                }
        }
        hres.status = res.status;
        for (const auto& [k, v] : res.headers) hres.set_header(k, v);
        if (!res.body.empty()) hres.set_content(res.body, res.contentType.c_str());
    };
    svr.Get(".*", dispatch);
    svr.Post(".*", dispatch);
    svr.Put(".*", dispatch);
    svr.Patch(".*", dispatch);
    svr.Delete(".*", dispatch);
    port_ = port == 0 ? svr.bind_to_any_port(host) : (svr.bind_to_port(host, port) ? port : -1);
    if (port_ <= 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl_->thread = std::thread([this, ended] {
        impl_->server.listen_after_bind();
        *ended = true;
    });
    while (!svr.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void FakeCloud::stop() {
    if (!impl_) return;
    // The server's connection threads wait for kept-alive connections to be used or closed;
    // closing the shared client's idle ones lets them end at once.
    tq::net::HttpClient::shared()->closeIdleConnections();
    stopController();
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

void FakeCloud::wait() {
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeCloud::url() const {
    return "http://" + (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_);
}

void FakeCloud::pointAzureHere() const {
    setenv("AZURE_AUTHORITY_HOST", url().c_str(), 1);
    setenv("TQ_ARM_ENDPOINT", url().c_str(), 1);
}

void FakeCloud::addPrincipal(const std::string& tenantId, const std::string& clientId, const std::string& secret) {
    std::lock_guard g(mutex_);
    estate_.principals.push_back({tenantId, clientId, secret, Value()});
}

void FakeCloud::injectFault(Fault fault) {
    std::lock_guard g(mutex_);
    impl_->faults.push_back(std::move(fault));
}

void FakeCloud::setLroRule(LroRule rule) {
    std::lock_guard g(mutex_);
    impl_->lroRules.push_back(std::move(rule));
}

void FakeCloud::addConcurrentChange(ConcurrentChange change) {
    std::lock_guard g(mutex_);
    impl_->concurrentChanges.push_back(std::move(change));
}

void FakeCloud::clearFaults() {
    std::lock_guard g(mutex_);
    impl_->faults.clear();
    impl_->lroRules.clear();
    impl_->concurrentChanges.clear();
}

std::optional<LroRule> FakeCloud::takeLroRule(const std::string& method, const std::string& path) {
    std::lock_guard g(mutex_);
    for (auto& r : impl_->lroRules) {
        if (r.times == 0 || (!r.method.empty() && r.method != method)) continue;
        if (!std::regex_search(path, std::regex(r.pathRegex))) continue;
        if (r.times > 0) --r.times;
        return r;
    }
    return std::nullopt;
}

std::vector<LoggedRequest> FakeCloud::requests() const {
    std::lock_guard g(mutex_);
    return impl_->log;
}

void FakeCloud::clearRequests() {
    std::lock_guard g(mutex_);
    impl_->log.clear();
}

void FakeCloud::noteOutcome(long seq, const std::string& outcome) {
    std::lock_guard g(mutex_);
    for (auto it = impl_->log.rbegin(); it != impl_->log.rend(); ++it)
        if (it->seq == seq) {
            it->outcome = outcome;
            return;
        }
}

size_t FakeCloud::countStatus(int status) const {
    std::lock_guard g(mutex_);
    size_t n = 0;
    for (const auto& r : impl_->log) n += r.status == status;
    return n;
}

size_t FakeCloud::count(const std::string& method, const std::string& pathPart) const {
    std::lock_guard g(mutex_);
    size_t n = 0;
    for (const auto& r : impl_->log)
        if ((method.empty() || r.method == method) && r.path.find(pathPart) != std::string::npos) ++n;
    return n;
}

size_t FakeCloud::tokensIssued() const {
    std::lock_guard g(mutex_);
    return impl_->tokensIssued;
}

bool FakeCloud::tokenValid(const std::string& token) const {
    std::lock_guard g(mutex_);
    return impl_->tokens.count(token) > 0;
}

std::string FakeCloud::issueToken(const std::string& tenantId, const std::string& clientId) {
    std::lock_guard g(mutex_);
    (void)tenantId;
    (void)clientId;
    static const char* hex = "0123456789abcdef";
    std::string token = "fake.";
    for (int i = 0; i < 40; ++i) token += hex[impl_->rng() % 16];
    impl_->tokens.insert(token);
    impl_->tokensIssued++;
    return token;
}

void FakeCloud::pageList(const Request& req, Response& res, const std::vector<Value>& items) const {
    pageList(req, res, items.size(), [&items](size_t i) { return items[i]; });
}

void FakeCloud::pageList(const Request& req, Response& res, size_t count, const std::function<Value(size_t)>& item) const {
    size_t from = 0;
    if (std::string skip = req.param("$skiptoken"); !skip.empty()) {
        try {
            from = std::stoul(skip);
        } catch (const std::exception&) {
            throw HttpError{400, "InvalidSkipToken", "The skip token is not valid."};
        }
    }
    size_t size = options_.pageSize > 0 ? static_cast<size_t>(options_.pageSize) : count;
    Value page = Value::object();
    page["value"] = Value::array();
    for (size_t i = from; i < count && i < from + size; ++i) page["value"].push_back(item(i));
    if (from + size < count) {
        std::string apiVersion = req.param("api-version");
        page["nextLink"] = url() + req.target + "?api-version=" + tq::net::urlEncode(apiVersion) +
                           "&%24skiptoken=" + std::to_string(from + size);
    }
    res.json(200, page);
}

}  // namespace fakecloud
