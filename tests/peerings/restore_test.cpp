// Remote-gateway use, the forward run's order (flag off, then delete) and the revert's restores.
#include <cctype>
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
    tq::RunMode::decide({.dryRun = true});
    Value pairs = deleteAll();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1]["remotePeeringName"], "dmz-to-app");
    EXPECT_EQ(pairs[1]["remotePeering"]["allow_forwarded_traffic"], true);
}

TEST_F(RemoteGateways, ForwardThenRevertBringsEveryPeeringBack) {
    const auto before = peeringsNow();
    std::vector<std::pair<std::string, size_t>> checkpoints;
    tq::arm::res::Globals::setRevertCheckpoint([&](tq::arm::res::RevertSection section, const std::string&, const Value&) {
        const std::string s = tq::arm::res::sectionKey(section);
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
                                  "  add local peering app-to-dmz to vnet-app",
                                  "  add remote peering hub-to-app to vnet-hub",
                                  "  add remote peering dmz-to-app to vnet-dmz",
                                  "- Restore use_remote_gateways in peering",
                                  "  set use_remote_gateways to True in app-to-hub",
                              }));
    EXPECT_EQ(peeringsNow(), before);
}

// The revert's peering writes that do not depend on each other go side by side: the far ends
// (on two VNets) are awaited once, after the local ends (on one VNet, so one after the other).
// Remote-gateway use left to the caller is awaited with the caller's other writes, and a write
// of it that fails after Azure accepted it is counted there.
TEST_F(RemoteGateways, RevertWritesGoSideBySideAndAFailedOneIsStillCounted) {
    const auto before = peeringsNow();
    const Value props = Value::parse(disable().dump());
    const Value pairs = Value::parse(deleteAll().dump());
    ASSERT_EQ(pairs.size(), 2u);
    cloud->options().lroPolls = 0;
    cloud->options().lroDurationMs = 300;
    {
        LogCapture waits("tq.net.arm", Level::DEBUG);
        EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
        std::vector<std::string> waitLines;
        for (const auto& m : waits.messages(Level::DEBUG))
            if (m.rfind("waited once for ", 0) == 0) waitLines.push_back(m);
        // Four ends written one by one would be four waits.
        EXPECT_LE(waitLines.size(), 3u) << ::testing::PrintToString(waitLines);
        EXPECT_GE(waitLines.size(), 1u);
    }
    const std::string hubEnd = tq::arm::peering::peeringId(kSubA, "rg-a", "vnet-app", "app-to-hub");
    cloud->setLroRule({"PUT", "/virtualNetworkPeerings/app-to-hub$", fakecloud::LroOutcome::Fail, 1});
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props, SwitchTraffic::WritesAwaited::ByCaller), 0);
    EXPECT_TRUE(tq::arm::peering::isPending(hubEnd));
    EXPECT_EQ(tq::arm::peering::awaitAllPending(), 1);
    EXPECT_NE(peeringsNow(), before);
    // A second restore finishes the job.
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props), 0);
    EXPECT_EQ(peeringsNow(), before);
}

TEST_F(RemoteGateways, RestoreFailuresAreCountedAndASecondRestoreCompletes) {
    const auto before = peeringsNow();
    // Without the flag switched off first, the local end asks for remote gateways before the
    // far end exists again: Azure refuses it until the far end is made, then takes it.
    Value pairs = deleteAll();
    LogCapture log("tq.arm.flipkit", Level::ERROR);
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_TRUE(log.messages().empty()) << log.messages()[0];
    EXPECT_EQ(peeringsNow(), before);
    // Written again over peerings that are back: nothing fails.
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

TEST_F(RemoteGateways, ASubscriptionIdSpeltInUpperCaseBringsThePeeringsBackUnderTheirOwnIds) {
    // The YAML spells the account's subscription id in upper case; Azure keeps it lower-case,
    // and a peering made again under another spelling would keep that one.
    std::string upper = kSubA;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    Value map = Value::object();
    for (const std::string& sub : {upper, std::string(kSubB)})
        map[sub] = Value{{"secret_env", kSecretEnv}, {"app_id", "app-1"}, {"dir_id", "t-1"}, {"sub_id", sub}};
    tq::arm::res::YamlContext::setSubscriptionMap(map);
    const tq::azure::NetworkManagementClient upperClient(cred(upper)->getCSC(), upper);
    const auto before = peeringsNow();
    const Value pairs = Value::parse(
        SwitchTraffic::deletePeerings(yamlCtx("yes"), upper, vnet(kSubA, "rg-a", "vnet-app"), &upperClient, std::string("nb-peer-"))
            .dump());
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0]["localSubscriptionId"], upper);
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_EQ(peeringsNow(), before);
}

