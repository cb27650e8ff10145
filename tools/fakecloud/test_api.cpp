// Test-only endpoints, served when Options::testApi is set (tq-fakecloud --test-api), without
// sign-in, for tests that drive the fake as a separate process:
//   GET    /_fake/estate       {"resources": {id: resource as stored}, "controller": state
//                               without its password, with the login ids issued as "cids",
//                               "s3": {bucket: [keys]}}
//   GET    /_fake/writes       {"writes": [changing requests since the last fault change]}
//   GET    /_fake/requests     {"requests": [{seq, method, path, status, bytes, code, outcome}]} (Azure, S3)
//   PUT    /_fake/write-fault  {"failAt": k}, {"failAfterAcceptAt": k} or {"killAt": k, "pid": n}
//                               [, "retryAfter": "0"]
//   DELETE /_fake/write-fault  no fault
#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/S3Store.h"
#include "fakecloud/WriteFaults.h"
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

void requireTestApi(FakeCloud& cloud, const Request& req) {
    if (!cloud.options().testApi) throw HttpError{404, "NoRegisteredProviderFound", "No route for " + req.method + " " + req.path};
}

}  // namespace

void installTestRoutes(FakeCloud& cloud) {
    cloud.route(
        "GET", "/_fake/estate",
        [&cloud](const Request& req, Response& res) {
            requireTestApi(cloud, req);
            Value resources = Value::object();
            for (const Value* r : cloud.estate().all()) resources[str(*r, "id")] = *r;
            Value out = Value::object();
            out["resources"] = std::move(resources);
            out["controller"] = cloud.controller().dump();
            out["controller"].erase("password");
            // The login ids issued, so that a test can look for them where they must not be.
            out["controller"]["cids"] = cloud.controller().issuedCids();
            // The keys of each S3 bucket.
            out["s3"] = Value::object();
            for (const auto& [bucket, objects] : cloud.state<S3Store>("s3").buckets) {
                out["s3"][bucket] = Value::array();
                for (const auto& [key, object] : objects) out["s3"][bucket].push_back(key);
            }
            res.json(200, out);
        },
        false);
    cloud.route(
        "GET", "/_fake/writes",
        [&cloud](const Request& req, Response& res) {
            requireTestApi(cloud, req);
            Value list = Value::array();
            for (const auto& e : writeTracker(cloud).log(cloud)) list.push_back(toJson(e));
            res.json(200, Value{{"writes", list}});
        },
        false);
    cloud.route(
        "GET", "/_fake/requests",
        [&cloud](const Request& req, Response& res) {
            requireTestApi(cloud, req);
            Value list = Value::array();
            for (const auto& r : cloud.requests()) {
                if (r.path.starts_with("/_fake/")) continue;
                list.push_back(Value{{"seq", r.seq}, {"method", r.method}, {"path", r.path}, {"status", r.status},
                                     {"bytes", r.bytes}, {"code", r.code}, {"outcome", r.outcome}});
            }
            res.json(200, Value{{"requests", list}});
        },
        false);
    cloud.route(
        "PUT", "/_fake/write-fault",
        [&cloud](const Request& req, Response& res) {
            requireTestApi(cloud, req);
            const Value body = req.json();
            if (!body.is_object()) throw HttpError{400, "InvalidRequestContent", "expected a JSON object"};
            WriteFault f;
            f.failAt = body.value("failAt", 0L);
            f.killAt = body.value("killAt", 0L);
            f.failAfterAcceptAt = body.value("failAfterAcceptAt", 0L);
            f.killPid = body.value("pid", 0);
            f.retryAfter = body.value("retryAfter", std::string("0"));
            if (f.killAt > 0 && f.killPid <= 0) throw HttpError{400, "InvalidRequestContent", "killAt needs a pid"};
            writeTracker(cloud).set(cloud, f);
            res.json(200, body);
        },
        false);
    cloud.route(
        "DELETE", "/_fake/write-fault",
        [&cloud](const Request& req, Response& res) {
            requireTestApi(cloud, req);
            writeTracker(cloud).clear(cloud);
            res.status = 204;
        },
        false);
}

}  // namespace fakecloud
