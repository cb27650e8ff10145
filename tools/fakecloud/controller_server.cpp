// The fake controller's HTTPS server, its test certificate and its hooks into the fake cloud.
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"

namespace fakecloud {

// Bundles the HTTPS server with its listening thread; the constructor only passes the certificate
// and key paths on, so start() has to ask is_valid() whether they loaded.
struct FakeController::Server {
    httplib::SSLServer svr;
    std::thread thread;
    Server(const std::string& cert, const std::string& key) : svr(cert.c_str(), key.c_str()) {}
};

FakeController::FakeController() = default;
// stop() returns at once when nothing is serving, so destroying a controller that never started is
// harmless.
FakeController::~FakeController() { stop(); }

// load() must run before start(), since start() refuses while cloud_ is null. The state is
// replaced and programmed_ emptied under the cloud's mutex, then programRoutes(true) runs against
// the freshly loaded state.
void FakeController::load(FakeCloud& cloud, const Value& section) {
    std::lock_guard g(cloud.mutex());
    cloud_ = &cloud;
    state_.load(section);
    programmed_.clear();
    programRoutes(true);
}

// Returns the port actually bound, which differs from the argument when it is 0; a second start()
// without stop() throws.
int FakeController::start(const std::string& certFile, const std::string& keyFile, int port) {
    if (!cloud_) throw std::runtime_error("the fake controller has no estate");
    if (server_) throw std::runtime_error("the fake controller is already serving");
    server_ = std::make_unique<Server>(certFile, keyFile);
    auto& svr = server_->svr;
    // A certificate or key that cannot be read or does not match leaves the server invalid;
    // server_ is reset so a later start() can try again.
    if (!svr.is_valid()) {
        server_.reset();
        throw std::runtime_error("cannot serve the controller with certificate " + certFile + " and key " + keyFile);
    }
    // Short keep-alive: a client that keeps an idle connection open does not hold up stop().
    svr.set_keep_alive_timeout(1);
    svr.set_tcp_nodelay(true);
    // Only POST /v1/api reaches handle(), which gets the raw body and the Content-Type header; its
    // status is passed through unchanged.
    auto api = [this](const httplib::Request& req, httplib::Response& res) {
        if (req.path != "/v1/api") {
            res.status = 404;
            res.set_content(R"({"return": false, "reason": "no such API path"})", "application/json");
            return;
        }
        Answer a = handle(req.body, req.get_header_value("Content-Type"));
        res.status = a.status;
        // The provider announces a.body.size() bytes but fails on its first call, so the client
        // receives the status and a Content-Length, then a connection closed before any body byte.
        if (a.drop) {
            // Headers go out, then the connection closes before the promised body.
            res.set_content_provider(a.body.size(), "application/json",
                                     [](size_t, size_t, httplib::DataSink&) { return false; });
            return;
        }
        res.set_content(a.body, "application/json");
    };
    // Any GET, PUT or DELETE, on any path, is told to use POST with a 405.
    auto wrongMethod = [](const httplib::Request&, httplib::Response& res) {
        res.status = 405;
        res.set_content(R"({"return": false, "reason": "use POST"})", "application/json");
    };
    svr.Post(".*", api);
    svr.Get(".*", wrongMethod);
    svr.Put(".*", wrongMethod);
    svr.Delete(".*", wrongMethod);
    // Always loopback. Port 0 lets bind_to_any_port pick and return a free port; otherwise
    // bind_to_port's success yields the requested port, e.g. 8443, and its failure -1, which the
    // check below turns into an exception.
    port_ = port == 0 ? svr.bind_to_any_port("127.0.0.1") : (svr.bind_to_port("127.0.0.1", port) ? port : -1);
    if (port_ <= 0) {
        server_.reset();
        throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(port) + " for the controller");
    }
    // The flag is shared so the wait loop below also ends if listen_after_bind returns without
    // ever running, instead of spinning forever.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    server_->thread = std::thread([this, ended] {
        server_->svr.listen_after_bind();
        *ended = true;
    });
    while (!svr.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

// svr.stop() makes listen_after_bind return, so the join cannot hang; resetting server_ lets
// start() be called again.
void FakeController::stop() {
    if (!server_) return;
    server_->svr.stop();
    if (server_->thread.joinable()) server_->thread.join();
    server_.reset();
}

// Adds learned_cidrs to the state's own dump: one entry per transit gateway, keyed by gw_name,
// filled by learnedCidrs while the cloud's mutex is held.
Value FakeController::dump() const {
    std::lock_guard g(cloud_->mutex());
    Value out = state_.dump();
    Value learned = Value::object();
    for (const auto& gw : state_.gateways)
        if (gw["gw_type"] == "transit") learned[gw["gw_name"].get<std::string>()] = learnedCidrs(gw["gw_name"].get<std::string>());
    out["learned_cidrs"] = learned;
    return out;
}

std::vector<std::string> FakeController::issuedCids() const {
    std::lock_guard g(cloud_->mutex());
    return state_.cids;
}

// Returns the log by value, so the caller's copy does not change as new requests arrive.
std::vector<ControllerRequest> FakeController::requests() const {
    std::lock_guard g(cloud_->mutex());
    return log_;
}

void FakeController::clearRequests() {
    std::lock_guard g(cloud_->mutex());
    log_.clear();
}

// Counts log entries whose action matches exactly, e.g. two "login" entries give 2.
size_t FakeController::count(const std::string& action) const {
    std::lock_guard g(cloud_->mutex());
    size_t n = 0;
    for (const auto& r : log_)
        if (r.action == action) ++n;
    return n;
}

void FakeController::injectFault(ControllerFault fault) {
    std::lock_guard g(cloud_->mutex());
    faults_.push_back(std::move(fault));
}

void FakeController::clearFaults() {
    std::lock_guard g(cloud_->mutex());
    faults_.clear();
}

// A negative scale is clamped to 0, e.g. -2 becomes 0, while 0.5 is kept as is.
void FakeController::setTimeScale(double realPerSimulated) {
    std::lock_guard g(cloud_->mutex());
    timeScale_ = realPerSimulated < 0 ? 0 : realPerSimulated;
}

TlsFiles makeTestCertificate(const std::string& dir) {
    TlsFiles files{dir + "/cert.pem", dir + "/key.pem"};
    std::vector<std::string> args = {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                                     "-nodes", "-keyout", files.key, "-out", files.cert, "-days", "2",
                                     "-subj", "/CN=127.0.0.1",
                                     "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                                     "-addext", "basicConstraints=critical,CA:TRUE"};
    std::vector<char*> argv;
    // The pointers point into args, which stays alive until execvp has copied them in the child.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("cannot start openssl");
    if (pid == 0) {
        // openssl's chatter goes to /dev/null; if /dev/null cannot be opened, the child keeps the
        // parent's output.
        if (FILE* null = std::fopen("/dev/null", "w")) {
            dup2(fileno(null), 1);
            dup2(fileno(null), 2);
        }
        execvp("openssl", argv.data());
        // Reached only when exec fails; _exit ends the child without running the parent's cleanup,
        // and status 127 makes the parent throw below.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A crash or a nonzero exit both count as failure, e.g. exit 127 when openssl is not on PATH.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("openssl could not make a test certificate in " + dir +
                                 " (is the openssl program installed?)");
    return files;
}

// FakeCloud's controller members.

FakeController& FakeCloud::controller() { return state<FakeController>("controller"); }

void FakeCloud::loadController(const Value& estate) {
    // A missing "controller" member, or an estate that is not an object, gives an empty section,
    // which load() accepts as "no controller".
    controller().load(*this, estate.is_object() ? estate.value("controller", Value::object()) : Value::object());
}

int FakeCloud::startController(const std::string& certFile, const std::string& keyFile, int port) {
    return controller().start(certFile, keyFile, port);
}

void FakeCloud::stopController() { controller().stop(); }

std::string FakeCloud::controllerAddress() { return "127.0.0.1:" + std::to_string(controller().port()); }

}  // namespace fakecloud
