// The fake cloud's state view: what the demo compares before and after a run.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>

#include "fakecloud/FakeCloud.h"

namespace {

using tq::Value;

// Distinct marker values, so the state body can be searched for them.
const char* kPrincipalSecret = "state-principal-secret-5521";
const char* kControllerPassword = "state-controller-pass-8830";

// One VNet whose subnet names rt1 and whose lock is "keep", plus a controller with a password and
// one transit gateway.
Value stateEstate() {
    Value vnet = {{"type", "Microsoft.Network/virtualNetworks"},
                  {"name", "v1"},
                  {"properties",
                   {{"addressSpace", {{"addressPrefixes", {"10.1.0.0/16"}}}},
                    {"subnets", Value::array({Value{{"name", "a"}, {"properties", {{"addressPrefix", "10.1.0.0/24"},
                                                                                   {"routeTable", {{"name", "rt1"}}}}}}})}}},
                  {"locks", Value::array({Value{{"name", "keep"}, {"level", "CanNotDelete"}}})}};
    Value table = {{"type", "Microsoft.Network/routeTables"}, {"name", "rt1"}};
    Value rg = {{"name", "rg1"}, {"location", "eastus"}, {"resources", Value::array({vnet, table})}};
    return Value{{"principals", Value::array({Value{{"tenantId", "t"}, {"clientId", "c"}, {"secret", kPrincipalSecret}}})},
                 {"subscriptions", Value::array({Value{{"subscriptionId", "s1"}, {"resourceGroups", Value::array({rg})}}})},
                 {"controller",
                  {{"username", "admin"},
                   {"password", kControllerPassword},
                   {"gateways", Value::array({Value{{"gw_name", "tr"}, {"gw_type", "transit"}, {"vpc_id", "v1:rg1"},
                                                    {"account_name", "acct"}}})}}}};
}

// A plain GET with no token. It throws on any failure or non-200 answer, and can hand back the raw
// body so secrets can be searched for in it.
Value getState(const fakecloud::FakeCloud& cloud, std::string* body = nullptr) {
    httplib::Client client("127.0.0.1", cloud.port());
    auto res = client.Get("/fakecloud/state");
    if (!res || res->status != 200) throw std::runtime_error("GET /fakecloud/state failed");
    if (body) *body = res->body;
    return Value::parse(res->body);
}

}  // namespace

TEST(FakeCloudState, ShowsEveryResourceAndTheControllerWithoutSecrets) {
    fakecloud::FakeCloud cloud(stateEstate());
    cloud.start();
    std::string body;
    const Value state = getState(cloud, &body);

    std::vector<std::string> ids;
    for (const Value& r : state["azure"]) ids.push_back(r["id"].get<std::string>());
    const std::string rg = "/subscriptions/s1/resourceGroups/rg1/providers/";
    // The lock appears as its own resource under the VNet's id. The expected order matches the ids
    // sorted as strings.
    EXPECT_EQ(ids, (std::vector<std::string>{rg + "Microsoft.Network/routeTables/rt1",
                                             rg + "Microsoft.Network/virtualNetworks/v1",
                                             rg + "Microsoft.Network/virtualNetworks/v1/providers/Microsoft.Authorization/locks/keep",
                                             rg + "Microsoft.Network/virtualNetworks/v1/subnets/a"}));
    // The subnet named its table only by name; the state shows the full id.
    EXPECT_EQ(state["azure"][3]["properties"]["routeTable"]["id"], rg + "Microsoft.Network/routeTables/rt1");
    EXPECT_EQ(state["controller"]["username"], "admin");
    EXPECT_EQ(state["controller"]["gateways"][0]["gw_name"], "tr");
    // learned_cidrs is present even though the estate gave none.
    EXPECT_TRUE(state["controller"].contains("learned_cidrs"));
    // The password and the principal's secret appear nowhere in the body, not just outside the
    // fields read here.
    EXPECT_FALSE(state["controller"].contains("password"));
    EXPECT_EQ(body.find(kPrincipalSecret), std::string::npos);
    EXPECT_EQ(body.find(kControllerPassword), std::string::npos);

    // A change is seen by the next look; Azure's own paths still want a token.
    {
        // The cloud's mutex is held while its estate is changed directly behind the running
        // server.
        std::lock_guard g(cloud.mutex());
        cloud.estate().remove(rg + "Microsoft.Network/virtualNetworks/v1/providers/Microsoft.Authorization/locks/keep");
    }
    // The next look reflects the change: four resources before, three now.
    EXPECT_EQ(getState(cloud)["azure"].size(), 3u);
    httplib::Client client("127.0.0.1", cloud.port());
    auto arm = client.Get("/subscriptions/s1/resourceGroups/rg1/providers/Microsoft.Network/virtualNetworks/v1?api-version=2023-09-01");
    ASSERT_TRUE(arm);
    // The ARM path, unlike the state view, answers 401 without a bearer token.
    EXPECT_EQ(arm->status, 401);
}
