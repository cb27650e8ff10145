// The Azure client's write gate: in a dry run no changing request leaves the process, however
// it is sent, and nothing below the gate (the token, the wait for an earlier write) is asked
// for; reads, read-only actions and the token request go through.
#include <gtest/gtest.h>

#include <functional>

#include "DryRunLog.h"
#include "azure/CloudFixture.h"
#include "tq/azure/ArmClient.h"
#include "tq/core/RunMode.h"

using tq::Value;
using tq::azure::ArmClient;
using tq::azure::HttpMethod;

namespace {

class AzureDryRunGate : public tqtest::CloudTest {
protected:
    void TearDown() override {
        tq::RunMode::resetForTests();
        CloudTest::TearDown();
    }
    const std::string api = "2023-09-01";
    const std::string rg = std::string("/subscriptions/") + tqtest::kSub + "/resourceGroups/rg-net/providers/Microsoft.Network";
    const std::string table = rg + "/routeTables/rt-app";
    const std::string gateway = rg + "/virtualNetworkGateways/vng-hub";
};

TEST_F(AzureDryRunGate, NoChangingRequestLeavesTheProcess) {
    auto arm = ArmClient::create(std::make_shared<tq::azure::TokenCredential>(tqtest::kTenant, tqtest::kApp, tqtest::kSecretEnv), fast());
    const Value body{{"location", "eastus"}, {"properties", Value::object()}};
    tq::RunMode::decide({.dryRun = true});
    struct Case {
        const char* what;
        std::function<void()> call;
    };
    const std::vector<Case> writes = {
        {"long-running PUT", [&] { arm->beginPut(table, api, body); }},
        {"long-running DELETE", [&] { arm->beginDelete(table, api); }},
        {"long-running POST action", [&] { arm->beginPost(gateway + "/reset", api); }},
        {"plain POST action", [&] { arm->postJson(gateway + "/reset", api, Value::object()); }},
        {"plain DELETE", [&] { arm->deleteNow(table, api); }},
        {"PATCH", [&] { arm->send(HttpMethod::Patch, table + "?api-version=" + api, body); }},
        {"PUT by name", [&] { arm->sendChecked("PUT", table + "?api-version=" + api, body); }},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(c.call(), tq::azure::DryRunRefused);
    }
    // Refused before anything below the gate: not even a token was asked for.
    EXPECT_TRUE(cloud->requests().empty());
    EXPECT_EQ(cloud->tokensIssued(), 0u);

    // Reads and read-only actions go through, the token request with them.
    EXPECT_EQ(arm->getJson(table, api)["name"], "rt-app");
    EXPECT_NO_THROW(arm->beginPost(gateway + "/getLearnedRoutes", api).result());
    EXPECT_EQ(cloud->tokensIssued(), 1u);
    EXPECT_EQ(cloud->count("GET", "/routeTables/rt-app"), 1u);
    EXPECT_EQ(cloud->count("POST", "/getLearnedRoutes"), 1u);
    EXPECT_EQ(tqtest::changesReceived(*cloud), std::vector<std::string>{});

    // Outside a dry run the same write arrives, as the request log shows.
    tq::RunMode::resetForTests();
    arm->beginPut(table, api, arm->getJson(table, api)).result();
    EXPECT_EQ(tqtest::changesReceived(*cloud), std::vector<std::string>{"PUT " + table});
}

}  // namespace
