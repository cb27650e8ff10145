// Operators run terraform fmt on the account folders: every file the programs write there,
// through discovery, the switch-over and its revert, must come out of it unchanged. The estate
// is an awkward one: names that are not Terraform names, many subnets with the attributes that
// lengthen a subnet block, every kind of route and tags whose keys the formatter measures in
// grapheme clusters.
#include <gtest/gtest.h>

#include <filesystem>

#include "HclCheck.h"
#include "rehearsal/Estates.h"

namespace fs = std::filesystem;

namespace {

using rehearsal::Value;

const std::string kAwkwardVnet = "1app.v2_prod";

Value awkwardTags() {
    return Value{{"cost center", "ops \"blue\" ${team}"},
                 {"caf\xc3\xa9", "precomposed"},
                 {"nai\xcc\x88ve", "combining"},
                 {"\xe6\xbc\xa2\xe5\xad\x97", "cjk"},
                 {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", "joined emoji"},
                 // A control or format character is a cluster of its own, and so is a mark after it.
                 {"zw\xe2\x80\x8b\xcc\x81", "zero-width space, mark"},
                 {"\xe2\x80\x8e\xcc\x88ltr", "left-to-right mark, mark"},
                 {"bom\xef\xbb\xbf\xcc\x81", "byte order mark, mark"},
                 {"nel\xc2\x85\xcc\x81", "next line, mark"},
                 {"ls\xe2\x80\xa8\xcc\x81", "line separator, mark"},
                 {"shy\xc2\xad\xcc\x81", "soft hyphen, mark"},
                 {"x", ""}};
}

Value awkwardSubnets() {
    using rehearsal::subnet;
    Value subnets = Value::array();
    for (int i = 0; i < 12; ++i) {
        const std::string name = i % 3 == 0 ? "app." + std::to_string(i) : i % 3 == 1 ? "app_" + std::to_string(i) : std::to_string(i) + "-db";
        Value s = subnet(name, "10.1." + std::to_string(i) + ".0/24", i % 2 == 0 ? "rt.fw-1" : "rt_odd");
        if (i % 4 == 1) s["properties"]["serviceEndpoints"] = Value::array({Value{{"service", "Microsoft.Storage"}}});
        if (i % 4 == 2) {
            s["properties"]["privateEndpointNetworkPolicies"] = "Disabled";
            s["properties"]["privateLinkServiceNetworkPolicies"] = "Enabled";
        }
        if (i % 4 == 3) {
            s["properties"]["delegations"] = Value::array({Value{
                {"name", "delegation.sql"},
                {"properties", {{"serviceName", "Microsoft.Sql/managedInstances"},
                                {"actions", Value::array({"Microsoft.Network/virtualNetworks/subnets/join/action"})}}}}});
        }
        subnets.push_back(s);
    }
    subnets.push_back(subnet("no-table", "10.1.200.0/24"));
    return subnets;
}

Value awkwardEstate() {
    using namespace rehearsal;
    Value fw = routeTable("rt.fw-1", false,
                          Value::array({route("default", "0.0.0.0/0", "VirtualAppliance", "10.0.1.4"),
                                        route("to-onprem", "192.168.0.0/16", "VirtualNetworkGateway"),
                                        route("internet.out", "8.8.8.8/32", "Internet"),
                                        route("black_hole", "172.16.0.0/12", "None"),
                                        route("local", "10.1.0.0/16", "VnetLocal"),
                                        route("v6-default", "::/0", "VirtualAppliance", "fd00::4"),
                                        route("v6.drop", "fd00:1::/64", "None")}));
    fw["tags"] = awkwardTags();
    Value odd = routeTable("rt_odd", true,
                           Value::array({route("quad-zero-internet", "0.0.0.0/0", "Internet"),
                                         route("appliance", "10.60.0.0/16", "VirtualAppliance", "10.0.1.5")}));
    odd["tags"] = Value{{"Name", "odd table"}, {"owner", "net"}};
    Value spoke = vnet(kAwkwardVnet, Value::array({"10.1.0.0/16"}), awkwardSubnets(), Value::array());
    spoke["tags"] = awkwardTags();
    Value spokes = Value::array({fw, odd, spoke});
    return oneSubscriptionEstate(Value::array({group("rg-spokes", spokes), transitGroup(250)}));
}

Value awkwardYaml() {
    return rehearsal::oneAccountYaml(e2e::subId(1), Value::array({e2e::vnetEntry(kAwkwardVnet, "10.1.255.0/24")}));
}

}  // namespace

TEST(FmtCleanE2E, EveryWrittenFileIsAsTerraformFmtWritesIt) {
    TQ_SKIP_WITHOUT_NODE();
    e2e::Scenario s("fmt-clean");
    const rehearsal::Prepared p = rehearsal::prepare(s, awkwardEstate(), awkwardYaml());
    ASSERT_FALSE(p.applied.is_null());
    rehearsal::Stage st(p, "run");
    const fs::path account = st.account("acct-one");

    const auto discovered = tqtest::checkHcl({account.string()});
    EXPECT_TRUE(discovered.ok) << tqtest::joinErrors(discovered);
    // The estate reached the files: every subnet, the routes and the awkward tags.
    const std::string subnets = e2e::slurp(account / (kAwkwardVnet + "-subnets.tf"));
    EXPECT_NE(subnets.find("delegation.sql"), std::string::npos) << subnets;
    EXPECT_NE(subnets.find("private_link_service_network_policies_enabled"), std::string::npos) << subnets;
    const std::string tables = e2e::slurp(account / (kAwkwardVnet + "-route-tables.auto.tfvars"));
    for (const std::string part : {"VirtualAppliance", "::/0", "VnetLocal", "\"None\"", "\"Internet\"", "nai\xcc\x88ve", "0.0.0.0/0"})
        EXPECT_NE(tables.find(part), std::string::npos) << part << "\n" << tables;

    const auto forward = st.switchTraffic({});
    ASSERT_EQ(forward.status, 0) << forward.out;
    const std::string vnetFile = e2e::slurp(account / (kAwkwardVnet + ".tf"));
    EXPECT_NE(vnetFile.find("switch_traffic = true"), std::string::npos) << vnetFile;
    EXPECT_NE(vnetFile.find("nimbara_spoke_transit_attachment"), std::string::npos) << vnetFile;
    const auto switched = tqtest::checkHcl({account.string()});
    EXPECT_TRUE(switched.ok) << tqtest::joinErrors(switched);

    const auto revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    const auto reverted = tqtest::checkHcl({account.string()});
    EXPECT_TRUE(reverted.ok) << tqtest::joinErrors(reverted);
}
