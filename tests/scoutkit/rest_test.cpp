/*
 * Checks the REST helpers against the fake cloud. These are the token request, the subscription
 * listing and the polled learned-routes call. Failed or malformed token requests return nullopt
 * and log exactly one ERROR that never contains the secret. Bad inputs to the other calls throw
 * before any request is sent, and a value of the wrong type never appears in an error message.
 */
#include <gtest/gtest.h>

#include "cloud.h"

using namespace scoutkit_test;

// Uses the shared cloud fixture unchanged.
class Rest : public CloudTest {};

// The request log is cleared after the token call, so the single request counted is the
// subscription listing.
TEST_F(Rest, TokenThenSubscriptions) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    const auto token = Scoutkit::getAccessToken(kTenant, kApp, kSecret);
    ASSERT_TRUE(token);
    cloud->clearRequests();
    Scoutkit::getSubscriptions(token);
    // Each subscription is logged at INFO as "name:id".
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<Level, std::string>>{
                                     {Level::INFO, "Scout: Test:" + std::string(kSub)},
                                     {Level::INFO, "Empty:00000000-0000-0000-0000-0000000000cc"}}));
    ASSERT_EQ(cloud->requests().size(), 1u);
    EXPECT_EQ(cloud->requests()[0].path, "/subscriptions/");
    EXPECT_EQ(cloud->requests()[0].query, "api-version=2015-01-01");
}

// A refused secret, a null tenant and a null secret all return nullopt. Each logs exactly one
// ERROR.
TEST_F(Rest, RefusedOrUnformableTokenRequests) {
    struct Case {
        Value tenant, app, secret;
    };
    const std::string wrong = "Wr0ng-secret-d41c";
    for (const Case& c : {Case{kTenant, kApp, wrong}, Case{nullptr, kApp, kSecret}, Case{kTenant, kApp, nullptr}}) {
        tq::log::LogCapture capture("tq.arm.scoutkit");
        EXPECT_EQ(Scoutkit::getAccessToken(c.tenant, c.app, c.secret), std::nullopt);
        ASSERT_EQ(capture.records().size(), 1u);
        EXPECT_EQ(capture.records()[0].level, Level::ERROR);
        EXPECT_FALSE(capture.records()[0].message.empty());
        // The message contains neither the wrong secret nor the configured one.
        EXPECT_EQ(capture.records()[0].message.find(wrong), std::string::npos);
        EXPECT_EQ(capture.records()[0].message.find(kSecret), std::string::npos);
    }
}

TEST_F(Rest, SubscriptionsFailures) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    // A missing token throws a TypeError before any request is made.
    EXPECT_THROW(Scoutkit::getSubscriptions(std::nullopt), tq::TypeError);
    EXPECT_TRUE(cloud->requests().empty());
    // An expired or foreign token: the error answer holds no subscription list.
    EXPECT_THROW(Scoutkit::getSubscriptions(std::string("not-a-token")), tq::KeyError);
    EXPECT_TRUE(capture.records().empty());
}

// A POST starts the lookup, and later GETs poll until the routes are ready. The returned value is
// the final answer's body.
TEST_F(Rest, LearnedRoutesArePolledToTheirResult) {
    const auto token = Scoutkit::getAccessToken(kTenant, kApp, kSecret);
    ASSERT_TRUE(token);
    cloud->clearRequests();
    tq::log::LogCapture capture("tq.arm.scoutkit");
    const Value routes =
        Scoutkit::getVngLearnedRoutes(Value{{"subscription_id", kSub}, {"accessToken", *token}}, "rg (x)", "vng-x");
    EXPECT_EQ(routes, (Value{{"value", {{{"network", "192.168.0.0/16"}, {"nextHop", "10.0.255.4"}, {"origin", "EBgp"}}}}}));
    const auto requests = cloud->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "POST");
    // The resource group is percent-encoded in the path: its space and parentheses appear as %20,
    // %28 and %29.
    EXPECT_EQ(requests[0].target, "/subscriptions/" + std::string(kSub) +
                                      "/resourceGroups/rg%20%28x%29/providers/Microsoft.Network/virtualNetworkGateways/vng-x/"
                                      "getLearnedRoutes");
    EXPECT_EQ(requests[0].query, "api-version=2020-11-01");
    EXPECT_EQ(requests[0].body, "");
    for (size_t i = 1; i < requests.size(); ++i) EXPECT_EQ(requests[i].method, "GET");
    EXPECT_TRUE(capture.records().empty());

    cloud->clearRequests();
    // A missing subscription_id throws a KeyError, and a null token throws a TypeError. Neither
    // sends a request.
    EXPECT_THROW(Scoutkit::getVngLearnedRoutes(Value{{"accessToken", *token}}, "rg (x)", "vng-x"), tq::KeyError);
    EXPECT_THROW(Scoutkit::getVngLearnedRoutes(Value{{"subscription_id", kSub}, {"accessToken", nullptr}}, "rg (x)", "vng-x"),
                 tq::TypeError);
    EXPECT_TRUE(cloud->requests().empty());
}

// The fake cloud answers the token POST with status 200 and no token.
TEST_F(Rest, GrantedAnswerWithoutToken) {
    fakecloud::Fault fault;
    fault.method = "POST";
    fault.pathRegex = "oauth2";
    fault.status = 200;  // an answer that is granted but carries no token
    cloud->injectFault(fault);
    tq::log::LogCapture capture("tq.arm.scoutkit");
    // Such an answer yields nullopt without logging.
    EXPECT_EQ(Scoutkit::getAccessToken(kTenant, kApp, kSecret), std::nullopt);
    EXPECT_TRUE(capture.records().empty());
}

TEST_F(Rest, SecretOfTheWrongTypeStaysOutOfErrors) {
    // A secret or token written as a number in a configuration is refused without its value.
    const std::string secret = "73519864";
    tq::log::LogCapture capture("tq.arm.scoutkit");
    // A numeric secret is refused like a missing one: one ERROR record, without its digits.
    EXPECT_EQ(Scoutkit::getAccessToken(kTenant, kApp, Value(73519864)), std::nullopt);
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, Level::ERROR);
    EXPECT_EQ(capture.records()[0].message.find(secret), std::string::npos) << capture.records()[0].message;
    // A numeric token must throw a TypeError before sending. The failure branch catches a request
    // being sent.
    try {
        Scoutkit::getVngLearnedRoutes(Value{{"subscription_id", kSub}, {"accessToken", 73519864}}, "rg", "vng");
        ADD_FAILURE() << "a token that is not text was sent";
    } catch (const tq::TypeError& e) {
        EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
    EXPECT_TRUE(cloud->requests().empty());
}
