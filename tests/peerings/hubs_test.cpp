// Virtual WAN hub connections: recognised, deleted with their hub peering, and made again.
#include "Fixture.h"
#include "tq/arm/res/VWanMgmt.h"
#include "tq/azure/ReadCache.h"

namespace peerings_test {
namespace {

using tq::arm::SwitchTraffic;
using tq::arm::res::VWanMgmt;
using tq::log::Level;
using tq::log::LogCapture;

TEST(VHubName, OnlyAHubsManagedVnetNamesAHub) {
    const std::string base = "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/";
    struct Case {
        std::string id, hub;
    };
    for (const Case& c : std::vector<Case>{
             {base + "HV_hub-1_0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b10", "hub-1"},
             {base + "hv_my_hub_0D6A5E1C-8F21-4B7E-9C3A-2F1E5D7C9B10", "my_hub"},
             {base + "HV_hub-1", ""},
             {base + "HV_hub-1_not-a-guid", ""},
             {base + "vnet-HV_hub-1_0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b10", ""},
             {base + "vnet-app", ""},
             {"", ""},
             {"/subscriptions/s", ""},
             {base + "HV__0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b10", ""},
             {base + "HV_a_0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b1g", ""},
             {base + "HV_a_0d6a5e1c-8f21-4b7e-9c3a_2f1e5d7c9b10", ""},
             {base + "HV_a-0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b10", ""},
             {base + "HV_a\nb_0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b10", ""},
             {base + "HV_" + std::string(200000, 'h') + "_0d6a5e1c-8f21-4b7e-9c3a-2f1e5d7c9b10", std::string(200000, 'h')},
         })
        EXPECT_EQ(VWanMgmt::getVHubNameFromPeering(c.id), c.hub) << c.id.substr(0, 120);
}

class HubConnections : public PeeringsTest {
protected:
    Value appVnet() { return vnet(kSubA, "rg-a", "vnet-app"); }
    Value connectionNow() {
        std::lock_guard g(cloud->mutex());
        const Value* c = cloud->estate().find(hubId() + "/hubVirtualNetworkConnections/conn-app");
        return c ? cloud->estate().render(*c) : Value();
    }
};

TEST_F(HubConnections, WithTheRunsReadCacheTheHubsAreListedOnceAndKeptAcrossTheRunsWrites) {
    auto listings = [&] {
        size_t n = 0;
        for (const auto& r : cloud->requests()) {
            const std::string path = r.path.substr(0, r.path.find('?'));
            n += r.method == "GET" && path.ends_with("/hubVirtualNetworkConnections");
        }
        return n;
    };
    tq::azure::ReadCache::enable(true);
    tq::RunMode::decide({.dryRun = true});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(VWanMgmt::deleteVHubConnection(appVnet(), Value::object()).size(), 1u);
    EXPECT_EQ(listings(), 1u);
    tq::RunMode::decide({});
    EXPECT_EQ(VWanMgmt::deleteVHubConnection(appVnet(), Value::object()).size(), 1u);
    EXPECT_TRUE(connectionNow().is_null());
    // The next VNet sees the hub as it is now: the deleted connection is read again (and found
    // gone), the hub's listing kept.
    EXPECT_EQ(VWanMgmt::deleteVHubConnection(appVnet(), Value::object()).size(), 0u);
    EXPECT_EQ(listings(), 1u);
    tq::azure::ReadCache::enable(false);
}

TEST_F(HubConnections, DeletedWithTheirPeeringAndMadeAgainAsTheyWere) {
    const Value connBefore = connectionNow();
    const Value peeringBefore = peeringNow(kSubA, "rg-a", "vnet-app", "RemoteVnetToHubPeering");
    std::vector<std::pair<Value, size_t>> checkpoints;
    tq::arm::res::Globals::setRevertCheckpoint([&](tq::arm::res::RevertSection section, const std::string& k, const Value& e) {
        const std::string s = tq::arm::res::sectionKey(section);
        EXPECT_EQ(s, "vhc_list");
        EXPECT_EQ(k, std::string(kSubA) + ":vnet-app");
        checkpoints.emplace_back(e, cloud->count("DELETE", "/hubVirtualNetworkConnections/"));
    });
    LogCapture log("tq.arm.flipkit", Level::INFO);
    Value deleted = VWanMgmt::deleteVHubConnection(appVnet(), Value::object());
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]["id"], connBefore["id"]);
    EXPECT_EQ(deleted[0]["properties"], connBefore["properties"]);  // whole, as read
    EXPECT_TRUE(connectionNow().is_null());
    EXPECT_TRUE(peeringNow(kSubA, "rg-a", "vnet-app", "RemoteVnetToHubPeering").is_null());

