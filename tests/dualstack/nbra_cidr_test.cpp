// A VNet whose nbra_cidr cannot give IPv4 gateway subnets is refused on its own: one error
// line naming it and the value, none of its files, and the run goes on with the others.
#include <gtest/gtest.h>

#include "DualStack.h"

namespace dualstack {
namespace {

struct NbraCase {
    std::string vnet;
    // A Value, so the "unset" case can store null into the entry.
    Value nbraCidr;
    std::string error;  // the line's text after "(resource group rg-ds): "; empty: written
};

TEST(NbraCidr, OnlyAnIpv4RangeGivesTheVnetItsFilesAndTheRunGoesOn) {
    // The refused cases sit between two accepted ones, so "last" shows the run goes on after them.
    // An IPv4-mapped IPv6 range still counts as IPv6, and a bare address or a range with host bits
    // is not a network.
    const std::vector<NbraCase> cases = {
        {"ipv4", "10.61.255.0/24", ""},
        {"ipv6", "fd00:db8:6:ff::/64", "nbra_cidr 'fd00:db8:6:ff::/64' is an IPv6 range; Azure gateway subnets need an IPv4 range"},
        {"mapped", "::ffff:10.62.255.0/120", "nbra_cidr '::ffff:10.62.255.0/120' is an IPv6 range"},
        {"bare", "10.63.255.4", "nbra_cidr '10.63.255.4' is not a network"},
        {"hostbits", "10.64.255.1/24", "nbra_cidr '10.64.255.1/24' is not a network"},
        {"unset", nullptr, "nbra_cidr is not set"},
        {"last", "10.65.255.0/24", ""},
    };
    Value resources = Value::array();
    Value entries = Value::array();
    int net = 61;
    for (const auto& c : cases) {
        const std::string v4 = "10." + std::to_string(net++) + ".0.0/16";
        resources.push_back(rehearsal::vnet(c.vnet, Value::array({v4, "fd00:db8:" + std::to_string(net) + "::/48"}),
                                            Value::array({rehearsal::subnet("s", v4.substr(0, v4.size() - 3) + "/24")}),
                                            Value::array()));
        Value entry = e2e::vnetEntry(c.vnet, "");
        entry["nbra_cidr"] = c.nbraCidr;
        entries.push_back(entry);
    }
    const Value estate = {{"principals", rehearsal::principals()},
                          {"subscriptions",
                           Value::array({Value{{"subscriptionId", e2e::subId(1)},
                                               {"tenantId", "e2e-tenant"},
                                               {"resourceGroups", Value::array({rehearsal::group("rg-ds", resources)})}}})}};
    e2e::Scenario s("nbra-cidr");
    s.startCloud(estate);
    // One account holds all seven VNet entries, so one discovery run sees every case.
    e2e::writeYaml(s.dir / "in.yaml", e2e::baseYaml(Value::array({e2e::accountEntry(e2e::subId(1), "acct-1", entries)}), 1));
    const e2e::RunResult r = s.discover({"in.yaml"});
    // Exit status 1 comes from the refused VNets while the accepted ones still get written.
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string log = s.log();
    for (const auto& c : cases) {
        // The whole expected line, from the log level through the message, must appear as built
        // here.
        const std::string line = "ERROR - **Error** vnet " + c.vnet + " (resource group rg-ds): " + c.error;
        if (c.error.empty()) {
            EXPECT_TRUE(fs::exists(s.account("acct-1") / (c.vnet + ".tf"))) << c.vnet << "\n" << log;
            // The trailing space keeps this from matching an error about another VNet whose name
            // begins with this one.
            EXPECT_FALSE(e2e::contains(log, "**Error** vnet " + c.vnet + " ")) << c.vnet;
        } else {
            EXPECT_TRUE(e2e::contains(log, line)) << line << "\n" << log;
            for (const std::string suffix : {".tf", "-vnet.tf", "-subnets.tf"})
                EXPECT_FALSE(fs::exists(s.account("acct-1") / (c.vnet + suffix))) << c.vnet << suffix;
        }
    }
    // The refused VNets' subnets are in no import list either.
    const std::string imports = e2e::slurp(s.account("acct-1") / "terraform-import-subnets.sh");
    // The accepted VNet's subnet is listed and the refused IPv6 one is absent; discovery.json is
    // still written.
    EXPECT_TRUE(e2e::contains(imports, "/virtualNetworks/ipv4/subnets/s"));
    EXPECT_FALSE(e2e::contains(imports, "/virtualNetworks/ipv6/"));
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "discovery.json"));
}

}  // namespace
}  // namespace dualstack
