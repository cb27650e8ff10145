// Long-running writes as Azure answers them: each polling style, a missing or failed status,
// POST results, links that spell out the default port, body-less POSTs and busy answers.
#include <deque>
#include <mutex>

#include "SwitchCloud.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"

using namespace tq::azure;
using switchtest::SwitchCloudTest;
using tq::Value;

namespace {

// One scripted answer of a test route.
struct Scripted {
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // With no arguments this is a 200 answer with a null body and no headers.
    Scripted(int status = 200, Value body = nullptr, Headers headers = {})
        : status(status), body(std::move(body)), headers(std::move(headers)) {}
    int status;
    Value body;
    Headers headers;
};

// A resource provider that answers from scripts: the write, its status link, its Location
// link and the resource itself each pop their next answer (the last one repeats).
struct Script {
    // Guards every queue and contentTypeOfPost, which the route handlers and the test body both
    // read and reset.
    std::mutex mutex;
    std::deque<Scripted> write, status, location, resource;
    // Starts as "unset" so a POST that never arrived can be told apart from one sent without a
    // content-type.
    std::string contentTypeOfPost = "unset";
    // Pops only while more than one answer is left, so a queue {InProgress, Succeeded} answers
    // InProgress, then Succeeded on every later call; the queue must not be empty when its route
    // is hit.
    static Scripted next(std::deque<Scripted>& q) {
        Scripted s = q.front();
        if (q.size() > 1) q.pop_front();
        return s;
    }
};

// The full resource id the LRO tests write to; it matches the widget PUT and GET routes below.
const char* kWidget = "/subscriptions/00000000-0000-0000-0000-00000000000a/resourceGroups/rg-net/providers/Test.Lro/widgets/w1";

class LroStyles : public SwitchCloudTest {
protected:
    // PUT and the restart POST both draw from the write queue, since each test sends only one kind
    // of write.
    void addRoutes(fakecloud::FakeCloud& c) override {
        auto answer = [](fakecloud::Response& res, const Scripted& s) {
            res.json(s.status, s.body);
            for (const auto& h : s.headers) res.headers.push_back(h);
        };
        // Each handler holds its own copy of the shared pointer, so the script stays alive as long
        // as the routes do.
        auto script = this->script;
        c.route("PUT", "/subscriptions/[^/]+/resourceGroups/[^/]+/providers/Test\\.Lro/widgets/[^/]+",
                [script, answer](const fakecloud::Request&, fakecloud::Response& res) {
                    std::lock_guard g(script->mutex);
                    answer(res, Script::next(script->write));
                });
        c.route("POST", "/subscriptions/[^/]+/resourceGroups/[^/]+/providers/Test\\.Lro/widgets/[^/]+/restart",
                [script, answer](const fakecloud::Request& req, fakecloud::Response& res) {
                    std::lock_guard g(script->mutex);
                    // Records the header of the latest POST only; the check at the end of the POST
                    // test sees the last case's request.
                    script->contentTypeOfPost = req.header("content-type");
                    answer(res, Script::next(script->write));
                });
        c.route("GET", "/subscriptions/[^/]+/resourceGroups/[^/]+/providers/Test\\.Lro/widgets/[^/]+",
                [script, answer](const fakecloud::Request&, fakecloud::Response& res) {
                    std::lock_guard g(script->mutex);
                    answer(res, Script::next(script->resource));
                });
        // The status and location links are fixed paths on the fake, made absolute by link() when
        // a script puts them into headers.
        c.route("GET", "/test/status", [script, answer](const fakecloud::Request&, fakecloud::Response& res) {
            std::lock_guard g(script->mutex);
            answer(res, Script::next(script->status));
        });
        c.route("GET", "/test/location", [script, answer](const fakecloud::Request&, fakecloud::Response& res) {
            std::lock_guard g(script->mutex);
            answer(res, Script::next(script->location));
        });
    }
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // Prefixes the fake's own URL, so scripted links point at the same origin as the endpoint and
    // are followed.
    std::string link(const std::string& path) const { return cloud->url() + path; }
};

// Carries size 3, the same as the PUT body, so a final object taken from any source passes the
// size check.
Value widget(const char* state) { return Value{{"name", "w1"}, {"properties", {{"provisioningState", state}, {"size", 3}}}}; }

}  // namespace

