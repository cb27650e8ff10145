// The controller's word on the gateways, where a run needs it before a VNet's first change: a
// revert whose record does not name the gateways a VNet's switch-over used (a record of an
// earlier version) leaves the VNet switched when the controller cannot say where its spoke is
// attached, or has another spoke gateway of the VNet attached; a forward run that cannot read
// the controller's gateways changes nothing.
#include <gtest/gtest.h>

#include <sstream>

#include "switch_program/SwitchRuns.h"
#include "tq/arm/flipkit.h"

// Its own namespace: the unity build puts this file into one unit with others of the folder.
namespace switchtest::guards {
namespace {

using namespace switchtest;

const std::vector<std::string> kVnets = {"spoke-app", "spoke-data", "spoke-vpn"};
const std::string kOtherGw = "azu-use-next-wave-gw";

class GatewayGuards : public switchtest::AppliedDemoTest {};

// The record as an earlier version wrote it: without the gateways each VNet's attach used.
void withoutRecordedGateways(SwitchCase& c) {
    Value record = Value::parse(e2e::slurp(c.revertRecord()));
    ASSERT_TRUE(record.contains("gw_attachment"));
    record.erase("gw_attachment");
    e2e::spit(c.revertRecord(), record.dump(2) + "\n");
}

fakecloud::ControllerFault refusedAlways(const std::string& action) {
    fakecloud::ControllerFault f;
    f.action = action;
    f.reason = "controller busy";
    return f;
}

// Whether a line of `log` holds `head` and ends with `tail`.
bool hasLine(const std::string& log, const std::string& head, const std::string& tail) {
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (contains(line, head) && line.ends_with(tail)) return true;
    return false;
}

// The gateway of a VNet entry that a YAML without configure_gw_name gives it.
std::string deducedGateway(const Value& entry) {
    return tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", entry["nbra_cidr"].get<std::string>());
}

TEST_F(GatewayGuards, ARevertLeavesAVnetWhoseSpokeTheControllerCannotPlace) {
    SwitchCase c("guard-attachment-unknown");
    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.log;
    withoutRecordedGateways(c);
    const std::string record = e2e::slurp(c.revertRecord());
    std::map<std::string, std::map<std::string, std::string>> switched;
    for (const auto& v : kVnets) switched[v] = c.subnetTables(v);

    c.cloud->controller().injectFault(refusedAlways("list_attached_spoke"));
    c.cloud->clearRequests();
    c.cloud->controller().clearRequests();
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 1) << r.log;
    for (const auto& entry : c.yaml["account_info"][0]["vnets"]) {
        const std::string vnet = entry["vnet_name"].get<std::string>();
        EXPECT_TRUE(contains(r.log, "**Error** revert.json does not say which transit gateway " + deducedGateway(entry) +
                                        " of " + vnet + " was attached to, and the controller cannot tell -"))
            << vnet << "\n" << r.log;
        EXPECT_TRUE(contains(r.log, vnet + " (its spoke gateway's transit unknown)")) << r.log;
        EXPECT_EQ(c.subnetTables(vnet), switched[vnet]) << vnet;
    }
    EXPECT_EQ(azureWrites(*c.cloud), std::vector<std::string>{});
    EXPECT_EQ(controllerChanges(*c.cloud), std::vector<std::string>{});
    EXPECT_EQ(e2e::slurp(c.revertRecord()), record);
}

TEST_F(GatewayGuards, ARevertLeavesAVnetWhoseOtherSpokeGatewayIsAttached) {
    // A spoke gateway of the next wave in spoke-app, not attached; the YAML of the revert names it.
    SwitchCase c("guard-other-spoke", [](Value& estate) {
        estate["controller"]["gateways"].push_back(Value{{"gw_name", kOtherGw},
                                                         {"gw_type", "spoke"},
                                                         {"vpc_id", "spoke-app:" + kRg},
                                                         {"account_name", kAccount},
                                                         {"vpc_region", "eastus"}});
    });
    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.log;
    withoutRecordedGateways(c);
    const auto appSwitched = c.subnetTables("spoke-app");

    c.yaml["config"]["configure_gw_name"] = true;
    for (auto& entry : c.yaml["account_info"][0]["vnets"]) {
        entry["spoke_gw_name"] = entry["vnet_name"] == "spoke-app" ? kOtherGw : deducedGateway(entry);
        entry["transit_gw_name"] = kTransit;
    }
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 1) << r.log;
    EXPECT_TRUE(contains(r.log, "**Error** the controller has " + kAppGw + " of spoke-app attached to " + kTransit +
                                    ", the YAML names " + kOtherGw + " and " + kTransit + " -- spoke-app not reverted"))
        << r.log;
    EXPECT_TRUE(contains(r.log, "spoke-app (the YAML names other gateways) -- revert.json kept")) << r.log;
    EXPECT_EQ(c.subnetTables("spoke-app"), appSwitched);
    EXPECT_TRUE(fs::exists(c.revertRecord()));
}

TEST_F(GatewayGuards, AForwardRunThatCannotReadTheControllersGatewaysChangesNothing) {
    SwitchCase c("guard-gateways-unread");
    c.cloud->controller().injectFault(refusedAlways("list_gateway_info"));
    const auto before = snapshot(c.account());
    const auto dry = expectNoChange(c, {"--dry_run"});
    c.cloud->clearRequests();
    c.cloud->controller().clearRequests();
    const auto real = c.run({});
    EXPECT_EQ(azureWrites(*c.cloud), std::vector<std::string>{});
    EXPECT_EQ(controllerChanges(*c.cloud), std::vector<std::string>{});
    for (const auto* r : {&dry, &real}) {
        EXPECT_EQ(r->status, 1) << r->log;
        for (const auto& v : kVnets)
            EXPECT_TRUE(hasLine(r->log, "**Error** cannot read the controller's gateways -",
                                " -- " + v + " not switched, nothing changed"))
                << v << "\n" << r->log;
    }
    for (const auto& v : kVnets) EXPECT_EQ(snapshot(c.account()).at(v + ".tf"), before.at(v + ".tf")) << v;
}

}  // namespace
}  // namespace switchtest::guards
