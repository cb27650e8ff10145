// Long-running operations: started by writes; each lands after the simulated duration
// (polled or not) and answers its pollers "InProgress" at least options().lroPolls times.
// While one is in flight, another write to the same resource is refused with 409
// AnotherOperationInProgress, as Azure does.
#include "fakecloud/internal.h"

#include <algorithm>
#include <random>

namespace fakecloud {

std::string Operations::add(Operation op) {
    std::string id = "op-" + std::to_string(next_++);
    if (!op.landed) pending_.insert(id);
    ops_[id] = std::move(op);
    return id;
}

std::string operationScope(const std::string& path) {
    std::string key;
    int taken = 0;
    for (size_t pos = 1; pos <= path.size() && taken < 8; ++taken) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        key += "/" + path.substr(pos, end - pos);
        pos = end + 1;
    }
    return tq::toLower(key);
}

namespace {

// Makes the change (or drops it, for a failed operation) and records the outcome.
void landOperation(FakeCloud& cloud, const std::string& id, Operation& op) {
    if (op.landed) return;
    if (op.outcome == LroOutcome::Succeed) {
        op.result = op.apply();
        op.applied = true;
    }
    op.landed = true;
    operations(cloud).landed(id);
    if (op.logSeq) cloud.noteOutcome(op.logSeq, op.outcome == LroOutcome::Succeed ? "Succeeded" : "Failed");
}

// Retry-After as configured and, when writes take a simulated time, retry-after-ms with the
// time left (the finer hint Azure's clients honour).
void askToComeBack(FakeCloud& cloud, const Operation& op, Response& res) {
    res.headers.emplace_back("Retry-After", cloud.options().pollRetryAfter);
    if (cloud.options().lroDurationMs > 0 && !op.landed) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(op.due - std::chrono::steady_clock::now()).count();
        res.headers.emplace_back("retry-after-ms", std::to_string(std::max<long long>(0, left) + 1));
    }
}

bool scopeBusy(FakeCloud& cloud, const std::string& scope) {
    Operations& ops = operations(cloud);
    for (const auto& id : ops.pending())
        if (Operation* op = ops.find(id); op && op->scope == scope) return true;
    return false;
}

}  // namespace

void settleOperations(FakeCloud& cloud) {
    std::lock_guard g(cloud.mutex());
    Operations& ops = operations(cloud);
    const auto now = std::chrono::steady_clock::now();
    std::vector<std::string> due;
    for (const auto& id : ops.pending())
        if (Operation* op = ops.find(id); op && op->outcome != LroOutcome::Never && now >= op->due) due.push_back(id);
    for (const auto& id : due) landOperation(cloud, id, *ops.find(id));
}

Operation* Operations::find(const std::string& id) {
    auto it = ops_.find(id);
    return it == ops_.end() ? nullptr : &it->second;
}

Operations& operations(FakeCloud& cloud) { return cloud.state<Operations>("operations"); }

std::string newEtag() {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char* hex = "0123456789abcdef";
    std::string e = "W/\"";
    for (int i = 0; i < 32; ++i) e += hex[rng() % 16];
    return e + "\"";
}

std::string str(const Value& v, const char* key, const std::string& fallback) {
    if (v.is_object())
        if (auto it = v.find(key); it != v.end() && it->is_string()) return it->get<std::string>();
    return fallback;
}