// Scripts each polling style and checks both the outcome and the exact number of GETs it took. For
// example, "async operation" polls the status link twice (InProgress, then Succeeded) and then
// fetches the resource once for the final object. "location" takes its final object from the third
// Location answer and never GETs the resource. "failed provisioning" stops after one resource GET
// that reads Failed.
TEST_F(LroStyles, EachPollingStyleEndsWithTheFinalObjectOrTheOperationsError) {
    struct Case {
        const char* name;
        std::deque<Scripted> write, status, location, resource;
        const char* error;  // nullptr: ends with the resource as Azure then holds it
        // Expected GET counts on the status link, the Location link and the widget itself.
        size_t statusPolls, locationPolls, resourceGets;
    };
    const Value ok = Value{{"status", "Succeeded"}};
    std::vector<Case> cases = {
        {"async operation",
         {{201, widget("Updating"), {{"Azure-AsyncOperation", link("/test/status")}, {"Retry-After", "0"}}}},
         {{200, Value{{"status", "InProgress"}}}, {200, ok}}, {}, {{200, widget("Succeeded")}}, nullptr, 2, 0, 1},
        {"async operation without a status",
         {{201, widget("Updating"), {{"Azure-AsyncOperation", link("/test/status")}, {"Retry-After", "0"}}}},
         {{200, Value::object()}, {200, Value{{"status", nullptr}}}, {200, ok}}, {}, {{200, widget("Succeeded")}},
         nullptr, 3, 0, 1},
        {"location",
         {{202, nullptr, {{"Location", link("/test/location")}, {"Retry-After", "0"}}}}, {},
         {{202, nullptr}, {202, nullptr}, {200, widget("Succeeded")}}, {}, nullptr, 0, 3, 0},
        {"provisioning state",
         {{201, widget("Updating"), {{"Retry-After", "0"}}}}, {}, {},
         {{200, widget("Updating")}, {200, widget("Succeeded")}}, nullptr, 0, 0, 2},
        {"failed operation",
         {{201, widget("Updating"), {{"Azure-AsyncOperation", link("/test/status")}, {"Retry-After", "0"}}}},
         {{200, Value{{"status", "InProgress"}}},
          {200, Value{{"status", "Failed"}, {"error", {{"code", "QuotaExceeded"}, {"message", "no room"}}}}}},
         {}, {{200, widget("Failed")}}, "(QuotaExceeded) no room", 2, 0, 0},
        {"failed provisioning",
         {{201, widget("Updating"), {{"Retry-After", "0"}}}}, {}, {}, {{200, widget("Failed")}},
         "(OperationFailed)", 0, 0, 1},
    };
    auto arm = ArmClient::create(cred->getCSC(), fast());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard g(script->mutex);
            // All four queues are replaced together under the lock, so no answer from an earlier
            // case leaks into this one.
            script->write = c.write, script->status = c.status, script->location = c.location, script->resource = c.resource;
        }
        // Request counts start from zero for each case.
        cloud->clearRequests();
        Poller p = arm->beginPut(kWidget, "2024-01-01", Value{{"properties", {{"size", 3}}}});
        if (c.error) {
            try {
                p.result();
                FAIL() << "expected " << c.error;
            } catch (const tq::AzureError& e) {
                EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
            }
        } else {
            Value done = p.result();
            EXPECT_EQ(provisioningState(done), "Succeeded");
            EXPECT_EQ(attr(done, "size"), 3);
            EXPECT_TRUE(p.done());
            // A finished poller returns the same value again, and the counts below confirm it sent
            // nothing more.
            EXPECT_EQ(p.result(), done);  // asked again: no further request
        }
        // Exactly the polls the answers called for, no extra round.
        EXPECT_EQ(cloud->count("GET", "/test/status"), c.statusPolls);
        EXPECT_EQ(cloud->count("GET", "/test/location"), c.locationPolls);
        // Counting GETs only, so the initial PUT to the same path is not included.
        EXPECT_EQ(cloud->count("GET", "/providers/Test.Lro/widgets/w1"), c.resourceGets);
    }
}

