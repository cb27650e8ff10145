// Which VNets a switch-over takes, and which it refuses before their first change: a VNet the
// YAML names and Azure does not list (a typo, another letter case) is named and fails the run
// while the listed ones switch; a VNet whose subnets' tables have no copy of their own, or whose
// copies discovery.json does not name, is refused with nothing of it changed. Dry and real runs
// end alike.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "HclCheck.h"
#include "rehearsal/Estates.h"
#include "tq/arm/flipkit.h"

namespace {

using rehearsal::Value;

const std::string kAppRg = "rg-app";
const std::string kSharedRg = "rg-net.shared";

std::string tableIdIn(const std::string& rg, const std::string& name) {
    return "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + rg + "/providers/Microsoft.Network/routeTables/" + name;
}

Value fwRoutes(const std::string& hop) {
    return Value::array({rehearsal::route("fw", "0.0.0.0/0", "VirtualAppliance", hop)});
}

// rg-app: app1.v2 and spoke-ok, each with subnets on tables of their own and one without.
Value namesEstate() {
    using namespace rehearsal;
    Value app = Value::array({routeTable("rt-app.1", false, fwRoutes("10.0.1.4")), routeTable("rt-ok", false, fwRoutes("10.0.1.5")),
                              routeTable("rt-ok2", false, fwRoutes("10.0.1.6"))});
    app.push_back(vnet("app1.v2", Value::array({"10.1.0.0/16"}),
                       Value::array({subnet("a-1", "10.1.1.0/24", "rt-app.1"), subnet("a-2", "10.1.2.0/24")}), Value::array()));
    app.push_back(vnet("spoke-ok", Value::array({"10.2.0.0/16"}),
                       Value::array({subnet("ok-1", "10.2.1.0/24", "rt-ok"), subnet("ok-2", "10.2.2.0/24", "rt-ok2"),
                                     subnet("ok-3", "10.2.3.0/24")}),
                       Value::array()));
    return oneSubscriptionEstate(Value::array({group(kAppRg, app), transitGroup(250)}));
}

// app-twin's subnets on two tables whose names differ in letter case alone, in two resource
// groups: two tables with their own routes.
Value twinsEstate() {
    using namespace rehearsal;
    Value twin = vnet("app-twin", Value::array({"10.3.0.0/16"}),
                      Value::array({subnet("t-1", "10.3.1.0/24", "rt-app.1"), subnet("t-2", "10.3.2.0/24"),
                                    subnet("t-3", "10.3.3.0/24")}),
                      Value::array());
    twin["properties"]["subnets"][1]["properties"]["routeTable"] = Value{{"id", tableIdIn(kSharedRg, "RT-APP.1")}};
    Value app = Value::array({routeTable("rt-app.1", false, fwRoutes("10.0.1.4")), twin});
    Value shared = Value::array({routeTable("RT-APP.1", false, fwRoutes("10.9.9.9"))});
    return oneSubscriptionEstate(Value::array({group(kAppRg, app), group(kSharedRg, shared), transitGroup(250)}));
}

Value yamlOf(const std::vector<std::string>& vnets) {
    static const std::map<std::string, std::string> kCidrs = {
        {"app1.v2", "10.1.255.0/24"}, {"spoke-ok", "10.2.255.0/24"}, {"app-twin", "10.3.255.0/24"}};
    Value entries = Value::array();
    for (const auto& v : vnets) {
        const auto cidr = kCidrs.find(tq::toLower(v));
        entries.push_back(e2e::vnetEntry(v, cidr == kCidrs.end() ? "10.7.255.0/24" : cidr->second));
    }
    return rehearsal::oneAccountYaml(e2e::subId(1), entries);
}

bool holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Discovery copies the first twin and refuses to copy the second (its copy would take the same
// name): it ends with status 1, and its folder is applied as an operator would apply it.
rehearsal::Prepared prepareTwins(e2e::Scenario& s) {
    rehearsal::Prepared p;
    p.dir = s.dir;
    p.yaml = yamlOf({"app-twin"});
    const Value start = switchestate::withController(twinsEstate(), p.yaml);
    s.startCloud(start);
    e2e::writeYaml(s.dir / "in.yaml", p.yaml);
    const e2e::RunResult r = s.discover({"in.yaml"});
    s.cloud.reset();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(holds(r.out, "could not tell their copies apart")) << r.out;
    try {
        p.applied = fakecloud::applyAccountFolders(start, {(s.dir / "out" / "terraform" / "acct-one").string()},
                                                   switchestate::hclCheckScript());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "simulated apply failed: " << e.what();
    }
    return p;
}

// Discovery and the apply, once per estate and binary.
const rehearsal::Prepared& prepared(const std::string& name) {
    static std::map<std::string, std::unique_ptr<e2e::Scenario>> scenarios;
    static std::map<std::string, rehearsal::Prepared> done;
    if (const auto found = done.find(name); found != done.end()) return found->second;
    auto& s = scenarios[name] = std::make_unique<e2e::Scenario>("switch-selection-" + name);
    if (name == "twins") return done[name] = prepareTwins(*s);
    return done[name] = rehearsal::prepare(*s, namesEstate(), yamlOf({"app1.v2", "spoke-ok"}));
}

// subnet name -> lower-cased id of its route table ("" for none), for a VNet of a dump of the
// fake's estate.
std::map<std::string, std::string> tablesOf(const Value& dump, const std::string& vnet) {
    std::map<std::string, std::string> out;
    const std::string prefix = tq::toLower(tqtest::vnetId(e2e::subId(1), kAppRg, vnet) + "/subnets/");
    for (const auto& [id, r] : dump["resources"].items()) {
        const std::string lower = tq::toLower(id);
        if (lower.rfind(prefix, 0) != 0 || lower.find('/', prefix.size()) != std::string::npos) continue;
        const Value rt = r["properties"].value("routeTable", Value());
        out[id.substr(id.rfind('/') + 1)] = rt.is_object() ? tq::toLower(rt["id"].get<std::string>()) : "";
    }
    return out;
}

// The changing requests of the runs so far (Azure, controller, S3) whose target holds `part`
// in any letter case; every one when `part` is empty.
std::vector<std::string> writesTouching(const rehearsal::Stage& st, const std::string& part = "") {
    std::vector<std::string> out;
    for (const auto& w : st.cloud->writes()) {
        const std::string target = w.value("target", std::string());
        if (part.empty() || tq::toLower(target).find(tq::toLower(part)) != std::string::npos)
            out.push_back(w.value("method", std::string()) + " " + target);
    }
    return out;
}

void useYaml(const rehearsal::Stage& st, const std::vector<std::string>& vnets) {
    Value yaml = st.yaml();
    yaml["account_info"][0]["vnets"] = yamlOf(vnets)["account_info"][0]["vnets"];
    e2e::writeYaml(st.dir / "switch.yaml", yaml);
}

const std::vector<std::vector<std::string>> kDryThenReal = {{"--dry_run"}, {}};

class VnetSelection : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tqtest::haveNode()) GTEST_SKIP() << "node is not installed: the simulated apply needs the HCL parser";
    }
};

