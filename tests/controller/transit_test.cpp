// The transit gateway's VNet looked up through the controller.
#include <gtest/gtest.h>

#include "controller/ControllerFixture.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/ReadCache.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::SwitchTraffic;
using tq::log::Level;

namespace {

class TransitLookupTest : public tqtest::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        tq::arm::res::YamlContext::resetForTests();
        tq::arm::res::YamlContext::setSubscriptionMap(Value{
            {tqtest::kCtrlSub, {{"app_id", tqtest::kCtrlApp}, {"dir_id", tqtest::kCtrlTenant}, {"secret_env", tqtest::kCtrlSecretEnv}}}});
    }
    void TearDown() override {
        tq::arm::res::YamlContext::resetForTests();
        ControllerTest::TearDown();
    }
    // Replaces the controller's state with the fixture's, changed by `edit`; logs in again.
    void reload(const std::function<void(Value&)>& edit) {
        Value section = tqtest::controllerEstate()["controller"];
        edit(section);
        ctrl().load(*cloud, section);
        cid = login();
    }
    std::string cid;
};

const std::string kLookup = "- Lookup transit gw account and vnet info";

}  // namespace

TEST_F(TransitLookupTest, FindsTheTransitVnetThroughTheController) {
    cid = login();
    tq::log::LogCapture capture("tq.arm.flipkit");
    auto [cred, vnet] = SwitchTraffic::getTransitVnet(api(), cid, "transit-gw");
    ASSERT_TRUE(cred);
    EXPECT_EQ(cred->getSubId(), tqtest::kCtrlSub);
    EXPECT_EQ(vnet["name"], "vnet-transit");
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<Level, std::string>>{
                                     {Level::INFO, kLookup},
                                     {Level::INFO, "  transit-gw in vnet vnet-transit resource group rg-transit"}}));
    const std::vector<std::string> expected = {"login", "list_gateway_info", "list_accounts"};
    EXPECT_EQ(actions(), expected);
    EXPECT_EQ(ctrl().requests()[2].fields["iam_based"], "false");
}

TEST_F(TransitLookupTest, WithTheRunsReadCacheItsListsAndVnetAreReadOnceUntilTheRunChangesSomething) {
    cid = login();
    tq::azure::ReadCache::enable(true);
    auto vnetReads = [&] {
        size_t n = 0;
        for (const auto& r : cloud->requests())
            n += r.method == "GET" && r.path.find("/virtualNetworks/vnet-transit") != std::string::npos;
        return n;
    };
    auto lookUp = [&] {
        auto [cred, vnet] = SwitchTraffic::getTransitVnet(api(), cid, "transit-gw");
        EXPECT_EQ(vnet["name"], "vnet-transit");
    };
    for (int i = 0; i < 3; ++i) lookUp();
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "list_gateway_info", "list_accounts"}));
    EXPECT_EQ(vnetReads(), 1u);

    // A change of the controller: the gateways and accounts may no longer be as read. The VNet is
    // Azure's, which the controller did not change.
    tq::arm::Nimbara::edit_gw_adv_cidr(api(), cid, "spoke-gw", "10.1.0.0/16");
    lookUp();
    EXPECT_EQ(actions(), (std::vector<std::string>{"login", "list_gateway_info", "list_accounts", "edit_gw_adv_cidr",
                                                   "list_gateway_info", "list_accounts"}));
    EXPECT_EQ(vnetReads(), 1u);
    // A write of the run to the VNet (a lock removed from it, here one that is not there): read again.
    const tq::arm::res::AzureCredential cred(tqtest::kCtrlSub, tqtest::kCtrlTenant, tqtest::kCtrlApp, tqtest::kCtrlSecretEnv);
    tq::azure::ArmClient::create(cred.getCSC())
        ->send("DELETE", std::string("/subscriptions/") + tqtest::kCtrlSub +
                             "/resourceGroups/rg-transit/providers/Microsoft.Network/virtualNetworks/vnet-transit/providers/"
                             "Microsoft.Authorization/locks/none?api-version=2016-09-01");
    lookUp();
    EXPECT_EQ(vnetReads(), 2u);
    tq::azure::ReadCache::enable(false);
}

