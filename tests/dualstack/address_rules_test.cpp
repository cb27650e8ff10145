// The fake cloud takes dual-stack subnets and IPv6 routes as Azure does, and refuses what
// Azure refuses: in its rules, in its ARM writes and in the simulated apply.
#include <gtest/gtest.h>

#include "azure/CloudFixture.h"
#include "fakecloud/AddressRules.h"
#include "tq/azure/NetworkManagementClient.h"

namespace dualstack {
namespace {

using fakecloud::routeRefusal;
using fakecloud::subnetPrefixRefusal;
using tq::Value;

TEST(AddressRules, SubnetPrefixesOfBothVersions) {
    const std::vector<std::string> space = {"10.60.0.0/16", "fd00:db8:60::/48"};
    const std::vector<std::pair<std::string, std::vector<std::string>>> siblings = {
        {"web", {"10.60.1.0/24", "fd00:db8:60:1::/64"}}};
    struct Case {
        std::vector<std::string> prefixes;
        std::string code;  // empty: accepted
    };
    const std::vector<Case> cases = {
        {{"10.60.2.0/24", "fd00:db8:60:2::/64"}, ""},
        {{"10.60.2.0/24"}, ""},
        {{"fd00:db8:60:2::/64", "10.60.2.0/24"}, ""},
        {{"10.60.2.0/24", "fd00:db8:60:200::/56"}, "InvalidAddressPrefix"},
        {{"10.60.2.0/24", "fd00:db8:60:2::/80"}, "InvalidAddressPrefix"},
        {{"10.60.2.0/24", "fd00:db8:60:2::1/64"}, "InvalidAddressPrefixFormat"},
        {{"10.60.2.0/24", "fd00:db8:60:2::"}, "InvalidAddressPrefixFormat"},
        {{"10.60.2.0/255.255.255.0"}, "InvalidAddressPrefixFormat"},
        {{"10.60.2.0/24", "fd00:db8:61:2::/64"}, "NetcfgSubnetRangeOutsideVnet"},
        {{"10.61.2.0/24", "fd00:db8:60:2::/64"}, "NetcfgSubnetRangeOutsideVnet"},
        {{"10.60.2.0/24", "fd00:db8:60:1::/64"}, "NetcfgSubnetRangesOverlap"},
        {{"10.60.1.128/25", "fd00:db8:60:2::/64"}, "NetcfgSubnetRangesOverlap"},
    };
    for (const auto& c : cases) {
        // "app" is the subnet under test and the siblings list is what it must not overlap. The
        // refusal has a code when the prefixes are refused and is empty when they are accepted.
        const auto refusal = subnetPrefixRefusal("app", c.prefixes, space, siblings);
        // An accepted case compares "" with the empty expected code; a failure is tagged with the
        // case's prefixes as JSON.
        EXPECT_EQ(refusal ? refusal->code : "", c.code) << Value(c.prefixes).dump();
    }
    // An IPv4-only VNet has no room for an IPv6 prefix.
    EXPECT_EQ(subnetPrefixRefusal("app", {"10.60.2.0/24", "fd00:db8:60:2::/64"}, {"10.60.0.0/16"}, {})->code,
              "NetcfgSubnetRangeOutsideVnet");
}

TEST(AddressRules, RoutesOfBothVersions) {
    struct Case {
        std::string prefix, hop, address;
        std::string code;  // empty: accepted
    };
    // Service tags such as "Storage" and "AzureCloud.eastus" pass as prefixes. A VirtualAppliance
    // hop needs an address of the prefix's family: a missing address is refused, and so is one
    // with a length. A VirtualNetworkGateway hop refuses any address. An IPv4 length of 33 is a
    // format error.
    const std::vector<Case> cases = {
        {"::/0", "VirtualAppliance", "fd00:db8:3:1::4", ""},
        {"0.0.0.0/0", "VirtualAppliance", "10.3.1.4", ""},
        {"fd00:1234::/48", "VirtualNetworkGateway", "", ""},
        {"fd00:dead:beef::/64", "None", "", ""},
        {"Storage", "VirtualAppliance", "10.3.1.4", ""},
        {"AzureCloud.eastus", "Internet", "", ""},
        {"::/0", "VirtualAppliance", "10.3.1.4", "NextHopIpAddressFamilyMismatch"},
        {"10.0.0.0/8", "VirtualAppliance", "fd00:db8:3:1::4", "NextHopIpAddressFamilyMismatch"},
        {"::/0", "VirtualAppliance", "", "InvalidNextHopIpAddress"},
        {"::/0", "VirtualAppliance", "fd00:db8:3:1::/64", "InvalidNextHopIpAddress"},
        {"fd00:1234::/48", "VirtualNetworkGateway", "fd00:db8:3:1::4", "NextHopIpAddressNotAllowed"},
        {"fd00:1234::1/48", "None", "", "InvalidAddressPrefixFormat"},
        {"fd00:1234::", "None", "", "InvalidAddressPrefixFormat"},
        {"10.1.2.0/33", "None", "", "InvalidAddressPrefixFormat"},
    };
    for (const auto& c : cases) {
        Value route = {{"name", "r"}, {"properties", {{"addressPrefix", c.prefix}, {"nextHopType", c.hop}}}};
        // The hop address is left out rather than set to "", so the missing-address case sees no
        // field at all.
        if (!c.address.empty()) route["properties"]["nextHopIpAddress"] = c.address;
        const auto refusal = routeRefusal("rt", route);
        EXPECT_EQ(refusal ? refusal->code : "", c.code) << c.prefix << " " << c.hop << " " << c.address;
    }
}

// The fixture gives the test its fake cloud through cred and fast().
class DualStackWrites : public tqtest::CloudTest {};

// The fake's ARM writes apply the rules: a dual-stack subnet and a table with IPv6 routes are
// taken as they are; a /56 subnet and an IPv6 route to an IPv4 hop are refused, nothing stored.
TEST_F(DualStackWrites, ArmWritesTakeValidIpv6AndRefuseWhatAzureRefuses) {
    const tq::azure::NetworkManagementClient net(cred->getCSC(), tqtest::kSub, fast());
    const std::string rg = "rg-net";
    // The spoke's space is widened with fd00:db8:1::/48 first, so the IPv6 subnet prefixes below
    // fall inside the VNet.
    Value space = net.virtual_networks().get(rg, "vnet-spoke");
    space["properties"]["addressSpace"]["addressPrefixes"] = Value::array({"10.1.0.0/16", "fd00:db8:1::/48"});
    net.virtual_networks().begin_create_or_update(rg, "vnet-spoke", space).result();

    const Value dual = {{"properties", {{"addressPrefixes", Value::array({"10.1.5.0/24", "fd00:db8:1:5::/64"})}}}};
    net.subnets().begin_create_or_update(rg, "vnet-spoke", "dual", dual).result();
    // The stored prefix list reads back equal to the one written, in the same order.
    EXPECT_EQ(net.subnets().get(rg, "vnet-spoke", "dual")["properties"]["addressPrefixes"], dual["properties"]["addressPrefixes"]);

    const Value wide = {{"properties", {{"addressPrefixes", Value::array({"10.1.6.0/24", "fd00:db8:1:600::/56"})}}}};
    try {
        // The refusal surfaces from result() as an AzureError; reaching the next line means the
        // /56 was taken.
        net.subnets().begin_create_or_update(rg, "vnet-spoke", "wide", wide).result();
        ADD_FAILURE() << "a /56 subnet was taken";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.code, "InvalidAddressPrefix");
    }
    // The count is unchanged by the refused write, so "wide" was not stored.
    EXPECT_EQ(net.subnets().list(rg, "vnet-spoke").size(), 2u);

