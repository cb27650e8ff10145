// Failures name the call that failed, and long waits asked for by the service are announced
// or refused.
#include "CloudFixture.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceGraphClient.h"
#include "tq/log/Capture.h"

using namespace tq::azure;
using tqtest::CloudTest;

// Each case faults one kind of call with a 400: the token request, a Resource Graph query and an
// ARM list. It then checks that the error text starts with that call's method and URL.
TEST_F(CloudTest, ErrorsNameMethodHostAndPathWithoutQuery) {
    const std::string sub = std::string("/subscriptions/") + tqtest::kSub;
    const struct {
        const char* method;
        std::string pathRegex;
        std::string call;  // expected at the start of the error text
        std::function<void()> run;
    } cases[] = {
        {"POST", "/oauth2/", "POST " + cloud->url() + "/" + tqtest::kTenant + "/oauth2/v2.0/token",
         [&] { cred->getCSC()->getToken(); }},
        {"POST", "ResourceGraph", "POST " + cloud->url() + "/providers/Microsoft.ResourceGraph/resources",
         [&] {
             ResourceGraphClient(cred->getCSC()).resources(QueryRequest{{tqtest::kSub}, "Resources | limit 1", {}});
         }},
        {"GET", "/routeTables$", "GET " + cloud->url() + sub + "/providers/Microsoft.Network/routeTables",
         [&] { NetworkManagementClient(cred->getCSC(), tqtest::kSub).route_tables().list_all(); }},
    };
    for (const auto& c : cases) {
        // Clears the token cache for each case, so the token request is really sent rather than
        // served from the cache; the first case needs this to hit its fault.
        TokenCredential::clearCacheForTests();
        cloud->clearFaults();
        // Status 400 with no Retry-After, kept for every try. The fake's answer carries the code
        // InjectedFault and the message checked below.
        cloud->injectFault({c.method, c.pathRegex, 400, "", -1});
        try {
            c.run();
            ADD_FAILURE() << c.call << ": no error";
        } catch (const tq::AzureError& e) {
            const std::string what = tq::errorText(e);
            EXPECT_EQ(what, c.call + " failed: (InjectedFault) fault injected by the fake cloud");
            EXPECT_EQ(e.call, c.call);
            // The call named in the text leaves out the query string, so no api-version appears in
            // it.
            EXPECT_EQ(what.find("api-version"), std::string::npos) << what;
            EXPECT_EQ(e.message, "fault injected by the fake cloud");
        }
    }
}

// A Retry-After of 3600 s is more than the 300 s retry budget, so the client throws
// RetryAfterBeyondBudget at once instead of waiting. Its message names the call, the wait asked
// for and the budget.
TEST_F(CloudTest, RetryAfterBeyondTheBudgetFailsAtOnce) {
    cloud->injectFault({"GET", "/routeTables$", 429, "3600", -1});
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    try {
        net.route_tables().list_all();
        ADD_FAILURE() << "no error";
    } catch (const tq::net::RetryAfterBeyondBudget& e) {
        const std::string what = e.what();
        EXPECT_NE(what.find("GET " + cloud->url() + "/subscriptions/" + tqtest::kSub + "/providers/Microsoft.Network/routeTables"),
                  std::string::npos)
            << what;
        EXPECT_NE(what.find("asks to wait 3600 s"), std::string::npos) << what;
        EXPECT_NE(what.find("retry budget of 300 s"), std::string::npos) << what;
    }
    EXPECT_EQ(cloud->count("GET", "/routeTables"), 1u);  // not retried
}

TEST_F(CloudTest, LongWaitIsLoggedBeforeItStarts) {
    // One 429 that asks for 6 s. The client logs one INFO line naming the call, the status and the
    // wait, then waits and retries, so this test takes at least six seconds.
    cloud->injectFault({"GET", "/routeTables$", 429, "6", 1});
    tq::log::LogCapture capture("tq.net.http");
    NetworkManagementClient(cred->getCSC(), cred->getSubId()).route_tables().list_all();
    std::vector<std::string> infos;
    // Only INFO records are kept, so other log levels do not disturb the exact comparison.
    for (const auto& r : capture.records())
        if (r.level == tq::log::Level::INFO) infos.push_back(r.message);
    EXPECT_EQ(infos, (std::vector<std::string>{"GET " + cloud->url() + "/subscriptions/" + tqtest::kSub +
                                               "/providers/Microsoft.Network/routeTables: HTTP 429, waiting 6 s before retrying"}));
}