// A status document with no status field never ends the operation, so with a 200 ms deadline
// result() gives up with OperationTimedOut and the poller is still not done.
TEST_F(LroStyles, AMissingStatusCountsAsRunningUntilTheDeadline) {
    {
        std::lock_guard g(script->mutex);
        script->write = {{201, widget("Updating"), {{"Azure-AsyncOperation", link("/test/status")}, {"Retry-After", "0"}}}};
        script->status = {{200, Value::object()}};
    }
    auto arm = ArmClient::create(cred->getCSC(), fast());
    Poller p = arm->beginPut(kWidget, "2024-01-01", Value::object());
    try {
        p.result(std::chrono::milliseconds(200));
        FAIL() << "expected a timeout";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.code, "OperationTimedOut");
    }
    EXPECT_FALSE(p.done());
}

// When both links are given, the POST result comes from the Location answer. With only a status
// link, the status document itself is the result. A Location that ends with 204 gives an empty
// object, and a direct 200 gives its body.
TEST_F(LroStyles, PostActionResultsAreNeverNull) {
    struct Case {
        const char* name;
        std::deque<Scripted> write, status, location;
        Value expected;
    };
    const Value result = Value{{"value", Value::array({"10.0.0.0/8"})}};
    const Value statusDoc = Value{{"status", "Succeeded"}, {"properties", {{"restarted", true}}}};
    std::vector<Case> cases = {
        {"status link and location",
         {{202, nullptr, {{"Azure-AsyncOperation", link("/test/status")}, {"Location", link("/test/location")}, {"Retry-After", "0"}}}},
         {{200, statusDoc}}, {{200, result}}, result},
        {"status link only",
         {{202, nullptr, {{"Azure-AsyncOperation", link("/test/status")}, {"Retry-After", "0"}}}}, {{200, statusDoc}}, {},
         statusDoc},
        {"location ending without content",
         {{202, nullptr, {{"Location", link("/test/location")}, {"Retry-After", "0"}}}}, {}, {{202, nullptr}, {204, nullptr}},
         Value::object()},
        {"answered at once", {{200, result}}, {}, {}, result},
    };
    auto arm = ArmClient::create(cred->getCSC(), fast());
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            std::lock_guard g(script->mutex);
            script->write = c.write, script->status = c.status, script->location = c.location;
        }
        // The POST carries no body; the last case's request is the one whose content-type is
        // checked below.
        Value got = arm->beginPost(std::string(kWidget) + "/restart", "2024-01-01").result();
        EXPECT_FALSE(got.is_null());
        EXPECT_EQ(got, c.expected);
    }
    // A POST without a body is not labelled as a form.
    std::lock_guard g(script->mutex);
    // Either no content-type at all or a JSON one passes.
    EXPECT_TRUE(script->contentTypeOfPost.empty() || script->contentTypeOfPost.find("json") != std::string::npos)
        << script->contentTypeOfPost;
}

// Two URLs count as the same origin only when originOf gives both the same non-empty string. The
// same cases show that scheme and host case are ignored and an explicit default port (443 for
// https, 80 for http) equals none. A different port, a different scheme, a longer host, a host
// given after a user part, or a port with trailing letters all count as different.
TEST(ArmOrigin, ADefaultPortSpelledOutIsTheSameHost) {
    struct Case {
        const char* link;
        const char* endpoint;
        bool same;
    };
    for (const Case& c : {Case{"https://management.azure.com:443/subscriptions/x/operations/1", "https://management.azure.com", true},
                          Case{"HTTPS://Management.Azure.COM/x", "https://management.azure.com:443", true},
                          Case{"http://127.0.0.1:80/x", "http://127.0.0.1", true},
                          Case{"https://[::1]:443/x", "https://[::1]", true},
                          Case{"https://management.azure.com:8443/x", "https://management.azure.com", false},
                          Case{"http://management.azure.com/x", "https://management.azure.com", false},
                          Case{"https://management.azure.com.evil.example/x", "https://management.azure.com", false},
                          Case{"https://management.azure.com@evil.example/x", "https://management.azure.com", false},
                          Case{"https://management.azure.com:443x/x", "https://management.azure.com", false}}) {
        SCOPED_TRACE(c.link);
        const std::string link = ArmClient::originOf(c.link);
        EXPECT_EQ(!link.empty() && link == ArmClient::originOf(c.endpoint), c.same);
    }
}