    const Value stored = Value::parse(VWanMgmt::getSerialize(deleted).dump());
    ASSERT_EQ(checkpoints.size(), 1u);
    EXPECT_EQ(checkpoints[0].first, stored);  // on disk before the delete
    EXPECT_EQ(checkpoints[0].second, 0u);

    EXPECT_EQ(VWanMgmt::restoreVhcConnection(appVnet(), Value::object(), stored), 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "- Delete virtual hub connections",
                                  "  delete virtual hub connection conn-app in hub-1",
                                  "- Restore virtual hub connections",
                                  "  add virtual hub connection conn-app to hub-1",
                              }));
    Value connAfter = connectionNow();
    connAfter.erase("etag");
    Value expected = connBefore;
    expected.erase("etag");
    EXPECT_EQ(connAfter, expected);
    Value peeringAfter = peeringNow(kSubA, "rg-a", "vnet-app", "RemoteVnetToHubPeering");
    EXPECT_EQ(peeringAfter, peeringBefore);
}

TEST_F(HubConnections, NoneForAnotherVnetAndNothingWrittenInADryRun) {
    LogCapture log("tq.arm.flipkit", Level::INFO);
    EXPECT_TRUE(VWanMgmt::deleteVHubConnection(vnet(kSubA, "rg-a", "vnet-hub"), Value::object()).empty());
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"- Delete virtual hub connections", "  No virtual hub connection found"}));

    cloud->clearRequests();
    tq::RunMode::decide({.dryRun = true});
    bool checkpointed = false;
    tq::arm::res::Globals::setRevertCheckpoint([&](tq::arm::res::RevertSection, const std::string&, const Value&) { checkpointed = true; });
    Value deleted = VWanMgmt::deleteVHubConnection(appVnet(), Value::object());
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_EQ(VWanMgmt::restoreVhcConnection(appVnet(), Value::object(), VWanMgmt::getSerialize(deleted)), 0);
    EXPECT_EQ(writes(), 0u);
    EXPECT_FALSE(checkpointed);
    EXPECT_FALSE(connectionNow().is_null());
}

TEST_F(HubConnections, RestoreFailuresAreErrorsAndCounted) {
    Value stored = VWanMgmt::getSerialize(VWanMgmt::deleteVHubConnection(appVnet(), Value::object()));
    Value twice = stored;
    twice.push_back(stored[0]);
    twice[1]["virtualHubName"] = "hub-gone";
    cloud->injectFault({"PUT", "/hubVirtualNetworkConnections/conn-app$", 400, "", 1, "InjectedFault", "refused"});
    LogCapture log("tq.arm.flipkit", Level::ERROR);
    EXPECT_EQ(VWanMgmt::restoreVhcConnection(appVnet(), Value::object(), twice), 2);
    ASSERT_EQ(log.messages().size(), 2u);
    EXPECT_EQ(log.messages()[0], "  **Error** Failed to add virtual hub connection conn-app -(InjectedFault) refused");
    EXPECT_TRUE(log.messages()[1].starts_with("  **Error** Failed to add virtual hub connection conn-app -"));
    // A second restore completes.
    EXPECT_EQ(VWanMgmt::restoreVhcConnection(appVnet(), Value::object(), stored), 0);
    EXPECT_FALSE(connectionNow().is_null());
}

}  // namespace
}  // namespace peerings_test
