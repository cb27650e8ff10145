// Remote-gateway use, the forward run's order (flag off, then delete) and the revert's restores.
#include <map>

#include "Fixture.h"

namespace peerings_test {
namespace {

using tq::arm::SwitchTraffic;
using tq::log::Level;
using tq::log::LogCapture;

class RemoteGateways : public PeeringsTest {
protected:
    Value appVnet() { return vnet(kSubA, "rg-a", "vnet-app"); }
    Value disable() { return SwitchTraffic::disableUseRemoteGwInPeering(kSubA, *client, appVnet(), std::string("nb-peer-")); }
    Value deleteAll() {
        return SwitchTraffic::deletePeerings(yamlCtx("yes"), kSubA, appVnet(), client.get(), std::string("nb-peer-"));
    }
    // Every peering of the estate: id -> what a revert must bring back.
    std::map<std::string, std::string> peeringsNow() {
        std::map<std::string, std::string> out;
        std::lock_guard g(cloud->mutex());
        for (const auto& sub : {kSubA, kSubB})
            for (const Value* v : cloud->estate().ofType(sub, "", "Microsoft.Network/virtualNetworks"))
                for (const Value* p : cloud->estate().children(tq::azure::id(*v), "virtualNetworkPeerings")) {
                    Value rec = tq::arm::peering::properties(*p);
                    rec["peering_state"] = tq::azure::attr(*p, "peering_state");
                    out[tq::toLower(tq::azure::id(*p))] = rec.dump();
                }
        return out;
    }
};

TEST_F(RemoteGateways, DisableRecordsOnlyPeeringsThatUseThemAndWritesThemOff) {
    LogCapture log("tq.arm.flipkit", Level::INFO);
    Value records = disable();
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "- Disable use_remote_gateways in peerings",
                                  "  controller created peering nb-peer-transit -- skipped",
                                  "  disable use_remote_gateways in peering app-to-hub",
                                  "  virtual hub connection RemoteVnetToHubPeering -- skipped",
                              }));
    ASSERT_EQ(records.size(), 1u);
    std::vector<std::string> keys;
    for (auto it = records[0].begin(); it != records[0].end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"localSubscriptionId", "localRgName", "localVnetName", "localPeeringName",
                                              "localPeering"}));
    EXPECT_EQ(records[0]["localPeering"]["use_remote_gateways"], true);
    EXPECT_EQ(records[0]["localPeering"]["allow_gateway_transit"], false);
    tq::arm::peering::awaitAllPending();
    EXPECT_EQ(tq::azure::attr(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub"), "use_remote_gateways"), false);
}

TEST_F(RemoteGateways, DeletionWaitsForTheFlagUpdateBeforeRecordingAndDeleting) {
    // The update is answered "in progress" and lands only when polled: the deletion must not
    // record the flag as it was, nor delete the peering under the update.
    cloud->options().lroPolls = 2;
    disable();
    EXPECT_TRUE(tq::arm::peering::isPending(vnetId(kSubA, "rg-a", "vnet-app") + "/virtualNetworkPeerings/app-to-hub"));
    Value pairs = deleteAll();
    ASSERT_FALSE(pairs.empty());
    EXPECT_EQ(pairs[0]["localPeeringName"], "app-to-hub");
    EXPECT_EQ(pairs[0]["localPeering"]["use_remote_gateways"], false);
    EXPECT_TRUE(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub").is_null());
}

TEST_F(RemoteGateways, FarEndIsReadOnceItsUpdateInFlightHasLanded) {
    cloud->options().lroPolls = 2;
    auto dmz = clientOf(kSubB).virtual_network_peerings();
    Value far = dmz.get("rg-b", "vnet-dmz", "dmz-to-app");
    tq::azure::setAttr(far, "allow_forwarded_traffic", true);
    tq::arm::peering::addPending(tq::arm::peering::peeringId(kSubB, "rg-b", "vnet-dmz", "dmz-to-app"),
                                 dmz.begin_create_or_update("rg-b", "vnet-dmz", "dmz-to-app", far));
    SwitchTraffic::DryRun = true;
    Value pairs = deleteAll();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1]["remotePeeringName"], "dmz-to-app");
    EXPECT_EQ(pairs[1]["remotePeering"]["allow_forwarded_traffic"], true);
}

