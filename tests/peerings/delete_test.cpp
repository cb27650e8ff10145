// Peering deletion and re-creation against the fake cloud.
#include "Fixture.h"

namespace peerings_test {
namespace {

using tq::arm::SwitchTraffic;
using tq::log::Level;
using tq::log::LogCapture;

// Lists the keys in stored order, so a test can check ordering as well as equality.
std::vector<std::string> keysOf(const Value& v) {
    std::vector<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
    return out;
}

class DeletePeerings : public PeeringsTest {
protected:
    // The dry-run mode is decided before the call, and deletePeerings gets "nb-peer-" as the
    // prefix of peerings the controller made.
    Value run(const Value& ctx, bool dryRun = false) {
        if (dryRun) tq::RunMode::decide({.dryRun = true});
        return SwitchTraffic::deletePeerings(ctx, kSubA, vnet(kSubA, "rg-a", "vnet-app"), client.get(),
                                             std::string("nb-peer-"));
    }
};

TEST_F(DeletePeerings, RecordsBothEndsSkipsWhatItMustAndDeletesTheRest) {
    LogCapture log("tq.arm.flipkit", Level::INFO);
    // With "yes", each deletable pair logs its local name and then its remote name. The hub
    // connection and the controller peering are skipped, and app-to-notransit is skipped because
    // nt-to-app refuses gateway transit. app-to-far logs an error because its subscription has no
    // credential.
    Value pairs = run(yamlCtx("yes"));
    EXPECT_EQ(log.entries(),
              (std::vector<std::pair<Level, std::string>>{
                  {Level::INFO, "- Delete peerings"},
                  {Level::INFO, "  controller created peering nb-peer-transit -- skipped"},
                  {Level::INFO, "  delete peering app-to-hub"},
                  {Level::INFO, "  delete peering hub-to-app"},
                  {Level::INFO, "  virtual hub connection RemoteVnetToHubPeering -- skipped"},
                  {Level::INFO, "  delete peering app-to-dmz"},
                  {Level::INFO, "  delete peering dmz-to-app"},
                  {Level::INFO, "  peering between app-to-notransit and nt-to-app -- skipped, as remote peer's "
                                "allow-gateway-transit flag is False"},
                  {Level::ERROR, std::string("  **Error** Cannot delete peering. Missing credential for remote "
                                             "subscription ") + kSubNoCred},
              }));

    // Only two pairs are recorded: app-to-hub with hub-to-app, and app-to-dmz with dmz-to-app.
    ASSERT_EQ(pairs.size(), 2u);
    const std::string app = vnetId(kSubA, "rg-a", "vnet-app"), hub = vnetId(kSubA, "rg-a", "vnet-hub");
    // A record uses snake_case attribute names, as read through tq::azure::attr. A flag the
    // peering never set is null rather than false, as for allow_virtual_network_access on
    // hub-to-app.
    Value expected = {
        {"localSubscriptionId", kSubA},
        {"localRgName", "rg-a"},
        {"localVnetName", "vnet-app"},
        {"localPeeringName", "app-to-hub"},
        {"localPeering",
         {{"id", app + "/virtualNetworkPeerings/app-to-hub"},
          {"name", "app-to-hub"},
          {"allow_virtual_network_access", true},
          {"allow_forwarded_traffic", true},
          {"allow_gateway_transit", false},
          {"use_remote_gateways", true},
          {"remote_virtual_network", {{"id", hub}}}}},
        {"remoteSubscriptionId", kSubA},
        {"remoteRgName", "rg-a"},
        {"remoteVnetName", "vnet-hub"},
        {"remotePeeringName", "hub-to-app"},
        {"remotePeering",
         {{"id", hub + "/virtualNetworkPeerings/hub-to-app"},
          {"name", "hub-to-app"},
          {"allow_virtual_network_access", nullptr},
          {"allow_forwarded_traffic", true},
          {"allow_gateway_transit", true},
          {"use_remote_gateways", nullptr},
          {"remote_virtual_network", {{"id", app}}}}},
    };
    // The other settings follow the seven keys, null where the peering has none.
    for (const char* side : {"localPeering", "remotePeering"})
        for (const char* key : {"do_not_verify_remote_gateways", "peer_complete_vnets", "enable_only_ipv6_peering",
                                "local_subnet_names", "remote_subnet_names", "local_address_space", "remote_address_space",
                                "local_virtual_network_address_space", "remote_virtual_network_address_space",
                                "remote_bgp_communities"})
            expected[side][key] = nullptr;
    EXPECT_EQ(pairs[0], expected);  // ordered: keys compared in order too
    EXPECT_EQ(keysOf(pairs[0]), keysOf(expected));
    EXPECT_EQ(keysOf(pairs[0]["localPeering"]), keysOf(expected["localPeering"]));
    EXPECT_EQ(pairs[1]["remoteSubscriptionId"], kSubB);
    EXPECT_EQ(pairs[1]["remotePeeringName"], "dmz-to-app");

    // Stored as JSON and read back, the records are the same.
    EXPECT_EQ(Value::parse(pairs.dump()), pairs);

    // Both ends of each recorded pair are gone from the store.
    for (auto [sub, rg, v, p] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {kSubA, "rg-a", "vnet-app", "app-to-hub"}, {kSubA, "rg-a", "vnet-hub", "hub-to-app"},
             {kSubA, "rg-a", "vnet-app", "app-to-dmz"}, {kSubB, "rg-b", "vnet-dmz", "dmz-to-app"}})
        EXPECT_TRUE(peeringNow(sub, rg, v, p).is_null()) << p;
    // Everything that was skipped or failed stays, including the namesake peerings, which are
    // never mistaken for far ends.
    for (auto [sub, rg, v, p] : std::vector<std::tuple<std::string, std::string, std::string, std::string>>{
             {kSubA, "rg-a", "vnet-app", "nb-peer-transit"}, {kSubA, "rg-a", "vnet-app", "RemoteVnetToHubPeering"},
             {kSubA, "rg-a", "vnet-app", "app-to-notransit"}, {kSubA, "rg-a", "vnet-notransit", "nt-to-app"},
             {kSubA, "rg-a", "vnet-app", "app-to-far"}, {kSubB, "rg-b", "vnet-dmz", "dmz-to-impostor"},
             {kSubB, "rg-a", "vnet-app", "impostor-to-dmz"}})
        EXPECT_FALSE(peeringNow(sub, rg, v, p).is_null()) << p;
}

TEST_F(DeletePeerings, OnlyTheTextAllTakesPeeringsWhoseFarEndRefusesTransit) {
    struct Case {
        Value deletePeering;
        bool taken;
    };
    // Only the exact lower-case text "all" takes app-to-notransit. "All", true and "yes" leave it
    // skipped and logged. Each run is a dry run, and SwitchTraffic is reset first so one case's
    // state does not carry into the next.
    for (const Case& c : std::vector<Case>{{"all", true}, {"All", false}, {"no", false}, {false, false},
                                           {true, false}, {"yes", false}}) {
        SwitchTraffic::resetForTests();
        LogCapture log("tq.arm.flipkit", Level::INFO);
        Value pairs = run(yamlCtx(c.deletePeering), /*dryRun=*/true);
        bool taken = false;
        for (const auto& p : pairs) taken |= p["localPeeringName"] == "app-to-notransit";
        EXPECT_EQ(taken, c.taken) << c.deletePeering.dump();
        bool skippedLine = false;
        for (const auto& m : log.messages()) skippedLine |= m.starts_with("  peering between app-to-notransit and nt-to-app");
        EXPECT_EQ(skippedLine, !c.taken) << c.deletePeering.dump();
    }
}

TEST(DeletePeeringOption, NoAndTheBooleanFalseBothMeanNoDeletion) {
    struct Case {
        Value value;
        bool no;
    };
    // deletePeeringIsNo is true only for the text "no" and the boolean false. "No" and null do not
    // count as no.
    for (const Case& c : std::vector<Case>{{"no", true}, {false, true}, {"No", false}, {"all", false},
                                           {true, false}, {"yes", false}, {nullptr, false}})
        EXPECT_EQ(tq::arm::peering::deletePeeringIsNo(c.value), c.no) << c.value.dump();
}

TEST_F(DeletePeerings, MissingOptionIsThatPeeringsErrorAndTheNextGoesOn) {
    LogCapture log("tq.arm.flipkit", Level::INFO);
    tq::RunMode::decide({.dryRun = true});
    // The context has no delete_peering key. Each peering that reaches the option check logs a
    // KeyError and is left out, and the loop still moves on to the next one.
    Value pairs = SwitchTraffic::deletePeerings(Value{{"delete_vnet_lock", false}}, kSubA,
                                                vnet(kSubA, "rg-a", "vnet-app"), client.get(), std::string("nb-peer-"));
    EXPECT_TRUE(pairs.empty());
    EXPECT_EQ(log.messages(Level::ERROR).size(), 4u);  // three KeyErrors, one missing credential
}

TEST_F(DeletePeerings, DryRunWritesNothingAndReturnsWhatARealRunReturns) {
    LogCapture log("tq.arm.flipkit", Level::INFO);
    cloud->clearRequests();
    // The dry run sends no write, yet it logs the same four delete lines and still calls the lock
    // step once per pair.
    Value dry = run(yamlCtx("yes", true), /*dryRun=*/true);
    EXPECT_EQ(writes(), 0u);
    std::vector<std::string> deleteLines;
    for (const auto& m : log.messages())
        if (m.starts_with("  delete peering ")) deleteLines.push_back(m);
    EXPECT_EQ(deleteLines.size(), 4u);
    EXPECT_EQ(lockCalls().size(), 2u);  // the lock step runs, and honours the dry run itself

    // After a reset, the real run returns the same records as the dry run, so the dry run's output
    // can stand for it.
    SwitchTraffic::resetForTests();
    Value real = run(yamlCtx("yes", true));
    EXPECT_EQ(dry, real);
    EXPECT_GT(writes(), 0u);
}

TEST_F(DeletePeerings, FarEndMustLeadBackToThisVnetInItsOwnSubscription) {
    // vnet-dmz lists first a peering to the namesake vnet-app of subscription B (same resource
    // group and name): it is not this VNet's far end.
    LogCapture log("tq.arm.flipkit", Level::DEBUG);
    // The expected remote subscription, group and name are taken from the remote VNet id. The
    // lookup passes over dmz-to-impostor, whose target differs only in subscription, and returns
    // dmz-to-app.
    auto remote = SwitchTraffic::getRemotePeering(*cred(kSubA), vnetId(kSubB, "rg-b", "vnet-dmz"),
                                                  vnetId(kSubA, "rg-a", "vnet-app") + "/virtualNetworkPeerings/app-to-dmz");
    EXPECT_EQ(remote.rgName, "rg-b");
    EXPECT_EQ(remote.vnetName, "vnet-dmz");
    EXPECT_EQ(remote.peeringName, "dmz-to-app");
    EXPECT_EQ(tq::azure::name(remote.peering), "dmz-to-app");
    EXPECT_EQ(log.entries(), (std::vector<std::pair<Level, std::string>>{
                                 {Level::DEBUG, std::string("  local subscription id: ") + kSubA},
                                 {Level::DEBUG, "  local resource group: rg-a"},
                                 {Level::DEBUG, "  local vnet name: vnet-app"},
                                 {Level::DEBUG, "  local peering name: app-to-dmz"},
                                 {Level::DEBUG, std::string("  expected remote subscription id: ") + kSubB},
                                 {Level::DEBUG, "  expected remote resource group: rg-b"},
                                 {Level::DEBUG, "  expected remote vnet name: vnet-dmz"},
                                 {Level::DEBUG, "  remote peering name: dmz-to-app"},
                             }));

    // With the peering back gone, only the namesake's remains: not found, nothing deleted.
    ASSERT_NO_THROW(clientOf(kSubB).virtual_network_peerings().begin_delete("rg-b", "vnet-dmz", "dmz-to-app").result());
    log.clear();
    // With dmz-to-app deleted, nothing in vnet-dmz leads back. app-to-dmz is logged as not found
    // and neither end is touched, even with "all".
    Value pairs = run(yamlCtx("all"));
    for (const auto& p : pairs) EXPECT_NE(p["localPeeringName"], "app-to-dmz");
    EXPECT_FALSE(peeringNow(kSubA, "rg-a", "vnet-app", "app-to-dmz").is_null());
    EXPECT_FALSE(peeringNow(kSubB, "rg-b", "vnet-dmz", "dmz-to-impostor").is_null());
    bool notFound = false;
    for (const auto& m : log.messages(Level::INFO)) notFound |= m == "  failed to found remote peering info for app-to-dmz";
    EXPECT_TRUE(notFound);
    // Under "all", app-to-notransit is taken, so only the lookup failure and the missing
    // credential are errors.
    EXPECT_EQ(log.messages(Level::ERROR).size(), 2u);  // app-to-dmz, app-to-far
}

TEST_F(DeletePeerings, LockIsTakenFromTheVnetThePeeringPointsAt) {
    // The lock step gets the VNet each peering points at: vnet-hub in subscription A, then
    // vnet-dmz from rg-b. It is called with indent 2.
    run(yamlCtx("yes", true), /*dryRun=*/true);
    ASSERT_EQ(lockCalls().size(), 2u);
    EXPECT_EQ(lockCalls()[0].subscriptionId, kSubA);
    EXPECT_EQ(tq::azure::id(lockCalls()[0].vnet), vnetId(kSubA, "rg-a", "vnet-hub"));
    EXPECT_EQ(lockCalls()[1].subscriptionId, kSubB);
    // Not the namesake of rg-b0 that a listing by name finds first.
    EXPECT_EQ(tq::azure::id(lockCalls()[1].vnet), vnetId(kSubB, "rg-b", "vnet-dmz"));
    EXPECT_EQ(lockCalls()[1].indent, 2);

    // A remote VNet that is gone by then: no VNet, so no lock is touched.
    lockCalls().clear();
    // A 404 on the GET of vnet-dmz leaves the second lock call with a null VNet instead of
    // skipping the call.
    cloud->injectFault({"GET", "/virtualNetworks/vnet-dmz$", 404, "", -1, "ResourceNotFound", "not found"});
    run(yamlCtx("yes", true), /*dryRun=*/true);
    ASSERT_EQ(lockCalls().size(), 2u);
    EXPECT_TRUE(lockCalls()[1].vnet.is_null());
}

TEST_F(DeletePeerings, CheckpointHoldsEachRecordBeforeItsDeletes) {
    struct Seen {
        std::string section, key;
        size_t entries, deletesBefore;
    };
    std::vector<Seen> seen;
    // The callback records, at each checkpoint, how many records it holds and how many peering
    // DELETEs the fake has already seen.
    tq::arm::res::Globals::setRevertCheckpoint([&](tq::arm::res::RevertSection section, const std::string& k, const Value& e) {
        const std::string s = tq::arm::res::sectionKey(section);
        seen.push_back({s, k, e.size(), cloud->count("DELETE", "/virtualNetworkPeerings/")});
    });
    run(yamlCtx("yes"));
    const std::string key = std::string(kSubA) + ":vnet-app";
    ASSERT_EQ(seen.size(), 4u);
    for (size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].section, "peerings");
        EXPECT_EQ(seen[i].key, key);
        // There are two checkpoints per pair, one before each end's delete. For example, i = 3
        // holds 2 records with 3 deletes already done: the record is saved before its deletes, and
        // each delete comes after the checkpoint.
        EXPECT_EQ(seen[i].entries, i / 2 + 1) << i;  // the pair being deleted is already in
        EXPECT_EQ(seen[i].deletesBefore, i) << i;     // and the write comes after
    }

    seen.clear();
    // A dry run deletes nothing and so writes no checkpoint.
    tq::RunMode::decide({.dryRun = true});
    run(yamlCtx("yes"));
    EXPECT_TRUE(seen.empty());
}

TEST_F(DeletePeerings, FailedLocalDeleteStaysRecordedAndTheRemoteEndGoes) {
    // The local delete of app-to-dmz fails with 409 ScopeLocked. The log line joins the error code
    // and message, the pair is still returned, and the remote end is deleted anyway.
    cloud->injectFault({"DELETE", "/virtualNetworkPeerings/app-to-dmz$", 409, "", -1, "ScopeLocked", "locked"});
    LogCapture log("tq.arm.flipkit", Level::ERROR);
    Value pairs = run(yamlCtx("yes"));
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(log.messages().front(), "  **Error** Failed to delete peering app-to-dmz -(ScopeLocked) locked");
    EXPECT_TRUE(peeringNow(kSubB, "rg-b", "vnet-dmz", "dmz-to-app").is_null());
    // The local peering stays, and it reads Disconnected once its far end is gone.
    EXPECT_EQ(stateOf(kSubA, "rg-a", "vnet-app", "app-to-dmz"), "Disconnected");
}

}  // namespace
}  // namespace peerings_test
