// Client-credentials tokens: refused secrets, missing variables, reuse across calls.
#include "CloudFixture.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceManagementClient.h"

using namespace tq::azure;
using tqtest::CloudTest;

TEST_F(CloudTest, RefusedTokenGivesAnErrorWithoutTheSecret) {
    const std::string wrong = "wrong-Secret-77aa";
    setenv(tqtest::kSecretEnv, wrong.c_str(), 1);
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    try {
        net.virtual_networks().list_all();
        FAIL() << "expected an error";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.status, 401);
        EXPECT_EQ(e.code, "invalid_client");
        EXPECT_EQ(std::string(e.what()).find(wrong), std::string::npos);
        EXPECT_EQ(std::string(e.what()).find(tqtest::kSecret), std::string::npos);
    }
    EXPECT_EQ(cloud->count("GET", "/virtualNetworks"), 0u);
    // The fake's own request log keeps no secret either.
    for (const auto& r : cloud->requests()) EXPECT_EQ(r.body.find(wrong), std::string::npos);
}

TEST_F(CloudTest, MissingSecretVariableIsNamedInTheError) {
    unsetenv(tqtest::kSecretEnv);
    try {
        cred->getCSC()->getToken();
        FAIL() << "expected an error";
    } catch (const tq::Error& e) {
        EXPECT_NE(std::string(e.what()).find(tqtest::kSecretEnv), std::string::npos) << e.what();
    }
    EXPECT_EQ(cloud->count("POST", "/oauth2/"), 0u);
}

TEST_F(CloudTest, OneTokenServesEveryCallOfThePrincipal) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    net.virtual_networks().list_all();
    net.route_tables().list_all();
    // Another credential object for the same principal, as each account or step makes one.
    tq::arm::res::AzureCredential again(tqtest::kSub, tqtest::kTenant, tqtest::kApp, tqtest::kSecretEnv);
    ResourceManagementClient(again.getSPC(), again.getSubId()).resource_groups().list();
    EXPECT_EQ(cloud->tokensIssued(), 1u);
    auto token = cloud->requests().front();
    EXPECT_EQ(token.path, std::string("/") + tqtest::kTenant + "/oauth2/v2.0/token");
    EXPECT_NE(token.body.find("grant_type=client_credentials"), std::string::npos);
    // The scope names the Resource Manager endpoint in use (here the fake's own).
    EXPECT_NE(token.body.find("scope=" + tq::net::urlEncode(cloud->url() + "/.default")), std::string::npos) << token.body;
}

TEST(TokenScope, FollowsTheResourceManagerEndpoint) {
    const char* saved = std::getenv("TQ_ARM_ENDPOINT");
    const std::string keep = saved ? saved : "";
    const struct {
        const char* endpoint;  // nullptr: unset
        const char* scope;
    } cases[] = {
        {nullptr, "https://management.azure.com/.default"},
        {"https://management.usgovcloudapi.net", "https://management.usgovcloudapi.net/.default"},
        {"https://management.chinacloudapi.cn/", "https://management.chinacloudapi.cn/.default"},
    };
    for (const auto& c : cases) {
        if (c.endpoint) setenv("TQ_ARM_ENDPOINT", c.endpoint, 1);
        else unsetenv("TQ_ARM_ENDPOINT");
        EXPECT_EQ(tq::azure::managementScope(), c.scope);
    }
    if (saved) setenv("TQ_ARM_ENDPOINT", keep.c_str(), 1);
    else unsetenv("TQ_ARM_ENDPOINT");
}

TEST_F(CloudTest, ExpiringTokenIsRenewed) {
    cloud->options().tokenLifetime = 1;  // already within the renewal margin
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    net.virtual_networks().list_all();
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    net.virtual_networks().list_all();
    EXPECT_EQ(cloud->tokensIssued(), 2u);
}
