/*
 * Tests how a route table's subnet associations are matched to a VNet: the first matching subnet,
 * whether any subnet matches, and the gateway group given to each matching subnet. It also tests
 * the id part positions and the CPU family derived from a VM size. The local groups helper
 * flattens getGwGroup2SubnetInfo's records into (subnet, group) pairs, so a whole result compares
 * in one assertion.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tq/arm/scoutkit.h"

using namespace scoutkit_test;
using tq::arm::Scoutkit;

namespace {
std::vector<std::pair<std::string, std::string>> groups(const Value& rt, const Value& vnet) {
    std::vector<std::pair<std::string, std::string>> out;
    auto infos = Scoutkit::getGwGroup2SubnetInfo(rt, vnet);
    // As the expectations show, getSubnetId gives the subnet's name part, such as "s1", not the
    // full id.
    for (const auto& info : *infos) out.emplace_back(info->getSubnetId(), info->getGwGroup());
    return out;
}
using Groups = std::vector<std::pair<std::string, std::string>>;
}  // namespace

TEST(Association, TablesWithoutOwnSubnets) {
    const Value vnetA = vnetObj("A");
    Value emptyList = routeTable("rt", {});
    // A present but empty subnets list must act like an absent one. The third table holds only a
    // VNet B subnet and an A namesake in rg2, and neither is vnetA in rg1.
    emptyList["properties"]["subnets"] = Value::array();
    for (const Value& rt : {routeTable("rt", {}), emptyList, routeTable("rt", {subnetId("B", "t1"), subnetId("A", "s1", "rg2")})}) {
        EXPECT_EQ(Scoutkit::getSubnetUsedInVnet(rt, vnetA), std::nullopt);
        EXPECT_FALSE(Scoutkit::isPathbookUsedInVnet(rt, vnetA));
        EXPECT_TRUE(Scoutkit::getGwGroup2SubnetInfo(rt, vnetA)->empty());
    }
}

TEST(Association, InterleavedVnetsGetGroupsByTurns) {
    // Groups alternate 1, 2 over the asked VNet's subnets only. For A: s1 gets 1, s2 gets 2, and
    // s3 wraps back to 1. B's t1 sits between them but does not advance A's count.
    const Value rt = routeTable("rt", {subnetId("A", "s1"), subnetId("B", "t1"), subnetId("A", "s2"), subnetId("A", "s3")});
    EXPECT_EQ(Scoutkit::getSubnetUsedInVnet(rt, vnetObj("A")), "s1");
    EXPECT_TRUE(Scoutkit::isPathbookUsedInVnet(rt, vnetObj("A")));
    EXPECT_EQ(groups(rt, vnetObj("A")), (Groups{{"s1", "1"}, {"s2", "2"}, {"s3", "1"}}));
    EXPECT_EQ(Scoutkit::getSubnetUsedInVnet(rt, vnetObj("B")), "t1");
    EXPECT_EQ(groups(rt, vnetObj("B")), (Groups{{"t1", "1"}}));
}

TEST(Association, ComparesVnetIdsAsAzureDoes) {
    // A namesake in another resource group or subscription is another VNet; the id's letter
    // case does not count.
    const Value rt = routeTable("rt", {subnetId("hub", "s1", "other-rg", "sub2"), subnetId("HUB", "s2", "RG1", "SUB1")});
    EXPECT_EQ(Scoutkit::getSubnetUsedInVnet(rt, vnetObj("hub")), "s2");
    // "Hub" matches the HUB/RG1/SUB1 entry because ids compare case-insensitively. vnetObj's
    // defaults of rg1 and sub1 rule out the other-rg/sub2 entry, and rg2 rules out both.
    EXPECT_TRUE(Scoutkit::isPathbookUsedInVnet(rt, vnetObj("Hub")));
    EXPECT_EQ(groups(rt, vnetObj("hub")), (Groups{{"s2", "1"}}));
    EXPECT_FALSE(Scoutkit::isPathbookUsedInVnet(rt, vnetObj("hub", "rg2")));
    EXPECT_EQ(Scoutkit::getSubnetUsedInVnet(routeTable("rt", {subnetId("hub", "s1", "other-rg", "sub2")}), vnetObj("hub")),
              std::nullopt);
}

TEST(Association, GatewayGroupRecordHoldsSubnetAndGroup) {
    const Value rt = routeTable("rt", {subnetId("A", "s1"), subnetId("A", "s2")});
    auto infos = Scoutkit::getGwGroup2SubnetInfo(rt, vnetObj("A"));
    ASSERT_EQ(infos->size(), 2u);
    // rtbName starts as the group number and can be replaced with setRtbName. The dump shows the
    // key order subnetId, rtbName, gwGroup is kept.
    EXPECT_EQ(infos->at(1)->attributes(), (Value{{"subnetId", "s2"}, {"rtbName", "2"}, {"gwGroup", "2"}}));
    infos->at(1)->setRtbName("web-copy-2");
    EXPECT_EQ(infos->at(1)->attributes().dump(), R"({"subnetId":"s2","rtbName":"web-copy-2","gwGroup":"2"})");
}

TEST(ResourceIdPositions, PartsOfSubnetAndPeeringIds) {
    const std::string id = subnetId("vnet1", "web", "rg9", "sub7");
    // SUB_I, RG_I, VNET_I and SUBNET_I select segments of the slash-separated id. PEER_I selects
    // the segment after virtualNetworkPeerings.
    EXPECT_EQ(tq::idPart(id, Scoutkit::SUB_I), "sub7");
    EXPECT_EQ(tq::idPart(id, Scoutkit::RG_I), "rg9");
    EXPECT_EQ(tq::idPart(id, Scoutkit::VNET_I), "vnet1");
    EXPECT_EQ(tq::idPart(id, Scoutkit::SUBNET_I), "web");
    EXPECT_EQ(tq::idPart(vnetId("v") + "/virtualNetworkPeerings/peer-1", Scoutkit::PEER_I), "peer-1");
}

TEST(CpuFamily, SizeTableOrderDecides) {
    // Expected families come from a search anywhere in the name, so the order of the size table
    // decides which family wins. For example, "Standard_DS3_v2" must map to standardDSv2Family. A
    // lowercase name matches nothing, non-text sizes give no family, and 200000-character names
    // must finish.
    const std::vector<std::pair<Value, std::optional<std::string>>> cases = {
        {"Standard_B2ms", "standardBSFamily"},
        {"Standard_B2s", "standardBSFamily"},
        {"Standard_DS3_v2", "standardDSv2Family"},
        {"Standard_D2_v2", "standardDv2Family"},
        {"Standard_D4s_v3", "standardDSv3Family"},
        {"Standard_D4_v3", "standardDv3Family"},
        {"Standard_F4s_v2", "standardFSFamily"},
        {"Standard_D2_v4", "standardDFamily"},
        {"Standard_A1_v2", "standardA0_A7Family"},
        {"Standard_A8", std::nullopt},
        {"standard_d2_v3", std::nullopt},
        {"Premium_Standard_D2_v3_x", "standardDv3Family"},  // found anywhere in the name
        {nullptr, std::nullopt},                               // a size that is not text has no family
        {42, std::nullopt},
        // Sizes of any length (a YAML value) are read without a crash.
        {"Standard_B" + std::string(200000, '2') + "ms", "standardBSFamily"},
        {"Standard_D" + std::string(200000, '4') + "s_v3", "standardDSv3Family"},
        {"Standard_F" + std::string(200000, '4'), std::nullopt},
        {std::string(200000, 'S'), std::nullopt},
    };
    for (const auto& [size, family] : cases) EXPECT_EQ(Scoutkit::getCpuFamily(size), family) << size.dump().substr(0, 40);
}
