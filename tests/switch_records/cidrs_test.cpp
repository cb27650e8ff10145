// The VNet prefixes inside the allowed networks.
#include <gtest/gtest.h>

#include "tq/arm/flipkit.h"

using tq::Value;
using tq::arm::SwitchTraffic;

namespace {
Value vnetWith(const Value& prefixes) {
    return Value{{"name", "v"}, {"properties", {{"addressSpace", {{"addressPrefixes", prefixes}}}}}};
}
}  // namespace

TEST(AllowedCidrs, PrefixesInsideTheAllowedNetworksInTheVnetsOrder) {
    struct Case {
        Value allowed, prefixes, expected;
    };
    const Case cases[] = {
        {{"10.0.0.0/8"}, {"10.1.0.0/16", "192.168.0.0/24", "10.0.0.0/8"}, {"10.1.0.0/16", "10.0.0.0/8"}},
        {{"192.168.0.0/16", "10.0.0.0/8"}, {"10.1.0.0/16"}, {"10.1.0.0/16"}},
        {{"10.1.0.0/16"}, {"10.0.0.0/8", "10.1.0.0/16"}, {"10.1.0.0/16"}},  // wider does not pass; equal does
        {Value::array(), {"10.1.0.0/16"}, Value::array()},
        {{"10.0.0.0/8"}, Value::array(), Value::array()},
        {{"10.1.2.0/24"}, {"10.1.2.3"}, {"10.1.2.3"}},           // a bare address is one address
        {{"10.1.0.0/16"}, {"10.1.0.0/16", "10.1.0.0/16"}, {"10.1.0.0/16", "10.1.0.0/16"}},
        // Dual stack: a network of the other version simply does not contain the prefix.
        {{"10.0.0.0/8"}, {"10.1.0.0/16", "fd00:1::/64"}, {"10.1.0.0/16"}},
        {{"fd00::/8", "10.0.0.0/8"}, {"10.1.0.0/16", "fd00:1::/64"}, {"10.1.0.0/16", "fd00:1::/64"}},
        {{"0.0.0.0/0", "::/0"}, {"10.1.0.0/16", "fd00:1::/64"}, {"10.1.0.0/16", "fd00:1::/64"}},
    };
    for (const auto& c : cases) {
        const Value yaml = {{"allow_vnet_cidrs", c.allowed}};
        EXPECT_EQ(SwitchTraffic::discoverVpcCidr(vnetWith(c.prefixes), yaml), c.expected) << c.allowed.dump() << c.prefixes.dump();
    }
}

TEST(AllowedCidrs, BadInputFailsInsteadOfGuessing) {
    const Value allowed = {{"allow_vnet_cidrs", {"10.0.0.0/8"}}};
    EXPECT_THROW(SwitchTraffic::discoverVpcCidr(vnetWith({"10.1.2.3/16"}), allowed), tq::ValueError);  // host bits
    EXPECT_THROW(SwitchTraffic::discoverVpcCidr(vnetWith({"not-a-prefix"}), allowed), tq::ValueError);
    EXPECT_THROW(SwitchTraffic::discoverVpcCidr(vnetWith({"10.1.0.0/16"}), Value::object()), tq::KeyError);
    EXPECT_THROW(SwitchTraffic::discoverVpcCidr(vnetWith({"10.1.0.0/16"}), Value{{"allow_vnet_cidrs", nullptr}}),
                 tq::TypeError);
    // No prefix to test: nothing is read from the allowed value.
    EXPECT_EQ(SwitchTraffic::discoverVpcCidr(vnetWith(Value::array()), Value{{"allow_vnet_cidrs", nullptr}}),
              Value::array());
    // An unsuitable element only matters when the test reaches it.
    EXPECT_THROW(SwitchTraffic::isExpectedVpcPrefix("10.1.0.0/16", Value{42}), tq::TypeError);
    EXPECT_TRUE(SwitchTraffic::isExpectedVpcPrefix("10.1.0.0/16", Value{"10.0.0.0/8", 42}));
}
