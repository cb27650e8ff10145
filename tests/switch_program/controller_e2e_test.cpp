// tq-switch-traffic against a controller as it behaves: slow and lost answers, security-domain
// records only for associations it made, and the routes it programs, which a second apply of
// the account folder must leave alone.
#include <gtest/gtest.h>

#include "switch_program/SwitchRuns.h"

namespace {

using namespace switchtest;

class ControllerE2e : public switchtest::AppliedDemoTest {};


// The spoke gateway the apply registered for a VNet.
std::string spokeOf(SwitchCase& c, const std::string& vnet) {
    const Value state = c.cloud->controller().dump();
    for (const auto& g : state["gateways"])
        if (g["vpc_id"] == vnet + ":" + switchtest::kRg) return g["gw_name"];
    ADD_FAILURE() << "no spoke gateway for " << vnet;
    return "";
}

// Adds security domains to the fake controller's state.
void addDomains(SwitchCase& c, const std::vector<std::string>& domains) {
    Value section = c.cloud->controller().dump();
    section.erase("learned_cidrs");
    for (const auto& d : domains) section["security_domains"][d] = Value::array();
    c.cloud->controller().load(*c.cloud, section);
}

Value& vnetEntry(SwitchCase& c, const std::string& vnet) {
    for (auto& v : c.yaml["account_info"][0]["vnets"])
        if (v["vnet_name"] == vnet) return v;
    throw std::runtime_error("no YAML entry for " + vnet);
}

std::vector<std::string> plan(SwitchCase& c) {
    std::lock_guard guard(c.cloud->mutex());
    return fakecloud::planAccountFolders(c.cloud->estate(), c.cloud->controller().dump(), {c.account().string()},
                                         switchestate::hclCheckScript());
}

// The routes of a route table of the spokes' resource group that the controller programmed.
std::vector<std::string> controllerRoutes(SwitchCase& c, const std::string& table) {
    std::lock_guard guard(c.cloud->mutex());
    std::vector<std::string> out;
    const Value* t = c.cloud->estate().find(fakecloud::Estate::resourceId(
        e2e::subId(1), switchtest::kRg, "Microsoft.Network/routeTables", table));
    if (!t) return {"(no table " + table + ")"};
    for (const auto& r : t->value(Value::json_pointer("/properties/routes"), Value::array()))
        if (r["name"].get<std::string>().rfind("nimbara-ctrl-", 0) == 0) out.push_back(r["properties"]["addressPrefix"]);
    return out;
}

}  // namespace

TEST_F(ControllerE2e, SlowAndLostAttachAnswersAreFoundDoneInTheControllersState) {
    SwitchCase c("slow-attach");
    c.cloud->controller().setTimeScale(0.005);  // three simulated minutes take 0.9 s
    c.yaml["nimbara"]["action_timeouts"] = Value{{"attach_spoke_to_transit_gw", 0.3}};
    fakecloud::ControllerFault slow;
    slow.action = "attach_spoke_to_transit_gw";
    slow.delayMs = 3 * 60 * 1000;
    slow.times = 1;
    c.cloud->controller().injectFault(slow);
    c.cloud->controller().injectFault(tqtest::dropOnce("attach_spoke_to_transit_gw"));

    const auto r = c.run({});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    // Each attach was sent once; the first two answers were made up for by reading the state.
    EXPECT_EQ(c.cloud->controller().count("attach_spoke_to_transit_gw"), 3u);
    EXPECT_EQ(c.cloud->controller().dump()["attachments"].size(), 3u);
    size_t confirmed = 0;
    for (size_t at = r.log.find("took effect (read from the controller's state)"); at != std::string::npos;
         at = r.log.find("took effect (read from the controller's state)", at + 1))
        ++confirmed;
    EXPECT_EQ(confirmed, 2u) << r.log;

    // A timeout that is not a number is refused before the controller is asked anything.
    c.yaml["nimbara"]["action_timeouts"] = Value{{"attach_spoke_to_transit_gw", "soon"}};
    c.cloud->controller().clearRequests();
    const auto refused = c.run({"--revert"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.out + refused.err + refused.log,
                         "nimbara.action_timeouts.attach_spoke_to_transit_gw must be a number of seconds, got 'soon'"))
        << refused.out << refused.err;
    EXPECT_TRUE(c.cloud->controller().requests().empty());
}

