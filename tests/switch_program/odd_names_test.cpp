// VNet and subnet names that are not Terraform names as they are: a VNet whose name begins with
// a digit and holds a dot, and two subnets whose names differ only in "." and "_". Discovery,
// the apply and the switch-over's own Terraform must all take them.
#include <gtest/gtest.h>

#include <map>

#include "HclCheck.h"
#include "rehearsal/Estates.h"
#include "tq/arm/terraform/FileWriter.h"

namespace {

using rehearsal::Value;

const std::string kOddVnet = "1app.v2";
const std::string kDigitVnet = "9b";

Value oddNamesEstate() {
    using namespace rehearsal;
    const Value fw = Value::array({route("fw", "0.0.0.0/0", "VirtualAppliance", "10.0.1.4")});
    Value spokes = Value::array({routeTable("rt-w", false, fw), routeTable("rt.9b", false, fw)});
    spokes.push_back(vnet(kOddVnet, Value::array({"10.1.0.0/16"}),
                          Value::array({subnet("w.1", "10.1.1.0/24", "rt-w"), subnet("w_1", "10.1.2.0/24", "rt-w"),
                                        subnet("plain", "10.1.3.0/24")}),
                          Value::array()));
    spokes.push_back(vnet(kDigitVnet, Value::array({"10.2.0.0/16"}), Value::array({subnet("0", "10.2.1.0/24", "rt.9b")}),
                          Value::array()));
    return oneSubscriptionEstate(Value::array({group("rg-spokes", spokes), transitGroup(250)}));
}

Value oddNamesYaml() {
    return rehearsal::oneAccountYaml(
        e2e::subId(1), Value::array({e2e::vnetEntry(kOddVnet, "10.1.255.0/24"), e2e::vnetEntry(kDigitVnet, "10.2.255.0/24")}));
}

// subnet name -> route table name, for one VNet of a dump of the fake's estate.
std::map<std::string, std::string> tablesOf(const Value& dump, const std::string& vnet) {
    std::map<std::string, std::string> out;
    const std::string prefix = tq::toLower(rehearsal::vnetId(e2e::subId(1), "rg-spokes", vnet) + "/subnets/");
    for (const auto& [id, r] : dump["resources"].items()) {
        if (tq::toLower(id).rfind(prefix, 0) != 0 || tq::toLower(id).find('/', prefix.size()) != std::string::npos) continue;
        const Value rt = r["properties"].value("routeTable", Value());
        const std::string rtId = rt.is_object() ? rt["id"].get<std::string>() : "";
        out[id.substr(id.rfind('/') + 1)] = rtId.substr(rtId.rfind('/') + 1);
    }
    return out;
}

TEST(SwitchOddNames, DigitFirstVnetsAndSubnetsApartOnlyByDotSwitchAndLoad) {
    TQ_SKIP_WITHOUT_NODE();
    e2e::Scenario s("switch-odd-names");
    const rehearsal::Prepared p = rehearsal::prepare(s, oddNamesEstate(), oddNamesYaml());
    ASSERT_FALSE(p.applied.is_null());
    rehearsal::Stage st(p, "run");
    const Value before = st.cloud->estate();

    const auto dry = st.switchTraffic({"--dry_run"});
    EXPECT_EQ(dry.status, 0) << dry.out;
    EXPECT_EQ(dry.out.find("**Error**"), std::string::npos) << dry.out;

    const auto forward = st.switchTraffic({});
    ASSERT_EQ(forward.status, 0) << forward.out;
    const Value after = st.cloud->estate();
    for (const std::string subnet : {"w.1", "w_1", "plain"})
        EXPECT_NE(tablesOf(after, kOddVnet)[subnet], tablesOf(before, kOddVnet)[subnet]) << subnet << " did not move";
    EXPECT_NE(tablesOf(after, kDigitVnet)["0"], "rt.9b");

    // Every moved subnet has its own association, and the account folder loads.
    const std::string associations = e2e::slurp(st.account("acct-one") / tq::arm::tf::FileWriter::ASSOCIATIONS_TF);
    size_t blocks = 0;
    for (size_t at = associations.find("resource \"azurerm_subnet_route_table_association\""); at != std::string::npos;
         at = associations.find("resource \"azurerm_subnet_route_table_association\"", at + 1))
        ++blocks;
    EXPECT_EQ(blocks, 4u) << associations;
    const auto check = tqtest::checkHcl({st.account("acct-one").string()});
    EXPECT_TRUE(check.ok) << tqtest::joinErrors(check) << associations;

    const auto revert = st.switchTraffic({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out;
    EXPECT_EQ(tablesOf(st.cloud->estate(), kOddVnet), tablesOf(before, kOddVnet));
}

}  // namespace