TEST_F(LroStyles, AnOperationLinkWithTheDefaultPortOfTheEndpointIsFollowed) {
    // The fake listens on its own port; the link names it with a leading zero, which is the
    // same port written another way, so it must be trusted like the endpoint itself.
    {
        std::lock_guard g(script->mutex);
        // Port 0 followed by the fake's port number, for example 054321 for port 54321.
        script->write = {{201, widget("Updating"),
                          {{"Azure-AsyncOperation", "http://127.0.0.1:0" + std::to_string(cloud->port()) + "/test/status"},
                           {"Retry-After", "0"}}}};
        script->status = {{200, Value{{"status", "Succeeded"}}}};
        script->resource = {{200, widget("Succeeded")}};
    }
    auto arm = ArmClient::create(cred->getCSC(), fast());
    EXPECT_EQ(provisioningState(arm->beginPut(kWidget, "2024-01-01", Value::object()).result()), "Succeeded");
}

// A 409 with AnotherOperationInProgress is resent. Failing twice gives three PUTs, and failing
// always gives six: the first try and five retries, after which the code surfaces. ScopeLocked is
// never resent, so one PUT.
TEST_F(SwitchCloudTest, ABusyAnswerIsSentAgainButALockIsNot) {
    struct Case {
        const char* code;
        int times;
        const char* error;  // nullptr: the write goes through
        size_t puts;
    };
    for (const Case& c : {Case{"AnotherOperationInProgress", 2, nullptr, 3},
                          Case{"AnotherOperationInProgress", -1, "AnotherOperationInProgress", 6},
                          Case{"ScopeLocked", -1, "ScopeLocked", 1}}) {
        SCOPED_TRACE(c.code);
        cloud->clearFaults();
        cloud->clearRequests();
        // Fails PUTs to rt-old with 409 and the case's code, c.times times (-1: every time).
        cloud->injectFault({"PUT", "/routeTables/rt-old$", 409, "", c.times, c.code, "busy or locked"});
        NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
        Value rt = net.route_tables().get("rg-net", "rt-old");
        try {
            net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", rt, true).result();
            EXPECT_EQ(c.error, nullptr);
        } catch (const tq::AzureError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(e.code, c.error);
        }
        EXPECT_EQ(cloud->count("PUT", "/routeTables/rt-old"), c.puts);  // first try and at most five more
    }
}

// The write itself is accepted but its operation ends Failed with the case's code. RetryableError
// and InternalServerError send the whole request again, up to five sends in all. QuotaExceeded
// surfaces after the first send, and DELETE is resent the same way as PUT.
TEST_F(SwitchCloudTest, AnOperationThatFailsWithACodeAskingForAnotherTryIsSentAgainWithinABound) {
    struct Case {
        const char* method;
        const char* code;
        int times;          // failed operations before the write goes through (-1: every one)
        const char* error;  // nullptr: the write goes through
        size_t sent;
    };
    for (const Case& c : {Case{"PUT", "RetryableError", 1, nullptr, 2}, Case{"PUT", "InternalServerError", 2, nullptr, 3},
                          Case{"PUT", "RetryableError", -1, "RetryableError", 5}, Case{"PUT", "QuotaExceeded", 1, "QuotaExceeded", 1},
                          Case{"DELETE", "RetryableError", 1, nullptr, 2}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.code + " x" + std::to_string(c.times));
        cloud->clearFaults();
        cloud->clearRequests();
        // PUT changes rt-old, while DELETE removes rt-unset.
        const std::string table = c.method == std::string("PUT") ? "rt-old" : "rt-unset";
        cloud->setLroRule({c.method, "/routeTables/" + table + "$", fakecloud::LroOutcome::Fail, c.times, c.code, "try again"});
        NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
        const Value rt = net.route_tables().get("rg-net", table);
        try {
            if (c.method == std::string("PUT"))
                net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", rt, true).result();
            else
                net.route_tables().begin_delete("rg-net", table).result();
            EXPECT_EQ(c.error, nullptr);
        } catch (const tq::AzureError& e) {
            ASSERT_NE(c.error, nullptr) << e.what();
            EXPECT_EQ(e.code, c.error);
        }
        EXPECT_EQ(cloud->count(c.method, "/routeTables/" + table), c.sent);
        // A write that went through after retries has really applied its change.
        if (c.error == nullptr && c.method == std::string("PUT")) {
            EXPECT_EQ(attr(net.route_tables().get("rg-net", table), "disable_bgp_route_propagation"), true);
        }
        // A delete that went through after retries has removed the table, so reading it back
        // fails.
        if (c.error == nullptr && c.method == std::string("DELETE")) {
            EXPECT_THROW(net.route_tables().get("rg-net", table), tq::AzureError);
        }
    }
}