TEST_F(RemoteGateways, RecordKeepsEverySettingAfterTheSevenAndRecreatesExactlyThat) {
    // A subnet-level, IPv6-only peering with address-space selections.
    const std::string dmz = vnetId(kSubB, "rg-b", "vnet-dmz");
    Value settings = {{"allowVirtualNetworkAccess", true},
                      {"peerCompleteVnets", false},
                      {"enableOnlyIPv6Peering", true},
                      {"localSubnetNames", Value::array({"default"})},
                      {"remoteSubnetNames", Value::array({"default"})},
                      {"localAddressSpace", {{"addressPrefixes", Value::array({"10.1.0.0/24"})}}},
                      {"remoteAddressSpace", {{"addressPrefixes", Value::array({"10.2.0.0/24"})}}},
                      {"remoteVirtualNetwork", {{"id", dmz}}}};
    client->virtual_network_peerings()
        .begin_create_or_update("rg-a", "vnet-app", "app-to-dmz", Value{{"properties", settings}})
        .result();
    const std::string end = tq::toLower(vnetId(kSubA, "rg-a", "vnet-app") + "/virtualNetworkPeerings/app-to-dmz");
    const std::string farEnd = tq::toLower(vnetId(kSubB, "rg-b", "vnet-dmz") + "/virtualNetworkPeerings/dmz-to-app");
    auto before = peeringsNow();
    const Value pairs = Value::parse(deleteAll().dump());
    Value local;
    for (const auto& pair : pairs)
        if (pair["localPeeringName"] == "app-to-dmz") local = pair["localPeering"];
    ASSERT_TRUE(local.is_object());
    std::vector<std::string> keys;
    for (auto it = local.begin(); it != local.end(); ++it) keys.push_back(it.key());
    ASSERT_GT(keys.size(), 7u);
    // The seven keys an earlier reader knows come first, in their order.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 7),
              (std::vector<std::string>{"id", "name", "allow_virtual_network_access", "allow_forwarded_traffic",
                                        "allow_gateway_transit", "use_remote_gateways", "remote_virtual_network"}));
    EXPECT_EQ(local["peer_complete_vnets"], false);
    EXPECT_EQ(local["local_subnet_names"], Value::array({"default"}));

    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    auto after = peeringsNow();
    EXPECT_EQ(after[end], before[end]);
    EXPECT_EQ(after[farEnd], before[farEnd]);
    EXPECT_EQ(after, before);

    // A record of the seven keys only asks for a whole-VNet peering, as before.
    Value older = local;
    for (const char* k : {"do_not_verify_remote_gateways", "peer_complete_vnets", "enable_only_ipv6_peering",
                          "local_subnet_names", "remote_subnet_names", "local_address_space", "remote_address_space",
                          "local_virtual_network_address_space", "remote_virtual_network_address_space",
                          "remote_bgp_communities"})
        older.erase(k);
    EXPECT_EQ(tq::arm::peering::requestBody(older)["properties"],
              (Value{{"allowVirtualNetworkAccess", true}, {"remoteVirtualNetwork", {{"id", dmz}}}}));
}

