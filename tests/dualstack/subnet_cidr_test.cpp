// A dual-stack subnet's CIDR for subnet groups is its IPv4 prefix, in whichever order Azure
// lists its prefixes; its prefix list itself stays whole and in order.
#include <gtest/gtest.h>

#include "tq/arm/subnet.h"

namespace dualstack {
namespace {

using tq::Value;

TEST(SubnetCidr, TheIpv4PrefixWhateverTheOrder) {
    struct Case {
        Value props;
        Value cidr;
    };
    const std::vector<Case> cases = {
        {{{"addressPrefixes", {"10.0.1.0/24", "fd00:db8::/64"}}}, "10.0.1.0/24"},
        {{{"addressPrefixes", {"fd00:db8::/64", "10.0.1.0/24"}}}, "10.0.1.0/24"},
        {{{"addressPrefixes", {"fd00:db8::/64"}}}, "fd00:db8::/64"},
        {{{"addressPrefix", "10.0.2.0/24"}}, "10.0.2.0/24"},
        {Value::object(), nullptr},
    };
    for (const auto& c : cases) {
        const tq::arm::Subnet subnet(Value{{"name", "s"}, {"properties", c.props}});
        EXPECT_EQ(subnet.cidr_block, c.cidr) << c.props.dump();
        if (c.props.contains("addressPrefixes")) {
            std::vector<std::string> listed;
            for (const auto& p : c.props["addressPrefixes"]) listed.push_back(p);
            EXPECT_EQ(subnet.getAddressPrefixes(), listed);
        }
    }
}

}  // namespace
}  // namespace dualstack