TEST_F(VnetSelection, YamlVnetsAzureDoesNotListAreNamedAndFailTheRunWhileTheListedOnesSwitch) {
    const rehearsal::Prepared& p = prepared("names");
    ASSERT_FALSE(p.applied.is_null());
    rehearsal::Stage st(p, "unlisted");
    useYaml(st, {"App1.V2", "app1.v3", "spoke-ok"});
    const Value before = st.cloud->estate();
    const std::string sub = e2e::subId(1);
    const std::string caseOnly =
        "**Error** vnet App1.V2 of the YAML is not a VNet Azure lists in subscription " + sub + "; Azure has app1.v2";
    const std::string typo = "**Error** vnet app1.v3 of the YAML is not a VNet Azure lists in subscription " + sub + " -- ";

    const rehearsal::RunResult dry = st.switchTraffic({"--dry_run"});
    EXPECT_EQ(writesTouching(st), std::vector<std::string>{});
    const rehearsal::RunResult real = st.switchTraffic({});
    for (const auto* r : {&dry, &real}) {
        EXPECT_EQ(r->status, 1) << r->out;
        EXPECT_TRUE(holds(r->out, caseOnly)) << r->out;
        EXPECT_TRUE(holds(r->out, typo + "app1.v3 not switched")) << r->out;
        // The listed VNet goes through its stages in both.
        EXPECT_TRUE(holds(r->out, "- Attach " + tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", "10.2.255.0/24")))
            << r->out;
    }
    const Value after = st.cloud->estate();
    EXPECT_EQ(tablesOf(after, "app1.v2"), tablesOf(before, "app1.v2"));
    EXPECT_EQ(writesTouching(st, "app1.v2"), std::vector<std::string>{});
    for (const std::string subnet : {"ok-1", "ok-2", "ok-3"})
        EXPECT_NE(tablesOf(after, "spoke-ok")[subnet], tablesOf(before, "spoke-ok")[subnet]) << subnet << " did not move";

    // The revert names them too, and puts the listed VNet back.
    const rehearsal::RunResult revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 1) << revert.out;
    EXPECT_TRUE(holds(revert.out, caseOnly)) << revert.out;
    EXPECT_TRUE(holds(revert.out, typo + "app1.v3 not reverted")) << revert.out;
    EXPECT_EQ(tablesOf(st.cloud->estate(), "spoke-ok"), tablesOf(before, "spoke-ok"));
}

TEST_F(VnetSelection, SubnetsOnTwinTablesOfOtherLetterCaseInTwoResourceGroupsRefuseTheVnetBeforeAnyChange) {
    const rehearsal::Prepared& p = prepared("twins");
    ASSERT_FALSE(p.applied.is_null());
    rehearsal::Stage st(p, "twins");
    const Value before = st.cloud->estate();
    const std::string refusal = "**Error** app-twin: ";
    for (const auto& args : kDryThenReal) {
        const rehearsal::RunResult r = st.switchTraffic(args);
        EXPECT_EQ(r.status, 1) << r.out;
        const size_t at = r.out.find(refusal);
        EXPECT_NE(at, std::string::npos) << r.out;
        const std::string line = at == std::string::npos ? "" : r.out.substr(at, r.out.find('\n', at) - at);
        EXPECT_TRUE(holds(line, "app-twin not switched, nothing changed")) << line;
        EXPECT_TRUE(holds(line, "of resource group " + kAppRg) || holds(line, "of resource group " + kSharedRg)) << line;
        EXPECT_EQ(writesTouching(st), std::vector<std::string>{}) << r.out;
    }
    EXPECT_EQ(tablesOf(st.cloud->estate(), "app-twin"), tablesOf(before, "app-twin"));
}

// discovery.json as a discovery that stopped leaves it: without the VNet's entry, or without the
// entry of one of its tables.
struct DiscoveryGap {
    const char* name;
    std::function<void(Value& vnetEntry)> edit;  // the VNet's entry; null when it is to go
    std::string names;                            // what the refusal says discovery.json lacks
};

TEST_F(VnetSelection, VnetWhoseCopiesDiscoveryJsonDoesNotNameIsRefusedBeforeItsFirstChange) {
    const rehearsal::Prepared& p = prepared("names");
    ASSERT_FALSE(p.applied.is_null());
    const std::vector<DiscoveryGap> cases = {
        {"no-entry", nullptr, "spoke-ok"},
        {"no-table-entry", [](Value& entry) { entry.erase("rt-ok2"); }, "route table rt-ok2 of spoke-ok"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        rehearsal::Stage st(p, std::string("discovery-gap-") + k.name);
        useYaml(st, {"spoke-ok"});
        const std::filesystem::path info = st.account("acct-one") / "discovery.json";
        Value discovered = Value::parse(e2e::slurp(info));
        Value& groups = discovered["rtbSubnetGwGroupInfos"];
        const std::string vnetId = tq::toLower(tqtest::vnetId(e2e::subId(1), kAppRg, "spoke-ok"));
        bool found = false;
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            if (tq::toLower(it.key()) != vnetId) continue;
            found = true;
            if (k.edit) k.edit(it.value());
            else groups.erase(it);
            break;
        }
        ASSERT_TRUE(found) << info;
        e2e::spit(info, discovered.dump(2));
        const Value before = st.cloud->estate();

        for (const auto& args : kDryThenReal) {
            const rehearsal::RunResult r = st.switchTraffic(args);
            EXPECT_EQ(r.status, 1) << r.out;
            EXPECT_TRUE(holds(r.out, "**Error** spoke-ok: discovery.json of ")) << r.out;
            EXPECT_TRUE(holds(r.out, " holds no entry for " + k.names + " -- ")) << r.out;
            EXPECT_TRUE(holds(r.out, "spoke-ok not switched, nothing changed")) << r.out;
            EXPECT_EQ(writesTouching(st), std::vector<std::string>{}) << r.out;
        }
        EXPECT_EQ(tablesOf(st.cloud->estate(), "spoke-ok"), tablesOf(before, "spoke-ok"));
    }
}

}  // namespace