    Value table = net.route_tables().get(rg, "rt-other");
    // The IPv6 hop fd00:db8:1:5::4 lies in the "dual" subnet's fd00:db8:1:5::/64.
    table["properties"]["routes"] = Value::array(
        {Value{{"name", "v6"}, {"properties", {{"addressPrefix", "::/0"}, {"nextHopType", "VirtualAppliance"}, {"nextHopIpAddress", "fd00:db8:1:5::4"}}}}});
    net.route_tables().begin_create_or_update(rg, "rt-other", table).result();
    EXPECT_EQ(net.route_tables().get(rg, "rt-other")["properties"]["routes"][0]["properties"]["nextHopIpAddress"], "fd00:db8:1:5::4");

    // Only the hop changes, to an IPv4 address, while the prefix stays ::/0.
    table["properties"]["routes"][0]["properties"]["nextHopIpAddress"] = "10.1.5.4";
    try {
        net.route_tables().begin_create_or_update(rg, "rt-other", table).result();
        ADD_FAILURE() << "an IPv6 route to an IPv4 hop was taken";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.code, "NextHopIpAddressFamilyMismatch");
    }
    // The table still holds the IPv6 hop, so the refused write left the stored route untouched.
    EXPECT_EQ(net.route_tables().get(rg, "rt-other")["properties"]["routes"][0]["properties"]["nextHopIpAddress"], "fd00:db8:1:5::4");
}

}  // namespace
}  // namespace dualstack