TEST_F(TransitLookupTest, TheFirstEntryOfANameDecides) {
    // Two gateways of the name: the first one's account and VNet are used; a vpc_id with two
    // ":" gives the VNet and the resource group before and between them.
    reload([](Value& s) {
        s["gateways"].insert(s["gateways"].begin(), Value{{"gw_name", "transit-gw"}, {"gw_type", "transit"},
                                                          {"vpc_id", "vnet-transit:rg-transit:zone-1"}, {"account_name", "acct-c"}});
        s["gateways"].push_back(Value{{"gw_name", "transit-gw"}, {"gw_type", "transit"}, {"vpc_id", "broken"},
                                      {"account_name", "acct-gone"}});
    });
    tq::log::LogCapture capture("tq.arm.flipkit");
    auto [cred, vnet] = SwitchTraffic::getTransitVnet(api(), cid, "transit-gw");
    EXPECT_EQ(vnet["name"], "vnet-transit");
    EXPECT_EQ(capture.messages().back(), "  transit-gw in vnet vnet-transit resource group rg-transit");
}

TEST_F(TransitLookupTest, ControllerDataDefectsGiveAnErrorLineAndNoResult) {
    const std::string noInfo = "  **Error** No account info for transit gateway transit-gw found in controller";
    struct Case {
        std::string what;
        std::function<void(Value&)> edit;
        std::optional<fakecloud::ControllerFault> fault;
        std::string gw;
        std::string error;
        std::vector<std::string> sent;  // actions after the login
    } cases[] = {
        {"name differs in case", [](Value&) {}, std::nullopt, "Transit-gw",
         "  **Error** No account info for transit gateway Transit-gw found in controller", {"list_gateway_info"}},
        {"no gateways", [](Value& s) { s["gateways"] = Value::array(); }, std::nullopt, "transit-gw", noInfo,
         {"list_gateway_info"}},
        {"vpc_id without ':'", [](Value& s) { s["gateways"][2]["vpc_id"] = "vnet-transit"; }, std::nullopt, "transit-gw",
         noInfo, {"list_gateway_info"}},
        {"gateway list refused", [](Value&) {}, tqtest::refuseOnce("list_gateway_info", "busy"), "transit-gw",
         "  **Error** Failed to get gateway info from controller", {"list_gateway_info"}},
        {"gateway list failed", [](Value&) {}, tqtest::statusOnce("list_gateway_info", 400), "transit-gw", noInfo,
         {"list_gateway_info"}},
        {"account unknown", [](Value& s) { s["gateways"][2]["account_name"] = "acct-x"; }, std::nullopt, "transit-gw",
         "  **Error** Failed to identify Azure account info for acct-x", {"list_gateway_info", "list_accounts"}},
        {"account list refused", [](Value&) {}, tqtest::refuseOnce("list_accounts", "busy"), "transit-gw",
         "  **Error** Failed to get account info from controller", {"list_gateway_info", "list_accounts"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reload(c.edit);
        if (c.fault) ctrl().injectFault(*c.fault);
        ctrl().clearRequests();
        tq::log::LogCapture capture("tq.arm.flipkit");
        auto [cred, vnet] = SwitchTraffic::getTransitVnet(api(), cid, c.gw);
        EXPECT_FALSE(cred);
        EXPECT_TRUE(vnet.is_null());
        EXPECT_EQ(capture.entries(),
                  (std::vector<std::pair<Level, std::string>>{{Level::INFO, kLookup}, {Level::ERROR, c.error}}));
        EXPECT_EQ(actions(), c.sent);
        ctrl().clearFaults();
    }
}

TEST_F(TransitLookupTest, AVnetThatIsGoneIsAnError) {
    reload([](Value& s) { s["gateways"][2]["vpc_id"] = "vnet-gone:rg-transit"; });
    EXPECT_THROW(SwitchTraffic::getTransitVnet(api(), cid, "transit-gw"), tq::Error);
    // No credential for the transit's subscription: an error, not a crash.
    tq::arm::res::YamlContext::setSubscriptionMap(Value::object());
    EXPECT_THROW(SwitchTraffic::getTransitVnet(api(), cid, "transit-gw"), tq::Error);
}