TEST_F(RemoteGateways, ForwardThenRevertBringsEveryPeeringBack) {
    const auto before = peeringsNow();
    std::vector<std::pair<std::string, size_t>> checkpoints;
    tq::arm::res::Globals::setRevertCheckpoint([&](const std::string& s, const std::string&, const Value&) {
        checkpoints.emplace_back(s, cloud->count("PUT", "/virtualNetworkPeerings/"));
    });
    Value props = disable();
    Value pairs = deleteAll();
    ASSERT_EQ(checkpoints.front(), (std::pair<std::string, size_t>{"peering_prop", 0u}));  // before the flag write
    // Stored and read back as the revert record would be.
    props = Value::parse(props.dump());
    pairs = Value::parse(pairs.dump());

    LogCapture log("tq.arm.flipkit", Level::INFO);
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props), 0);
    EXPECT_EQ(tq::arm::peering::awaitAllPending(), 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{
                                  "- Restore peerings",
                                  "  add local peering app-to-hub to vnet-app",
                                  "  add remote peering hub-to-app to vnet-hub",
                                  "  add local peering app-to-dmz to vnet-app",
                                  "  add remote peering dmz-to-app to vnet-dmz",
                                  "- Restore use_remote_gateways in peering",
                                  "  set use_remote_gateways to True in app-to-hub",
                              }));
    EXPECT_EQ(peeringsNow(), before);
}

TEST_F(RemoteGateways, RestoreFailuresAreCountedAndASecondRestoreCompletes) {
    const auto before = peeringsNow();
    // Without the flag switched off first, the local end asks for remote gateways before the
    // far end exists again: Azure refuses it, the far end is still made.
    Value pairs = deleteAll();
    LogCapture log("tq.arm.flipkit", Level::ERROR);
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 1);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("  **Error** Failed to add peering app-to-hub -(RemotePeeringDoesNotAllowGatewayTransit)"))
        << log.messages()[0];
    EXPECT_FALSE(peeringNow(kSubA, "rg-a", "vnet-hub", "hub-to-app").is_null());
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_EQ(peeringsNow(), before);

    // A record whose peering is gone, and one Azure refuses, are both counted.
    Value bad = Value::array({tq::arm::peering::localRecord(kSubA, "rg-a", "vnet-app", "gone",
                                                            Value{{"use_remote_gateways", true}}),
                              tq::arm::peering::localRecord(kSubA, "rg-a", "vnet-app", "app-to-notransit",
                                                            Value{{"use_remote_gateways", true}})});
    LogCapture alerts("tq.arm.flipkit", Level::WARNING);
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, bad), 2);
    EXPECT_EQ(alerts.messages(Level::WARNING).size(), 2u);
}

TEST_F(RemoteGateways, EmptyListsAndDryRun) {
    LogCapture log("tq.arm.flipkit", Level::INFO);
    EXPECT_EQ(SwitchTraffic::addPeerings(Value::array()), 0);
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, Value::array()), 0);
    EXPECT_EQ(log.messages(), (std::vector<std::string>{"- Restore peerings", "  no peering found",
                                                        "- Restore use_remote_gateways in peering",
                                                        "  no peering needs to be restored"}));

    Value props = disable();
    tq::arm::peering::awaitAllPending();
    Value pairs = deleteAll();
    cloud->clearRequests();
    SwitchTraffic::DryRun = true;
    const Value dryProps = disable();
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, Value::array()), 0);
    EXPECT_EQ(writes(), 0u);
    EXPECT_TRUE(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub").is_null());
}

}  // namespace
}  // namespace peerings_test
