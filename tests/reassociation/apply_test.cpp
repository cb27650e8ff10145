// The simulated Terraform apply of discovery's account folders.
#include <gtest/gtest.h>

#include "HclCheck.h"
#include "SwitchEstate.h"
#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"

namespace {

namespace fs = std::filesystem;
using tq::Value;

// Walks subscriptions, then their resource groups, then their resources, and returns the first
// resource whose type and name both match, or nullptr when none does. The pointer points into the
// given estate, so it is only good while that estate lives unchanged.
const Value* findResource(const Value& estate, const std::string& type, const std::string& name) {
    for (const auto& s : estate["subscriptions"])
        for (const auto& g : s["resourceGroups"])
            for (const auto& r : g["resources"])
                if (r["type"] == type && r["name"] == name) return &r;
    return nullptr;
}

// Every test of this fixture is skipped, not failed, on a machine without node, because checkHcl
// and the apply both run the HCL check through it.
class SimulatedApply : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tqtest::haveNode()) GTEST_SKIP() << "node is not installed: the simulated apply needs the HCL parser";
    }
};

TEST_F(SimulatedApply, CreatesWhatDiscoveryWrote) {
    e2e::Scenario s("apply");
    // Runs discovery on the demo estate and applies the account folders it wrote; an empty
    // estateFile stops the test before any file is read.
    const auto a = switchestate::discoverAndApply(s, switchestate::demoEstateForE2e(), switchestate::demoYaml());
    ASSERT_FALSE(a.estateFile.empty());
    const fs::path acct = a.account("demo-prod");
    // The parse result keys each file of the folder by its path string, which the lookups below
    // rebuild from the account folder and the VNet name.
    const auto parsed = tqtest::checkHcl({acct.string()});
    ASSERT_TRUE(parsed.ok) << tqtest::joinErrors(parsed);

    // Every copy in the route-table variables, as Terraform would create it.
    size_t copies = 0;
    // Each VNet has its own tfvars file whose variable maps a route table's Azure name to its
    // settings, so the map key is also the name to look up in the estate.
    for (const char* vnet : {"spoke-app", "spoke-data", "spoke-vpn"}) {
        const Value& tables =
            parsed.files[(acct / (std::string(vnet) + "-route-tables.auto.tfvars")).string()]["route_tables_" + std::string(vnet)];
        // The counter is bumped in the loop header, so it counts every map entry of all three
        // VNets, not just one file's entries.
        for (auto it = tables.begin(); it != tables.end(); ++it, ++copies) {
            SCOPED_TRACE(it.key());
            const Value* rt = findResource(a.estate, "Microsoft.Network/routeTables", it.key());
            ASSERT_NE(rt, nullptr);
            EXPECT_EQ((*rt)["location"], "eastus");
            EXPECT_EQ((*rt)["tags"]["Org_RT"], it.value()["tags"]["Org_RT"]);
            EXPECT_EQ((*rt)["tags"]["vnet"], vnet);
            EXPECT_EQ((*rt)["tags"]["Name"], it.key());
            EXPECT_EQ((*rt)["properties"]["disableBgpRoutePropagation"], it.value()["disable_bgp_propagation"]);
            // Only the number of routes is compared here, not the routes themselves.
            EXPECT_EQ((*rt)["properties"]["routes"].size(), it.value()["routes"].size());
        }
        // Besides the copies, each VNet gets two main tables, and the whole tags object is
        // compared, so they may carry no tag but Name and vnet.
        for (const char* n : {"-main-1", "-main-2"}) {
            const Value* main = findResource(a.estate, "Microsoft.Network/routeTables", vnet + std::string(n));
            ASSERT_NE(main, nullptr) << vnet << n;
            EXPECT_EQ((*main)["tags"], (Value{{"Name", vnet + std::string(n)}, {"vnet", vnet}}));
        }
    }
    EXPECT_EQ(copies, 5u);  // rt-shared twice (one replica per gateway group), rt-web, rt-data, spoke-vpn's copy
    // Terraform's "$${" escape is a literal "${" in Azure.
    EXPECT_EQ((*findResource(a.estate, "Microsoft.Network/routeTables", "spoke-app-rt-web"))["tags"]["note"], "quote \" and ${brace}");
    // The VNet with a VPN gateway keeps propagation on its main tables.
    EXPECT_EQ((*findResource(a.estate, "Microsoft.Network/routeTables", "spoke-vpn-main-1"))["properties"]["disableBgpRoutePropagation"], false);

    // Gateway subnets: the halves of nbra_cidr.
    Value subnets = Value::object();
    // Builds a subnet name to address prefix map for spoke-app, so the two gateway subnets can be
    // checked by name whatever their order.
    for (const auto& sn : (*findResource(a.estate, "Microsoft.Network/virtualNetworks", "spoke-app"))["properties"]["subnets"])
        subnets[sn["name"].get<std::string>()] = sn["properties"]["addressPrefix"];
    EXPECT_EQ(subnets["nimbara-spoke-gw-subnet"], "10.11.0.0/25");
    EXPECT_EQ(subnets["nimbara-spoke-hagw-subnet"], "10.11.0.128/25");

    // Spoke and HA gateways under the account, in the controller section.
    const Value& gws = a.estate["controller"]["gateways"];
    // The order of the list matters: index 0 must be spoke-app's spoke gateway and index 1 its HA
    // partner; vpc_id is written as "VNet:resource group".
    ASSERT_EQ(gws.size(), 6u);
    EXPECT_EQ(gws[0]["gw_type"], "spoke");
    EXPECT_EQ(gws[0]["vpc_id"], "spoke-app:rg-spokes");
    EXPECT_EQ(gws[0]["account_name"], "demo-prod");
    EXPECT_EQ(gws[0]["vpc_region"], "eastus");
    // The HA gateway's name is the spoke gateway's name with "-hagw" appended.
    EXPECT_EQ(gws[1]["gw_name"], gws[0]["gw_name"].get<std::string>() + "-hagw");
    EXPECT_EQ(gws[1]["vpc_id"], "spoke-app:rg-spokes");

    // The fake controller takes the section; the fake cloud serves the applied estate.
    fakecloud::ControllerState ctrl;
    // The section written by the apply must load into the fake controller without an exception,
    // and all six gateways must arrive.
    EXPECT_NO_THROW(ctrl.load(a.estate["controller"]));
    EXPECT_EQ(ctrl.gateways.size(), 6u);
    // The fake cloud finds resources by their full ARM ID, built here from the first test
    // subscription's ID, the group and the table name.
    fakecloud::FakeCloud cloud(a.estate);
    EXPECT_NE(cloud.estate().find("/subscriptions/" + e2e::subId(1) +
                                  "/resourceGroups/rg-spokes/providers/Microsoft.Network/routeTables/spoke-app-main-2"),
              nullptr);

    // The program gives the same estate.
    const std::string cmd = tq::shellQuote(std::string(TQ_BINARY_DIR) + "/tq-fakecloud") + " --estate " +
                            tq::shellQuote((s.dir / "estate.json").string()) + " --apply " + tq::shellQuote(acct.string()) +
                            " --write-estate " + tq::shellQuote((s.dir / "cli.json").string()) +
                            " --hcl-check " + tq::shellQuote(switchestate::hclCheckScript()) + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // The file written by the command-line apply must equal the in-process result as a whole
    // value.
    EXPECT_EQ(Value::parse(e2e::slurp(s.dir / "cli.json")), a.estate);
}