void answerLro(FakeCloud& cloud, const Request& req, Response& res, const std::string& sub, int status,
               const Value& initial, std::function<Value()> apply, LroStyle style,
               const std::function<void()>& accepted) {
    const bool write = req.method != "POST";  // POST actions here only read
    const std::string scope = operationScope(req.path);
    if (write) {
        checkLocks(cloud, req.method, req.path);
        if (scopeBusy(cloud, scope))
            throw HttpError{409, "AnotherOperationInProgress",
                            "Operation " + req.method + " on '" + req.path +
                                "' cannot be performed because another operation on this or a dependent resource is in progress."};
    }
    if (accepted) accepted();
    auto rule = cloud.takeLroRule(req.method, req.path);
    Operation op;
    op.outcome = rule ? rule->outcome : LroOutcome::Succeed;
    if (rule) op.code = rule->code, op.message = rule->message;
    if (req.failAfterAccept) {
        op.outcome = LroOutcome::Fail;
        // A code that asks for no other try: the write is not done, whoever waits must hear it.
        op.code = "Conflict";
        op.message = "The operation was accepted and then failed.";
    }
    op.pollsLeft = cloud.options().lroPolls;
    const int durationMs = std::max(0, cloud.options().lroDurationMs);
    if (op.pollsLeft <= 0 && durationMs == 0 && op.outcome == LroOutcome::Succeed) {
        Value result = apply();
        if (req.method == "DELETE") return res.json(200, nullptr);
        return res.json(req.method == "PUT" ? status : 200, result);
    }
    op.apply = std::move(apply);
    op.scope = write ? scope : "";
    op.due = std::chrono::steady_clock::now() + std::chrono::milliseconds(durationMs);
    op.logSeq = req.seq;
    if (req.seq) cloud.noteOutcome(req.seq, "InProgress");
    std::string apiVersion = req.param("api-version");
    std::string base = cloud.url() + "/subscriptions/" + sub + "/providers/Microsoft.Network/locations/fakeregion/";
    std::string id = operations(cloud).add(op);
    std::string query = "?api-version=" + apiVersion;
    askToComeBack(cloud, *operations(cloud).find(id), res);
    if (style == LroStyle::AsyncOperation) {
        res.headers.emplace_back("Azure-AsyncOperation", base + "operations/" + id + query);
        res.json(status, initial);
    } else {
        std::string location = base + "operationResults/" + id + query;
        operations(cloud).find(id)->location = location;
        res.headers.emplace_back("Location", location);
        res.json(202, nullptr);
    }
}

void installOperationRoutes(FakeCloud& cloud) {
    // Advances an operation by one poll; true when it has ended.
    auto advance = [&cloud](const std::string& id, Operation& op) {
        if (op.outcome == LroOutcome::Never) return false;
        if (op.pollsLeft > 0) {
            --op.pollsLeft;
            return false;
        }
        if (!op.landed) {
            if (std::chrono::steady_clock::now() < op.due) return false;
            landOperation(cloud, id, op);
        }
        return true;
    };
    auto lookup = [&cloud](const Request& req) -> Operation& {
        Operation* op = operations(cloud).find(req.match[3]);
        if (!op) throw HttpError{404, "OperationNotFound", "The operation was not found."};
        return *op;
    };
    cloud.route("GET", "/subscriptions/([^/]+)/providers/([^/]+)/locations/[^/]+/operations/([^/]+)",
                [&cloud, advance, lookup](const Request& req, Response& res) {
                    Operation& op = lookup(req);
                    Value status = Value::object();
                    if (!advance(req.match[3], op)) {
                        status["status"] = "InProgress";
                        askToComeBack(cloud, op, res);
                    } else if (op.outcome == LroOutcome::Fail) {
                        status["status"] = "Failed";
                        status["error"] = Value::object();
                        status["error"]["code"] = op.code;
                        status["error"]["message"] = op.message;
                    } else {
                        status["status"] = "Succeeded";
                    }
                    res.json(200, status);
                });
    cloud.route("GET", "/subscriptions/([^/]+)/providers/([^/]+)/locations/[^/]+/operationResults/([^/]+)",
                [&cloud, advance, lookup](const Request& req, Response& res) {
                    Operation& op = lookup(req);
                    if (!advance(req.match[3], op)) {
                        res.headers.emplace_back("Location", op.location);
                        askToComeBack(cloud, op, res);
                        return res.json(202, nullptr);
                    }
                    if (op.outcome == LroOutcome::Fail) return res.armError(400, op.code, op.message);
                    if (op.result.is_null()) return res.json(204, nullptr);
                    res.json(200, op.result);
                });
}

}  // namespace fakecloud
