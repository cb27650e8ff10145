// Address prefixes read from Azure are written inside quoted Terraform values: a VNet whose
// address space, subnets or copied routes hold a prefix that would break out of the quotes is
// refused with a line naming the prefix and the VNet, and the run goes on with the others.
#include <gtest/gtest.h>

#include "Harness.h"

using namespace e2e;

TEST(PrefixesE2E, AVnetWithAPrefixThatCannotBeQuotedIsSkippedAndTheRunGoesOn) {
    const auto subnetOf = [](const std::string& name, const std::string& prefix, const std::string& rt = "") {
        Value props = {{"addressPrefix", prefix}};
        if (!rt.empty()) props["routeTable"] = Value{{"name", rt}};
        return Value{{"name", name}, {"properties", props}};
    };
    const auto vnetOf = [](const std::string& name, const std::string& prefix, const Value& subnets) {
        return Value{{"type", "Microsoft.Network/virtualNetworks"},
                     {"name", name},
                     {"properties", {{"addressSpace", {{"addressPrefixes", {prefix}}}}, {"subnets", subnets}}}};
    };
    const auto tableOf = [](const std::string& name, const std::string& prefix) {
        const Value route = {{"name", "r1"},
                             {"properties", {{"addressPrefix", prefix}, {"nextHopType", "VirtualAppliance"}, {"nextHopIpAddress", "10.0.0.4"}}}};
        return Value{{"type", "Microsoft.Network/routeTables"}, {"name", name}, {"properties", {{"routes", Value::array({route})}}}};
    };
    struct Case {
        std::string vnet, prefix, where;
    };
    // Each refused VNet and the prefix its line names, as the log shows it.
    const std::vector<Case> refused = {
        {"quote-space", "10.2.0.0/16\",\"10.3.0.0/16", "(address space)"},
        {"slash-space", "10.4.0.0/16\\", "(address space)"},
        {"quote-subnet", "10.5.1.0/24\"", "(subnet s1)"},
        {"line-subnet", "10.6.1.0/24\\n", "(subnet s1)"},  // the line break written as an escape
        {"slash-route", "10.9.0.0/16\\", "(a route of route table rt-slash)"},
    };
    const Value resources = Value::array({
        tableOf("rt-fine", "10.8.0.0/16"),
        tableOf("rt-last", "10.8.0.0/16"),
        tableOf("rt-slash", "10.9.0.0/16\\"),
        vnetOf("first", "10.1.0.0/16", Value::array({subnetOf("s1", "10.1.1.0/24", "rt-fine")})),
        vnetOf("quote-space", "10.2.0.0/16\",\"10.3.0.0/16", Value::array({subnetOf("s1", "10.2.1.0/24")})),
        vnetOf("slash-space", "10.4.0.0/16\\", Value::array({subnetOf("s1", "10.4.1.0/24")})),
        vnetOf("quote-subnet", "10.5.0.0/16", Value::array({subnetOf("s1", "10.5.1.0/24\"")})),
        vnetOf("line-subnet", "10.6.0.0/16", Value::array({subnetOf("s1", "10.6.1.0/24\n")})),
        vnetOf("slash-route", "10.7.0.0/16", Value::array({subnetOf("s1", "10.7.1.0/24", "rt-slash")})),
        vnetOf("last", "10.10.0.0/16", Value::array({subnetOf("s1", "10.10.1.0/24", "rt-last")})),
    });
    const Value estate = {
        {"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
        {"subscriptions",
         Value::array({Value{{"subscriptionId", subId(1)},
                             {"tenantId", "e2e-tenant"},
                             {"resourceGroups", Value::array({Value{{"name", "rg-net"}, {"location", "eastus"}, {"resources", resources}}})}}})}};
    Value entries = Value::array();
    for (const std::string name : {"first", "quote-space", "slash-space", "quote-subnet", "line-subnet", "slash-route", "last"})
        entries.push_back(vnetEntry(name, "10.200.255.0/24"));
    Scenario s("prefixes");
    s.startCloud(estate);
    writeYaml(s.dir / "in.yaml", baseYaml(Value::array({accountEntry(subId(1), "acct-1", entries)}), 0));
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const std::string log = s.log();
    const fs::path acct = s.account("acct-1");
    for (const auto& c : refused) {
        const std::string line = "ERROR - **Error** vnet " + c.vnet + " (resource group rg-net): address prefix '" + c.prefix +
                                 "' holds a character no address prefix has ('\"', '\\\\' or a control character) " + c.where +
                                 " -- skipped";
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
        for (const std::string suffix : {".tf", "-vnet.tf", "-subnets.tf", "-route-tables.auto.tfvars"})
            EXPECT_FALSE(fs::exists(acct / (c.vnet + suffix))) << c.vnet << suffix;
        EXPECT_FALSE(contains(slurp(acct / "terraform-import-subnets.sh"), c.vnet)) << c.vnet;
    }
    // Every error of the run is one of the refusals.
    size_t errors = 0;
    for (auto at = log.find("ERROR - "); at != std::string::npos; at = log.find("ERROR - ", at + 1)) ++errors;
    EXPECT_EQ(errors, refused.size()) << log;
    for (const std::string name : {"first", "last"}) {
        EXPECT_TRUE(contains(slurp(acct / (name + ".tf")), "vnet_cidr")) << name;
        EXPECT_TRUE(contains(slurp(acct / (name + "-route-tables.auto.tfvars")), "10.8.0.0/16")) << name;
    }
    EXPECT_TRUE(fs::exists(acct / "discovery.json"));
}