TEST_F(SimulatedApply, RefusesWhatTerraformWouldRefuseAndChangesNothing) {
    e2e::Scenario s("apply-refuse");
    const auto a = switchestate::discoverAndApply(s, switchestate::demoEstateForE2e(), switchestate::demoYaml());
    ASSERT_FALSE(a.estateFile.empty());
    const std::vector<std::string> folder = {a.account("demo-prod").string()};
    // The starting estate is the demo estate with the controller section built from the same yaml,
    // before any apply.
    const Value start = switchestate::withController(switchestate::demoEstateForE2e(), a.yaml);

    Value noAccount = start;
    noAccount["controller"]["accounts"] = Value::array();
    Value noController = start;
    noController.erase("controller");
    Value takenRange = start;
    for (auto& g : takenRange["subscriptions"][0]["resourceGroups"])
        for (auto& r : g["resources"])
            if (r["name"] == "spoke-data")
                r["properties"]["subnets"].push_back(Value{{"name", "late"}, {"properties", {{"addressPrefix", "10.20.255.0/28"}}}});
    Value gatewayThere = start;
    // The controller already holds the third gateway of the applied estate, so creating it again
    // must be refused.
    gatewayThere["controller"]["gateways"] = Value::array({a.estate["controller"]["gateways"][2]});

    struct Case {
        std::string what;
        Value estate;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"applied twice", a.estate, "already exists"},
        {"unknown controller account", noAccount, "controller account demo-prod does not exist"},
        {"no controller", noController, "no controller section"},
        {"gateway subnet overlaps", takenRange, "NetcfgSubnetRangesOverlap"},
        {"gateway exists", gatewayThere, "already exists in the controller"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every refusal must leave the estate exactly as it was, which is compared after the
        // attempt.
        const Value before = c.estate;
        try {
            fakecloud::applyAccountFolders(c.estate, folder, switchestate::hclCheckScript());
            // Reached only when the apply returns normally; an exception of another type escapes
            // the try and fails the test.
            ADD_FAILURE() << "applied";
        } catch (const fakecloud::ApplyError& e) {
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
        EXPECT_EQ(c.estate, before);
    }

    // A folder the HCL check refuses is never applied.
    e2e::spit(a.account("demo-prod") / "broken.tf", "resource \"x\" {\n");
    EXPECT_THROW(fakecloud::applyAccountFolders(start, folder, switchestate::hclCheckScript()), fakecloud::ApplyError);
}

TEST_F(SimulatedApply, OnboardedAccountIsAddedToTheController) {
    e2e::Scenario s("apply-onboard");
    Value yaml = switchestate::demoYaml();
    // The yaml asks for the first account to be onboarded, and the controller starts with no
    // accounts, so only the apply can add one.
    yaml["account_info"][0]["onboard_account"] = true;
    Value estate = switchestate::withController(switchestate::demoEstateForE2e(), yaml);
    estate["controller"]["accounts"] = Value::array();
    const auto a = switchestate::discoverAndApply(s, estate, yaml);
    ASSERT_FALSE(a.estateFile.empty());
    const Value& accounts = a.estate["controller"]["accounts"];
    // Exactly one account is added, with the name, the first test subscription ID and the
    // application ID checked field by field.
    ASSERT_EQ(accounts.size(), 1u);
    EXPECT_EQ(accounts[0]["account_name"], "demo-prod");
    EXPECT_EQ(accounts[0]["arm_subscription_id"], e2e::subId(1));
    EXPECT_EQ(accounts[0]["arm_application_id"], "e2e-app");
    EXPECT_EQ(a.estate["controller"]["gateways"][0]["account_name"], "demo-prod");
}

}  // namespace
