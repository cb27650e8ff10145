// Dual-stack VNets through the whole migration with the real programs: discovery, the
// simulated apply, the switch-over and its revert. Nothing of IPv6 may be lost on the way, and
// the revert must give back the estate exactly.
#include <gtest/gtest.h>

#include "DualStack.h"
#include "fakecloud/AddressRules.h"
#include "rehearsal/Rehearsal.h"

namespace dualstack {
namespace {

using rehearsal::Prepared;
using rehearsal::RunResult;
using rehearsal::Stage;

const Value* resourceNamed(const Value& dump, const std::string& suffix) {
    for (const auto& [id, r] : dump["resources"].items())
        if (tq::toLower(id).ends_with(tq::toLower(suffix))) return &r;
    return nullptr;
}

// name -> "prefix|hop type|hop address" of a route table in a dump.
std::map<std::string, std::string> routesOf(const Value& table) {
    std::map<std::string, std::string> out;
    for (const auto& r : table["properties"]["routes"]) {
        const Value& p = r["properties"];
        out[r["name"].get<std::string>()] = p.value("addressPrefix", "") + "|" + p.value("nextHopType", "") + "|" +
                                            p.value("nextHopIpAddress", "");
    }
    return out;
}

std::string tableOf(const Value& subnet) {
    const Value& p = subnet["properties"];
    if (!p.contains("routeTable")) return "";
    const std::string id = p["routeTable"]["id"];
    return id.substr(id.rfind('/') + 1);
}

TEST(DualStack, DiscoveryKeepsEveryIpv6PrefixAndRoute) {
    e2e::Scenario s("dualstack-discovery");
    const switchestate::Applied a = switchestate::discoverAndApply(s, dualStackEstate(), dualStackYaml());
    ASSERT_FALSE(a.estateFile.empty());
    const fs::path acct = a.account("acct-one");

    // The module gets both prefixes of the address space; the subnets keep both of theirs.
    const std::string vnetTf = e2e::slurp(acct / "spoke-ds.tf");
    for (const std::string prefix : {"\"10.60.0.0/16\"", "\"fd00:db8:60::/48\""})
        EXPECT_TRUE(e2e::contains(vnetTf, prefix)) << prefix << "\n" << vnetTf;
    const std::string subnets = e2e::slurp(acct / "spoke-ds-subnets.tf");
    for (const std::string prefix : {"\"fd00:db8:60:1::/64\"", "\"fd00:db8:60:2::/64\"", "\"fd00:db8:60:4::/64\""})
        EXPECT_TRUE(e2e::contains(subnets, prefix)) << prefix << "\n" << subnets;

    // The copy of rt-ds holds its IPv6 routes as they are, next hops included.
    const Value* copy = nullptr;
    for (const auto& g : a.estate["subscriptions"][0]["resourceGroups"])
        for (const auto& r : g["resources"])
            if (r["type"] == "Microsoft.Network/routeTables" && r["name"].get<std::string>().starts_with("spoke-ds-shared-rt-ds"))
                copy = &r;
    ASSERT_NE(copy, nullptr);
    const auto routes = routesOf(*copy);
    std::set<std::string> got;
    for (const auto& [name, text] : routes) got.insert(text);
    for (const std::string want : {"::/0|VirtualAppliance|fd00:db8:3:1::4", "fd00:1234::/48|VirtualNetworkGateway|",
                                   "fd00:dead:beef::/64|None|", "172.20.0.0/16|VirtualAppliance|10.3.1.4"})
        EXPECT_TRUE(got.count(want)) << want;
}

TEST(DualStack, SwitchOverAndRevertKeepIpv6AndGiveBackTheEstateExactly) {
    e2e::Scenario s("dualstack-switch");
    const Prepared p = rehearsal::prepare(s, dualStackEstate(), dualStackYaml());
    ASSERT_FALSE(::testing::Test::HasFailure());
    Stage st(p, "run");
    const Value before = st.cloud->estate();

    const RunResult fwd = st.switchTraffic({});
    ASSERT_EQ(fwd.status, 0) << fwd.out;
    const Value forward = st.cloud->estate();

    // Every dual-stack subnet keeps both prefixes on its new table.
    for (const auto& [name, prefixes] : std::vector<std::pair<std::string, Value>>{
             {"web", Value::array({"10.60.1.0/24", "fd00:db8:60:1::/64"})},
             {"app", Value::array({"10.60.2.0/24", "fd00:db8:60:2::/64"})},
             {"plain", Value::array({"10.60.4.0/24", "fd00:db8:60:4::/64"})}}) {
        const Value* subnet = resourceNamed(forward, "/virtualNetworks/spoke-ds/subnets/" + name);
        ASSERT_NE(subnet, nullptr) << name;
        EXPECT_EQ((*subnet)["properties"]["addressPrefixes"], prefixes) << name;
        EXPECT_FALSE((*subnet)["properties"].contains("addressPrefix")) << name;
        const std::string table = tableOf(*subnet);
        EXPECT_NE(table, "") << name;
        EXPECT_NE(table, "rt-ds") << name;
    }
    // The table the web subnet moved to routes IPv6 as rt-ds did.
    const Value* web = resourceNamed(forward, "/virtualNetworks/spoke-ds/subnets/web");
    const Value* moved = resourceNamed(forward, "/routeTables/" + tableOf(*web));
    ASSERT_NE(moved, nullptr);
    const auto routes = routesOf(*moved);
    std::set<std::string> got;
    for (const auto& [name, text] : routes) got.insert(text);
    EXPECT_TRUE(got.count("::/0|VirtualAppliance|fd00:db8:3:1::4")) << fwd.out;
    EXPECT_TRUE(got.count("fd00:dead:beef::/64|None|"));

    // The spoke gateway advertises both prefixes of the address space and its own range.
    std::string spoke;
    for (const auto& gw : forward["controller"]["gateways"])
        if (gw["vpc_id"] == "spoke-ds:rg-ds" && gw.contains("ha_gw_name") && !gw["ha_gw_name"].is_null()) spoke = gw["gw_name"];
    ASSERT_FALSE(spoke.empty());
    const Value& advertised = forward["controller"]["advertised_cidrs"][spoke];
    std::set<std::string> cidrs;
    for (const auto& c : advertised) cidrs.insert(c.get<std::string>());
    EXPECT_EQ(cidrs, (std::set<std::string>{"10.60.0.0/16", "fd00:db8:60::/48", "10.60.255.0/24"})) << advertised.dump();

    // The second spoke's IPv4 range reaches the first one's tables through the transit, and
    // every route of every table is one Azure takes: no IPv6 prefix sent to a gateway's IPv4
    // address.
    EXPECT_TRUE(got.count("10.70.0.0/16|VirtualAppliance|10.60.255.4")) << moved->dump(1);
    for (const auto& [id, r] : forward["resources"].items()) {
        if (r.value("type", "") != "Microsoft.Network/routeTables") continue;
        for (const auto& route : r["properties"].value("routes", Value::array())) {
            const auto refusal = fakecloud::routeRefusal(r["name"], route);
            EXPECT_FALSE(refusal) << id << ": " << (refusal ? refusal->message : "");
        }
    }
    const Value* db = resourceNamed(forward, "/virtualNetworks/spoke-ds2/subnets/db");
    ASSERT_NE(db, nullptr);
    EXPECT_EQ((*db)["properties"]["addressPrefixes"], Value::array({"fd00:db8:70:1::/64", "10.70.1.0/24"}));

    const RunResult rev = st.switchTraffic({"--revert"});
    EXPECT_EQ(rev.status, 0) << rev.out;
    EXPECT_EQ(rehearsal::joinLines(rehearsal::estateDifferences(before, st.cloud->estate())), "");
    EXPECT_TRUE(st.revertRecords("acct-one").empty());
}

}  // namespace
}  // namespace dualstack