TEST_F(ControllerE2e, DomainRecordsOnlyForAssociationsTheControllerMade) {
    {
        SCOPED_TRACE("derived gateway names: no association, so no record");
        SwitchCase c("domain-derived");
        addDomains(c, {"prod"});
        vnetEntry(c, "spoke-app")["domain"] = "prod";
        const auto r = c.run({});
        EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
        const std::string tf = e2e::slurp(c.account() / "spoke-app.tf");
        EXPECT_TRUE(contains(tf, "resource \"nimbara_spoke_transit_attachment\"")) << tf;
        EXPECT_FALSE(contains(tf, "nimbara_security_domain_association")) << tf;
        EXPECT_FALSE(contains(e2e::slurp(c.account() / "terraform-import-associations.sh"), "nimbara_security_domain_association"));
        EXPECT_EQ(c.cloud->controller().dump()["security_domains"]["prod"], Value::array());
    }
    {
        SCOPED_TRACE("named gateways: one association made, one refused");
        SwitchCase c("domain-named");
        addDomains(c, {"prod"});
        c.yaml["config"]["configure_gw_name"] = true;
        for (auto& v : c.yaml["account_info"][0]["vnets"]) {
            v["spoke_gw_name"] = spokeOf(c, v["vnet_name"]);
            v["transit_gw_name"] = switchtest::kTransit;
        }
        vnetEntry(c, "spoke-app")["domain"] = "prod";
        vnetEntry(c, "spoke-data")["domain"] = "no-such-domain";
        const auto r = c.run({});
        EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;  // the refusal is an error
        EXPECT_TRUE(contains(r.log, "Security domain no-such-domain does not exist")) << r.log;
        EXPECT_EQ(c.cloud->controller().dump()["security_domains"]["prod"], Value::array({switchtest::kAppGw}));
        EXPECT_TRUE(contains(e2e::slurp(c.account() / "spoke-app.tf"), "resource \"nimbara_security_domain_association\""));
        EXPECT_FALSE(contains(e2e::slurp(c.account() / "spoke-data.tf"), "nimbara_security_domain_association"));
        const std::string imports = e2e::slurp(c.account() / "terraform-import-associations.sh");
        EXPECT_TRUE(contains(imports, "prod~" + switchtest::kAppGw)) << imports;
        EXPECT_FALSE(contains(imports, "no-such-domain")) << imports;
    }
}

TEST_F(ControllerE2e, ASecondApplyAfterTheSwitchOverChangesNothing) {
    SwitchCase c("plan");
    EXPECT_EQ(plan(c), std::vector<std::string>{});
    const auto r = c.run({});
    ASSERT_EQ(r.status, 0) << r.out << r.err << r.log;

    // The controller programmed each attached spoke's tables with what the transit learned from
    // the other spokes, next hop the spoke gateway.
    const auto routes = controllerRoutes(c, "spoke-app-rt-web");
    EXPECT_FALSE(routes.empty());
    EXPECT_EQ(controllerRoutes(c, "spoke-app-main-1"), routes);
    EXPECT_TRUE(std::find(routes.begin(), routes.end(), "10.11.0.0/24") == routes.end());  // not its own
    EXPECT_EQ(plan(c), std::vector<std::string>{});

    // Without the module's lifecycle rule the next apply would delete them.
    std::vector<fs::path> mains;
    for (const auto& e : fs::recursive_directory_iterator(c.dir / "out" / "terraform"))
        if (e.path().filename() == "main.tf" && contains(e2e::slurp(e.path()), "nimbara_managed_main")) mains.push_back(e.path());
    ASSERT_EQ(mains.size(), 1u);
    const std::string original = e2e::slurp(mains[0]);
    std::string main = original;
    for (size_t at = main.find("ignore_changes = [route]"); at != std::string::npos; at = main.find("ignore_changes = [route]"))
        main.replace(at, 24, "ignore_changes = []");
    e2e::spit(mains[0], main);
    const auto changes = plan(c);
    EXPECT_TRUE(std::find(changes.begin(), changes.end(),
                          "~ module.spoke-app.azurerm_route_table.nimbara_managed[\"spoke-app-rt-web\"]: route") != changes.end())
        << ::testing::PrintToString(changes);
    e2e::spit(mains[0], original);

    // The revert detaches the spokes: the controller takes its routes back.
    const auto back = c.run({"--revert"});
    EXPECT_EQ(back.status, 0) << back.out << back.err << back.log;
    EXPECT_EQ(controllerRoutes(c, "spoke-app-rt-web"), std::vector<std::string>{});
}

TEST_F(ControllerE2e, PlanModeOfTheFakeCloudProgram) {
    const auto& applied = switchtest::appliedDemo().applied;
    const fs::path dir = applied.dir / "plan-cli";
    fs::create_directories(dir);
    auto runPlan = [&](const fs::path& estate, std::string& out) {
        const std::string cmd = tq::shellQuote(std::string(TQ_BINARY_DIR) + "/tq-fakecloud") + " --estate " +
                                tq::shellQuote(estate.string()) + " --plan " +
                                tq::shellQuote(applied.account(switchtest::kAccount).string()) + " --hcl-check " +
                                tq::shellQuote(switchestate::hclCheckScript()) + " >" + tq::shellQuote((dir / "out.txt").string()) +
                                " 2>&1";
        const int raw = std::system(cmd.c_str());
        out = e2e::slurp(dir / "out.txt");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    };
    std::string out;
    EXPECT_EQ(runPlan(applied.estateFile, out), 0) << out;
    EXPECT_EQ(out, "No changes.\n");

    // A tag changed by hand and a main table gone: the plan names both.
    Value estate = applied.estate;
    for (auto& rg : estate["subscriptions"][0]["resourceGroups"]) {
        Value kept = Value::array();
        for (auto& res : rg["resources"]) {
            if (res["name"] == "spoke-app-rt-web") res["tags"]["owner"] = "someone";
            if (res["name"] != "spoke-data-main-2") kept.push_back(res);
        }
        rg["resources"] = kept;
    }
    e2e::spit(dir / "changed.json", estate.dump(1));
    EXPECT_EQ(runPlan(dir / "changed.json", out), 3) << out;
    EXPECT_EQ(out,
              "~ module.spoke-app.azurerm_route_table.nimbara_managed[\"spoke-app-rt-web\"]: tags\n"
              "+ module.spoke-data.azurerm_route_table.nimbara_managed_main[1]\n"
              "Plan: 2 to change.\n");
}
