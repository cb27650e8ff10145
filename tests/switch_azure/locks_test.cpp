// Management locks as Azure applies them: what each level blocks at each scope, the listing
// of a resource's own and inherited locks, and an inherited lock that cannot be deleted from
// below.
#include <functional>

#include "SwitchCloud.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ManagementLockClient.h"
#include "tq/azure/NetworkManagementClient.h"

using namespace tq::azure;
using switchtest::SwitchCloudTest;
using tq::Value;

// Each case names one place a lock can sit and whether a route-table write to subnet w and a
// delete of subnet d should still go through beneath it; both are refused with the code
// ScopeLocked when blocked.
TEST_F(SwitchCloudTest, EachLockLevelBlocksWhatItsLevelBlocksAtEveryScope) {
    struct Case {
        const char* why;
        const char* sub;
        const char* rg;
        const char* vnet;
        bool writeAllowed, deleteAllowed;
    };
    for (const Case& c : {Case{"no lock", switchtest::kSub, "rg-net", "vnet-free", true, true},
                          Case{"CanNotDelete on the VNet", switchtest::kSub, "rg-net", "vnet-cnd", true, false},
                          Case{"ReadOnly on the VNet", switchtest::kSub, "rg-net", "vnet-ro", false, false},
                          Case{"CanNotDelete on the resource group", switchtest::kSub, "rg-locked", "vnet-child", true, false},
                          Case{"ReadOnly on the subscription", switchtest::kFrozenSub, "rg-x", "vnet-s2", false, false}}) {
        SCOPED_TRACE(c.why);
        // Only the frozen subscription's case uses frozenCred; every other case runs under cred.
        const auto& credential = std::string(c.sub) == switchtest::kSub ? cred : frozenCred;
        NetworkManagementClient net(credential->getCSC(), credential->getSubId(), fast());
        const std::string subnetPath = "/subscriptions/" + std::string(c.sub) + "/resourceGroups/" + c.rg +
                                       "/providers/Microsoft.Network/virtualNetworks/" + c.vnet + "/subnets/";
        // Turns a call into "ok" or the error code it failed with, and checks along the way that
        // every refusal comes back as HTTP 409.
        auto outcome = [&](const std::function<void()>& call) -> std::string {
            try {
                call();
                return "ok";
            } catch (const tq::AzureError& e) {
                EXPECT_EQ(e.status, 409);
                return e.code;
            }
        };
        // Subnet w is read first because set_route_table takes the current subnet object and
        // writes it back with the route table changed.
        Value w = net.subnets().get(c.rg, c.vnet, "w");
        EXPECT_EQ(outcome([&] { net.subnets().set_route_table(c.rg, c.vnet, w, ""); }),
                  c.writeAllowed ? "ok" : "ScopeLocked");
        // The delete goes through the raw ARM client by full path and waits on the operation's
        // result, so a refusal shows up as an exception here rather than later.
        EXPECT_EQ(outcome([&] { net.arm()->beginDelete(subnetPath + "d", kNetworkApiVersion).result(); }),
                  c.deleteAllowed ? "ok" : "ScopeLocked");
        // A refused delete leaves the subnet where it was.
        EXPECT_EQ(net.subnets().list(c.rg, c.vnet).size(), c.deleteAllowed ? 1u : 2u);
    }
}

// Lists the locks that apply to one VNet, then shows that only the lock made at the VNet itself
// can be removed there.
TEST_F(SwitchCloudTest, AResourcesLockListingShowsInheritedLocksThatOnlyTheirOwnScopeCanDelete) {
    ManagementLockClient client(cred->getSPC(), cred->getSubId(), fast());
    auto locks = client.management_locks();
    auto listing = locks.list_at_resource_level("rg-locked", "Microsoft.Network", "", "virtualNetworks", "vnet-child");
    // As Azure lists them: the inherited lock first, each with the id of the scope it was made at.
    ASSERT_EQ(listing.size(), 2u);
    EXPECT_EQ(name(listing[0]), "rg-keep");
    EXPECT_EQ(name(listing[1]), "own");
    EXPECT_EQ(id(listing[0]), "/subscriptions/" + std::string(switchtest::kSub) +
                                  "/resourceGroups/rg-locked/providers/Microsoft.Authorization/locks/rg-keep");
    EXPECT_EQ(attr(listing[0], "level"), "CanNotDelete");

    // The resource group's lock shows in the VNet's listing, but deleting it by name at resource
    // level is refused with 400, and the message names the lock.
    try {
        locks.delete_at_resource_level("rg-locked", "Microsoft.Network", "", "virtualNetworks", "vnet-child", "rg-keep");
        FAIL() << "an inherited lock must not be deletable at resource level";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.status, 400);
        EXPECT_NE(e.message.find("rg-keep"), std::string::npos);
    }
    // The VNet's own lock is deleted at the same level without error, so only the inherited one
    // should remain.
    locks.delete_at_resource_level("rg-locked", "Microsoft.Network", "", "virtualNetworks", "vnet-child", "own");
    listing = locks.list_at_resource_level("rg-locked", "Microsoft.Network", "", "virtualNetworks", "vnet-child");
    ASSERT_EQ(listing.size(), 1u);
    EXPECT_EQ(name(listing[0]), "rg-keep");  // still there, still blocking deletes below it

    // The subscription's lock shows under every resource of it.
    ManagementLockClient frozen(frozenCred->getSPC(), frozenCred->getSubId(), fast());
    // The frozen subscription has no resource-level lock of its own here, so its single entry
    // comes from the subscription.
    auto inherited = frozen.management_locks().list_at_resource_level("rg-x", "Microsoft.Network", "", "virtualNetworks", "vnet-s2");
    ASSERT_EQ(inherited.size(), 1u);
    EXPECT_EQ(name(inherited[0]), "sub-freeze");
    EXPECT_EQ(attr(inherited[0], "level"), "ReadOnly");
}
