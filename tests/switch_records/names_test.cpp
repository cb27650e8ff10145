// Gateway names, the region table and the dry-run switch of the switch-over library.
#include <gtest/gtest.h>

#include "tq/arm/flipkit.h"

using tq::Value;
using tq::arm::SwitchTraffic;

TEST(GatewayNames, SpokeNameFromLocationAndCidr) {
    struct Case {
        const char* region;
        const char* cidr;
        const char* name;
    };
    // Each dotted part becomes at least two hex digits with no range check, so 300 gives 12c and
    // the name grows to nine digits.
    const Case cases[] = {
        {"eastus", "10.1.2.0/24", "azu-use-0a010200-gw"},
        {"eastus", "10.1.2.0/16", "azu-use-0a010200-gw"},       // prefix length plays no part
        {"eastus", "10.1.2.0", "azu-use-0a010200-gw"},          // no length at all
        {"eastus", "10.1.2.7/24", "azu-use-0a010207-gw"},       // host bits count
        {"eastus", "010.001.002.000/24", "azu-use-0a010200-gw"},  // leading zeros are decimal
        {"eastus", "10.1.2.0.9/24", "azu-use-0a010200-gw"},     // a fifth part is not read
        {"eastus", "10.300.2.0/24", "azu-use-0a12c0200-gw"},    // no range check
        {"westeurope", "172.16.255.64/26", "azu-euw-ac10ff40-gw"},
        {"southeastasia", "192.168.0.0/16", "azu-asse-c0a80000-gw"},
        {"chinanorth2", "10.20.30.40/28", "azu-chn2-0a141e28-gw"},
    };
    for (const auto& c : cases) EXPECT_EQ(SwitchTraffic::deduceGwNameWithSubnetCidr(c.region, c.cidr), c.name) << c.cidr;
}

// Fewer than four parts gives IndexError; a non-number, IPv6 text or empty text gives ValueError.
TEST(GatewayNames, FailuresProduceNoNameAndTheLocationIsCheckedFirst) {
    EXPECT_THROW(SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", "10.1.2/24"), tq::IndexError);
    EXPECT_THROW(SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", "10.1.x.0/24"), tq::ValueError);
    EXPECT_THROW(SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", "2001:db8::/32"), tq::ValueError);
    EXPECT_THROW(SwitchTraffic::deduceGwNameWithSubnetCidr("eastus", ""), tq::ValueError);
    // Locations match exactly: case counts, eastus2 is not in the table, and the empty name fails.
    // Each is reported as a KeyError even though the CIDR is also bad.
    for (const char* bad : {"EastUS", "eastus2", ""}) {
        // A bad CIDR too: the location's failure is the one reported.
        try {
            SwitchTraffic::deduceGwNameWithSubnetCidr(bad, "x");
            FAIL() << bad;
        } catch (const tq::KeyError& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("'" + std::string(bad) + "'"), std::string::npos) << text;
            EXPECT_NE(text.find("configure_gw_name"), std::string::npos) << text;
        }
        // The transit name fails for the same locations.
        EXPECT_THROW(SwitchTraffic::deduceTransitNameWithRegion(bad), tq::KeyError) << bad;
    }
}

// region is an ordered list of exactly these ten pairs. A transit name is azu-, the code, then
// -transit-gw, so eastus gives azu-use-transit-gw.
TEST(GatewayNames, TransitNameForEachOfTheTenLocations) {
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"eastus", "use"},      {"centralus", "usc"},  {"westus", "usw"},          {"westus2", "usw2"},
        {"northeurope", "eun"}, {"westeurope", "euw"}, {"southeastasia", "asse"}, {"japaneast", "jae"},
        {"chinaeast2", "che2"}, {"chinanorth2", "chn2"}};
    EXPECT_EQ(SwitchTraffic::region, expected);
    for (const auto& [location, code] : expected)
        EXPECT_EQ(SwitchTraffic::deduceTransitNameWithRegion(location), "azu-" + code + "-transit-gw");
}

// A name stored under the key vpcid-number wins; otherwise name-number-gw is built, as for vpc2.
TEST(GatewayNames, KeyedNameFromTheMapOrBuilt) {
    const Value known = {{"vpc1-123", "gw-a"}};
    EXPECT_EQ(SwitchTraffic::deduceGwName(known, "vpc1", "name1", "123"), "gw-a");
    EXPECT_EQ(SwitchTraffic::deduceGwName(known, "vpc2", "name2", "123"), "name2-123-gw");
    EXPECT_EQ(SwitchTraffic::deduceGwName(Value::object(), "vpc1", "name1", "123"), "name1-123-gw");
}

// DryRun is a static flag set through RunMode::decide. Resetting it before and after the test
// keeps other tests from seeing a value left over.
TEST(SwitchTrafficClass, ConstantsAndDryRunSwitch) {
    SwitchTraffic::resetForTests();
    EXPECT_EQ(SwitchTraffic::VPN, "Vpn");
    EXPECT_EQ(SwitchTraffic::ER, "ExpressRoute");
    EXPECT_FALSE(SwitchTraffic::DryRun);
    tq::RunMode::decide({.dryRun = true});
    EXPECT_TRUE(SwitchTraffic::DryRun);
    SwitchTraffic::resetForTests();
}
