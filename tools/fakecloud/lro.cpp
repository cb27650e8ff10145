// Long-running operations: started by writes, finished after a number of polls.
#include "fakecloud/internal.h"

#include <random>

namespace fakecloud {

std::string Operations::add(Operation op) {
    std::string id = "op-" + std::to_string(next_++);
    ops_[id] = std::move(op);
    return id;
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
               const Value& initial, std::function<Value()> apply, LroStyle style) {
    auto rule = cloud.takeLroRule(req.method, req.path);
    Operation op;
    op.outcome = rule ? rule->outcome : LroOutcome::Succeed;
    if (rule) op.code = rule->code, op.message = rule->message;
    op.pollsLeft = cloud.options().lroPolls;
    if (op.pollsLeft <= 0 && op.outcome == LroOutcome::Succeed) {
        Value result = apply();
        if (req.method == "DELETE") return res.json(200, nullptr);
        return res.json(req.method == "PUT" ? status : 200, result);
    }
    op.apply = std::move(apply);
    std::string apiVersion = req.param("api-version");
    std::string base = cloud.url() + "/subscriptions/" + sub + "/providers/Microsoft.Network/locations/fakeregion/";
    std::string id = operations(cloud).add(op);
    std::string query = "?api-version=" + apiVersion;
    res.headers.emplace_back("Retry-After", cloud.options().pollRetryAfter);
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
    auto advance = [&cloud](Operation& op) {
        if (op.outcome == LroOutcome::Never) return false;
        if (op.pollsLeft > 0) {
            --op.pollsLeft;
            return false;
        }
        if (op.outcome == LroOutcome::Succeed && !op.applied) {
            op.result = op.apply();
            op.applied = true;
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
                    if (!advance(op)) {
                        status["status"] = "InProgress";
                        res.headers.emplace_back("Retry-After", cloud.options().pollRetryAfter);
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
                    if (!advance(op)) {
                        res.headers.emplace_back("Location", op.location);
                        res.headers.emplace_back("Retry-After", cloud.options().pollRetryAfter);
                        return res.json(202, nullptr);
                    }
                    if (op.outcome == LroOutcome::Fail) return res.armError(400, op.code, op.message);
                    if (op.result.is_null()) return res.json(204, nullptr);
                    res.json(200, op.result);
                });
}

}  // namespace fakecloud
