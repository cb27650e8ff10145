// A forward run whose account folder's Terraform is not applied, or not wholly: each VNet that
// lacks what its stages need (the route tables of the apply, the spoke gateway or the transit on
// the controller) is refused before anything of it changes (its locks, its VNet file, its
// record), and the dry run refuses the same VNets with the same lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "switch_program/SwitchRuns.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/RevertRecord.h"

// Its own namespace: the unity build puts this file into one unit with others of the folder.
namespace switchtest::readiness {
namespace {

using namespace switchtest;

const std::vector<std::string> kVnets = {"spoke-app", "spoke-data", "spoke-vpn"};
const std::string kLockScope = "/providers/Microsoft.Authorization";

class BeforeApply : public switchtest::AppliedDemoTest {};

Value& resourceNamed(Value& estate, const std::string& name) {
    for (auto& rg : estate["subscriptions"][0]["resourceGroups"])
        for (auto& r : rg["resources"])
            if (r["name"] == name) return r;
    throw std::runtime_error("no resource " + name);
}

// The estate before the apply: the demo's VNets with the hub's peerings and the hub
// connection, the transit gateway and the advertisements the case set, no spoke gateway.
void unapplied(Value& estate) {
    Value controller = estate["controller"];
    Value transits = Value::array();
    for (const auto& g : controller["gateways"])
        if (g["gw_type"] == "transit") transits.push_back(g);
    controller["gateways"] = transits;
    Value start = switchestate::withController(switchestate::demoEstateForE2e(), appliedDemo().applied.yaml);
    addHubPeerings(start);
    addVirtualHub(start);
    start["controller"] = controller;
    estate = start;
}

void withoutResource(Value& estate, const std::string& name) {
    for (auto& rg : estate["subscriptions"][0]["resourceGroups"]) {
        auto& resources = rg["resources"];
        resources.erase(std::remove_if(resources.begin(), resources.end(), [&](const Value& r) { return r["name"] == name; }),
                        resources.end());
    }
}

void withoutGateway(Value& estate, const std::string& gw) {
    Value kept = Value::array();
    for (const auto& g : estate["controller"]["gateways"])
        if (g["gw_name"] != gw) kept.push_back(g);
    estate["controller"]["gateways"] = kept;
}

// A lock on each spoke and on the transit's VNet, which delete_vnet_lock would remove.
void withLocks(Value& estate) {
    for (const std::string vnet : {"spoke-app", "spoke-data", "spoke-vpn", "hub-vnet"})
        resourceNamed(estate, vnet)["locks"] =
            Value::array({Value{{"name", vnet + "-no-delete"}, {"level", "CanNotDelete"}}});
}

size_t locksOf(SwitchCase& c, const std::string& vnet) {
    std::lock_guard guard(c.cloud->mutex());
    return c.cloud->estate().children(switchtest::vnetIdOf(vnet == "hub-vnet" ? "rg-hub" : kRg, vnet) + kLockScope, "locks").size();
}

// The line that refuses `vnet`; empty when there is none.
std::string refusalOf(const std::string& log, const std::string& vnet) {
    const std::string head = "**Error** " + vnet + ": ";
    const size_t at = log.find(head);
    if (at == std::string::npos) return "";
    const std::string line = log.substr(at, log.find('\n', at) - at);
    const std::string tail = " not found -- the Terraform of " + (fs::path("out/terraform") / kAccount).string() +
                             " must be applied first; " + vnet + " not switched, nothing changed";
    return line.ends_with(tail) ? line.substr(head.size(), line.size() - head.size() - tail.size()) : "";
}

struct Unapplied {
    std::string name;
    std::function<void(Value&)> edit;
    // Refused VNet -> what its line names as missing (each a part of the list).
    std::map<std::string, std::vector<std::string>> refused;
};

TEST_F(BeforeApply, VnetsWithoutWhatTheApplyMakesAreRefusedBeforeAnyChangeAndTheDryRunAgrees) {
    const std::string dataGw = tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", "10.20.255.0/24");
    const std::vector<Unapplied> cases = {
        {"nothing-applied", unapplied,
         {{"spoke-app", {"route table spoke-app-main-1", "the copy of route table rt-web", "spoke gateway " + kAppGw}},
          {"spoke-data", {"route table spoke-data-main-2", "spoke gateway " + dataGw}},
          {"spoke-vpn", {"route table spoke-vpn-main-1"}}}},
        {"a-copy-missing", [](Value& estate) { withoutResource(estate, "spoke-app-rt-web"); },
         {{"spoke-app", {"the copy of route table rt-web"}}}},
        {"a-spoke-gateway-missing", [&](Value& estate) { withoutGateway(estate, dataGw); },
         {{"spoke-data", {"spoke gateway " + dataGw}}}},
        {"the-transit-missing", [](Value& estate) { withoutGateway(estate, kTransit); },
         {{"spoke-app", {"transit gateway " + kTransit}}, {"spoke-data", {}}, {"spoke-vpn", {}}}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SwitchCase c("before-apply-" + k.name, [&](Value& estate) {
            k.edit(estate);
            withLocks(estate);
        });
        c.yaml["switch_traffic"]["delete_vnet_lock"] = true;
        const auto folder0 = snapshot(c.account());
        std::map<std::string, std::map<std::string, std::string>> tables0;
        for (const auto& v : kVnets) tables0[v] = c.subnetTables(v);

        const auto dry = expectNoChange(c, {"--dry_run"});
        EXPECT_EQ(dry.status, 1) << dry.log;
        c.cloud->clearRequests();
        c.cloud->controller().clearRequests();
        const auto real = c.run({});
        EXPECT_EQ(real.status, 1) << real.log;
        if (k.refused.size() == kVnets.size()) {
            EXPECT_EQ(azureWrites(*c.cloud), std::vector<std::string>{});
            EXPECT_EQ(controllerChanges(*c.cloud), std::vector<std::string>{});
        }

        // An account whose every VNet was refused changed nothing and keeps no record.
        const bool everyVnetRefused = k.refused.size() == kVnets.size();
        EXPECT_EQ(fs::exists(c.revertRecord()), !everyVnetRefused);
        const auto record = everyVnetRefused ? tq::arm::res::RevertRecord::fresh()
                                             : tq::arm::res::RevertRecord::parse(Value::parse(e2e::slurp(c.revertRecord())));
        const auto recorded = record.vnetNames();
        for (const auto& v : kVnets) {
            SCOPED_TRACE(v);
            const bool refused = k.refused.count(v) > 0;
            for (const auto* r : {&dry, &real}) {
                const std::string missing = refusalOf(r->log, v);
                EXPECT_EQ(!missing.empty(), refused) << r->log;
                if (!refused) continue;
                for (const auto& part : k.refused.at(v)) {
                    EXPECT_TRUE(contains(missing, part)) << missing;
                }
            }
            // A refused VNet is as it was: its subnets, its lock, its file, nothing recorded.
            EXPECT_EQ(std::find(recorded.begin(), recorded.end(), v) != recorded.end(), !refused);
            EXPECT_EQ(snapshot(c.account()).at(v + ".tf") == folder0.at(v + ".tf"), refused);
            if (!refused) continue;
            EXPECT_EQ(c.subnetTables(v), tables0[v]);
            EXPECT_EQ(locksOf(c, v), 1u);
        }
        // The transit's lock goes only with a VNet that was switched.
        EXPECT_EQ(locksOf(c, "hub-vnet"), k.refused.size() == kVnets.size() ? 1u : 0u);
    }
}

// Azure compares names without letter case: a subnet's reference may spell its table otherwise
// than the table does. The switch-over finds the copy as the check before it does, moves the VNet
// whole (as on the same estate spelt alike) and its revert gives every subnet its table back.
TEST_F(BeforeApply, ASubnetReferenceSpeltInOtherLetterCaseFindsItsCopy) {
    const auto upperCaseTableRefs = [](Value& estate) {
        for (auto& subnet : resourceNamed(estate, "spoke-app")["properties"]["subnets"]) {
            Value& ref = subnet["properties"]["routeTable"];
            if (!ref.is_object()) continue;
            const char* key = ref.contains("id") ? "id" : "name";
            std::string text = ref[key].get<std::string>();
            const size_t name = text.rfind('/') + 1;
            std::transform(text.begin() + name, text.end(), text.begin() + name, ::toupper);
            ref[key] = text;
        }
    };
    SwitchCase alike("letter-case-alike");
    ASSERT_EQ(alike.run({}).status, 0);
    SwitchCase c("letter-case-other", upperCaseTableRefs);
    const auto tables0 = c.subnetTables("spoke-app");
    ASSERT_EQ(tables0.at("web"), "RT-WEB");
    ASSERT_EQ(tables0.at("app-1"), "RT-SHARED");

    const auto dry = expectNoChange(c, {"--dry_run"});
    const auto real = c.run({});
    for (const auto* r : {&dry, &real}) {
        EXPECT_EQ(r->status, 0) << r->log;
        EXPECT_FALSE(contains(r->log, "not copied")) << r->log;
    }
    EXPECT_EQ(c.subnetTables("spoke-app"), alike.subnetTables("spoke-app"));

    // Back on the same tables, as Azure spells them now.
    const auto lowerCased = [](std::map<std::string, std::string> tables) {
        for (auto& [subnet, table] : tables) table = tq::toLower(table);
        return tables;
    };
    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.log;
    EXPECT_EQ(lowerCased(c.subnetTables("spoke-app")), lowerCased(tables0));
}

}  // namespace
}  // namespace switchtest::readiness
