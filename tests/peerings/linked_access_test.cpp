// Writes that link two subscriptions: what Azure's permissions say, how the fake refuses a
// peering without `peer/action` or across tenants without the far tenant's token, and the
// peering deletion that leaves a peering the revert could not make again.
#include "peerings/Fixture.h"

#include <functional>

#include "tq/arm/res/LinkedAccess.h"
#include "tq/azure/Permissions.h"

namespace {

using namespace peerings_test;
using tq::arm::SwitchTraffic;

const char* const kPeerAction = "Microsoft.Network/virtualNetworks/peer/action";

TEST(ActionPatterns, WildcardsLetterCaseAndNotActions) {
    struct Case {
        const char* pattern;
        const char* action;
        bool match;
    };
    for (const Case& c : std::vector<Case>{{"*", kPeerAction, true},
                                           {"Microsoft.Network/*", kPeerAction, true},
                                           {"microsoft.network/virtualnetworks/PEER/action", kPeerAction, true},
                                           {"*/read", "Microsoft.Network/virtualNetworks/read", true},
                                           {"*/read", kPeerAction, false},
                                           {"Microsoft.Network/virtualNetworks/virtualNetworkPeerings/*", kPeerAction, false},
                                           {"Microsoft.Compute/*", kPeerAction, false}})
        EXPECT_EQ(tq::azure::actionMatches(c.pattern, c.action), c.match) << c.pattern;

    // Entries add up; a notAction takes the action out of its own entry only.
    const Value all{{"actions", Value::array({"*"})}, {"notActions", Value::array({"Microsoft.Network/*/peer/action"})}};
    const Value peer{{"actions", Value::array({kPeerAction})}, {"notActions", Value::array()}};
    EXPECT_FALSE(tq::azure::permits({all}, kPeerAction));
    EXPECT_TRUE(tq::azure::permits({all, peer}, kPeerAction));
    EXPECT_TRUE(tq::azure::permits({all}, "Microsoft.Network/virtualNetworks/write"));
    EXPECT_FALSE(tq::azure::permits({}, "Microsoft.Network/virtualNetworks/read"));
}

class LinkedAccess : public PeeringsTest {
protected:
    // The principal may do everything in sub A, and in sub B everything but peering with it.
    void withoutPeerActionInB() {
        std::lock_guard g(cloud->mutex());
        cloud->estate().principals[0].permissions = Value::array(
            {Value{{"scope", std::string("/subscriptions/") + kSubA}, {"actions", Value::array({"*"})}},
             Value{{"scope", std::string("/subscriptions/") + kSubB},
                   {"actions", Value::array({"*"})},
                   {"notActions", Value::array({kPeerAction})}}});
    }
    // Sub B moves to tenant t-2, where the same application is registered, and the YAML's
    // record for it names that tenant.
    void subscriptionBInAnotherTenant() {
        {
            std::lock_guard g(cloud->mutex());
            for (auto& s : cloud->estate().subscriptions)
                if (s["subscriptionId"] == kSubB) s["tenantId"] = "t-2";
            cloud->estate().principals.push_back({"t-2", "app-1", kSecret, Value()});
        }
        Value map = tq::arm::res::YamlContext::getSubscriptionMap();
        map[kSubB]["dir_id"] = "t-2";
        tq::arm::res::YamlContext::setSubscriptionMap(map);
    }
    std::string errorCode(const std::function<void()>& call) {
        try {
            call();
        } catch (const tq::AzureError& e) {
            return e.code;
        }
        return "";
    }
    // vnet-app's peering to vnet-dmz written again as it is.
    void rewriteAppToDmz(const tq::azure::NetworkManagementClient& c) {
        Value p = c.virtual_network_peerings().get("rg-a", "vnet-app", "app-to-dmz");
        c.virtual_network_peerings().begin_create_or_update("rg-a", "vnet-app", "app-to-dmz", p).result();
    }
};

TEST_F(LinkedAccess, FakeRefusesLinkedWritesAsAzureDoes) {
    withoutPeerActionInB();
    EXPECT_EQ(errorCode([&] { rewriteAppToDmz(*client); }), "LinkedAuthorizationFailed");
    const auto denied = tq::azure::listPermissions(cred(kSubB)->getCSC(), vnetId(kSubB, "rg-b", "vnet-dmz"));
    EXPECT_FALSE(tq::azure::permits(denied, kPeerAction));
    EXPECT_TRUE(tq::azure::permits(denied, tq::arm::res::kPeeringWriteAction));
    // Writes that link nothing are not concerned.
    EXPECT_EQ(errorCode([&] { clientOf(kSubB).virtual_networks().get("rg-b", "vnet-dmz"); }), "");
}

TEST_F(LinkedAccess, AcrossTenantsTheFarTenantsTokenGoesAlong) {
    subscriptionBInAnotherTenant();
    // A token of tenant t-1 does not open sub B.
    EXPECT_EQ(errorCode([&] { client->virtual_networks().get("rg-a", "vnet-app"); }), "");
    tq::azure::NetworkManagementClient wrongTenant(cred(kSubA)->getCSC(), kSubB);
    EXPECT_EQ(errorCode([&] { wrongTenant.virtual_networks().get("rg-b", "vnet-dmz"); }), "InvalidAuthenticationTokenTenant");
    // The peering to sub B: refused without the auxiliary token, made with it.
    EXPECT_EQ(errorCode([&] { rewriteAppToDmz(*client); }), "LinkedAuthorizationFailed");
    EXPECT_EQ(errorCode([&] { rewriteAppToDmz(tq::arm::res::linkedNetworkClient(kSubA, kSubB)); }), "");
    EXPECT_EQ(tq::arm::res::peeringRecreateProblem(vnetId(kSubA, "rg-a", "vnet-app"), vnetId(kSubB, "rg-b", "vnet-dmz")), "");

    // Two applications, one per tenant, cannot make a peering across them.
    Value map = tq::arm::res::YamlContext::getSubscriptionMap();
    map[kSubB]["app_id"] = "app-2";
    tq::arm::res::YamlContext::setSubscriptionMap(map);
    EXPECT_NE(tq::arm::res::peeringRecreateProblem(vnetId(kSubA, "rg-a", "vnet-app"), vnetId(kSubB, "rg-b", "vnet-dmz"))
                  .find("two applications"),
              std::string::npos);
}

// A hub connection is made by the hub subscription's principal, which must also peer with the
// VNet: across tenants that is the VNet tenant's principal, one application in both.
TEST_F(LinkedAccess, AHubConnectionIsMadeAgainOnlyWithPeerActionOnItsVnet) {
    using tq::arm::res::hubConnectionRecreateProblem;
    const std::string app = vnetId(kSubA, "rg-a", "vnet-app"), dmz = vnetId(kSubB, "rg-b", "vnet-dmz");
    withoutPeerActionInB();
    EXPECT_EQ(hubConnectionRecreateProblem(hubId(), app), "");
    const std::string denied = hubConnectionRecreateProblem(hubId(), dmz);
    EXPECT_NE(denied.find(std::string("may not perform ") + kPeerAction + " on " + dmz), std::string::npos) << denied;

    subscriptionBInAnotherTenant();  // tenant t-2's principal may do everything in sub B
    EXPECT_EQ(hubConnectionRecreateProblem(hubId(), dmz), "");
    Value map = tq::arm::res::YamlContext::getSubscriptionMap();
    map[kSubB]["app_id"] = "app-2";
    tq::arm::res::YamlContext::setSubscriptionMap(map);
    EXPECT_NE(hubConnectionRecreateProblem(hubId(), dmz).find("must sign the hub connection"), std::string::npos);
}

TEST_F(LinkedAccess, DeletionLeavesAPeeringTheRevertCouldNotMakeAgain) {
    withoutPeerActionInB();
    tq::log::LogCapture log(SwitchTraffic::LOGGER_NAME);
    const Value pairs =
        SwitchTraffic::deletePeerings(yamlCtx("yes"), kSubA, vnet(kSubA, "rg-a", "vnet-app"), client.get(), "nb-peer-");
    // The peering to sub B stays at both ends and is not recorded; the one inside sub A goes.
    EXPECT_FALSE(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-dmz").is_null());
    EXPECT_FALSE(peeringNow(kSubB, "rg-b", "vnet-dmz", "dmz-to-app").is_null());
    EXPECT_TRUE(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub").is_null());
    for (const auto& pair : pairs) EXPECT_NE(pair["localPeeringName"], "app-to-dmz");
    bool told = false;
    for (const auto& m : log.messages(tq::log::Level::ERROR))
        told |= m.find("  **Error** Cannot delete peering app-to-dmz: a revert could not create it again") == 0 &&
                m.find(kPeerAction) != std::string::npos;
    EXPECT_TRUE(told);
}

}  // namespace