TEST_F(RemoteGateways, AnEndRefusedForItsDisconnectedFarEndIsWrittenAgainAfterIt) {
    disable();
    ASSERT_EQ(tq::arm::peering::awaitAllPending(), 0);
    const auto before = peeringsNow();
    const Value pairs = Value::parse(deleteAll().dump());
    // A run that stopped between the two deletions of app-to-dmz: the far end is back,
    // Disconnected, and refuses the local end until it has been written itself.
    Value far;
    for (const auto& pair : pairs)
        if (pair["remotePeeringName"] == "dmz-to-app") far = tq::arm::peering::requestBody(pair["remotePeering"]);
    clientOf(kSubB).virtual_network_peerings().begin_create_or_update("rg-b", "vnet-dmz", "dmz-to-app", far).result();
    clientOf(kSubA).virtual_network_peerings().begin_create_or_update(
        "rg-a", "vnet-app", "app-to-dmz", Value{{"properties", {{"remoteVirtualNetwork", {{"id", vnetId(kSubB, "rg-b", "vnet-dmz")}}}}}})
        .result();
    clientOf(kSubA).virtual_network_peerings().begin_delete("rg-a", "vnet-app", "app-to-dmz").result();
    ASSERT_EQ(stateOf(kSubB, "rg-b", "vnet-dmz", "dmz-to-app"), "Disconnected");

    LogCapture errors("tq.arm.flipkit", Level::ERROR);
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_TRUE(errors.messages().empty()) << errors.messages()[0];
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-dmz"), "Connected");
    EXPECT_EQ(peeringsNow(), before);
}

TEST_F(RemoteGateways, RemoteGatewaysComeBackOnlyOverAConnectedPeeringAndEveryWriteIsAwaited) {
    Value props = Value::parse(disable().dump());
    EXPECT_EQ(tq::arm::peering::awaitAllPending(), 0);

    // The far end is gone: the flag is not written over a peering that is not Connected.
    clientOf(kSubA).virtual_network_peerings().begin_delete("rg-a", "vnet-hub", "hub-to-app").result();
    cloud->clearRequests();
    LogCapture alerts("tq.arm.flipkit", Level::WARNING);
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props), 1);
    EXPECT_EQ(writes(), 0u);
    ASSERT_EQ(alerts.messages(Level::WARNING).size(), 1u);
    EXPECT_EQ(alerts.messages(Level::WARNING)[0], "  **Alert** peering app-to-hub is Disconnected -- use_remote_gateways not restored");

    // Back and Connected (the Disconnected end written first): a write Azure accepts and then
    // fails is a failed restore, not a success.
    client->virtual_network_peerings()
        .begin_create_or_update("rg-a", "vnet-app", "app-to-hub", client->virtual_network_peerings().get("rg-a", "vnet-app", "app-to-hub"))
        .result();
    clientOf(kSubA).virtual_network_peerings()
        .begin_create_or_update("rg-a", "vnet-hub", "hub-to-app",
                                Value{{"properties", {{"allowGatewayTransit", true}, {"allowForwardedTraffic", true},
                                                      {"remoteVirtualNetwork", {{"id", vnetId(kSubA, "rg-a", "vnet-app")}}}}}})
        .result();
    cloud->setLroRule({"PUT", "/virtualNetworkPeerings/app-to-hub$", fakecloud::LroOutcome::Fail, 1});
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props), 1);
    EXPECT_EQ(tq::azure::attr(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub"), "use_remote_gateways"), false);
    // Already as wanted counts as restored, without a write.
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props), 0);
    EXPECT_EQ(tq::azure::attr(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub"), "use_remote_gateways"), true);
    cloud->clearRequests();
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, props), 0);
    EXPECT_EQ(writes(), 0u);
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
    tq::RunMode::decide({.dryRun = true});
    const Value dryProps = disable();
    EXPECT_EQ(SwitchTraffic::addPeerings(pairs), 0);
    EXPECT_EQ(SwitchTraffic::restoreUseRemoteGwInPeering(*client, Value::array()), 0);
    EXPECT_EQ(writes(), 0u);
    EXPECT_TRUE(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-hub").is_null());
}

}  // namespace
}  // namespace peerings_test
