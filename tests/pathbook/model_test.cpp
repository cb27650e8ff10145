/*
 * Checks the Pathbook route-table model as its constructor builds it. The tests cover how incoming
 * Azure tags become an ordered tag mapping with Name, Org_RT and vnet entries, the defaults of a
 * fresh model, filter parsing, extra tags given as Key/Value items, and the setters. The tagList
 * helper flattens the ordered tags into "k=v" texts, so one comparison checks both contents and
 * order. Each test builds its own Pathbook, so no state carries from one test to the next.
 */
#include <gtest/gtest.h>

#include "tq/arm/pathbook.h"

using tq::Value;
using tq::arm::Pathbook;

namespace {
// Tag keys and values in order, as "k=v" texts.
std::vector<std::string> tagList(const Pathbook& pb) {
    // Walks the tags in their stored order and renders each value with tq::pyStr, so the result
    // shows where each key sits as well as what it holds.
    std::vector<std::string> out;
    for (auto it = pb.getTags().begin(); it != pb.getTags().end(); ++it) out.push_back(it.key() + "=" + tq::pyStr(it.value()));
    return out;
}
}  // namespace

TEST(PathbookModel, TagRewrite) {
    struct Case {
        const char* what;
        Value azureTags;
        std::optional<std::string> custName;
        std::vector<std::string> expected;
    };
    // Worked case with no tags and id "rt-a": Name becomes "nimbara-" plus the id, Org_RT becomes
    // "org_" plus the id ("org_rt-a"), and vnet takes the VNet argument. Keys already present keep
    // their position and take the new value, and missing ones are appended in the order Name,
    // Org_RT, vnet. A given Name keeps the prefix even when it is empty ("nimbara-"), and a
    // customised name replaces Name with no prefix at all.
    const Case cases[] = {
        {"no tags", nullptr, std::nullopt, {"Name=nimbara-rt-a", "Org_RT=org_rt-a", "vnet=vnet-a"}},
        {"Name keeps its place", Value{{"env", "prod"}, {"Name", "web"}, {"owner", "ops"}}, std::nullopt,
         {"env=prod", "Name=nimbara-web", "owner=ops", "Org_RT=org_rt-a", "vnet=vnet-a"}},
        {"lower-case name is just a tag", Value{{"name", "web"}}, std::nullopt,
         {"name=web", "Name=nimbara-rt-a", "Org_RT=org_rt-a", "vnet=vnet-a"}},
        {"empty Name", Value{{"Name", ""}}, std::nullopt, {"Name=nimbara-", "Org_RT=org_rt-a", "vnet=vnet-a"}},
        {"existing Org_RT and vnet keep their places", Value{{"vnet", "old"}, {"Org_RT", "x"}, {"a", "b"}}, std::nullopt,
         {"vnet=vnet-a", "Org_RT=org_rt-a", "a=b", "Name=nimbara-rt-a"}},
        {"customised name replaces Name in place", Value{{"Name", "web"}, {"env", "prod"}}, "rt-custom",
         {"Name=rt-custom", "env=prod", "Org_RT=org_rt-a", "vnet=vnet-a"}},
        {"empty customised name", nullptr, "", {"Name=", "Org_RT=org_rt-a", "vnet=vnet-a"}},
        {"empty tag mapping", Value::object(), std::nullopt, {"Name=nimbara-rt-a", "Org_RT=org_rt-a", "vnet=vnet-a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The copy taken before construction lets the check on the next lines prove that building
        // the Pathbook leaves the caller's tag mapping as it was.
        Value before = c.azureTags;
        Pathbook pb("rt-a", c.azureTags, "vnet-a", "snet-1", c.custName);
        EXPECT_EQ(tagList(pb), c.expected);
        EXPECT_EQ(c.azureTags, before);
    }
}

// Only a mapping is accepted as tags; an array, though it is a container, is refused with
// TypeError.
TEST(PathbookModel, TagsThatAreNotAMappingAreRefused) {
    EXPECT_THROW(Pathbook("rt-a", Value::array({"x"}), "vnet-a", "s", std::nullopt), tq::TypeError);
}

// Besides the values passed in, a fresh model starts with no routes, counts as public, and has
// filtering and controller management on. getMain yields the text "False" rather than a bool, and
// the gateway-group list is a non-null pointer to an empty list.
TEST(PathbookModel, NewModelState) {
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    EXPECT_EQ(pb.getId(), "rt-a");
    EXPECT_EQ(pb.getName(), "nimbara-rt-a");
    EXPECT_EQ(pb.getVnet(), "vnet-a");
    EXPECT_EQ(pb.getSubnet(), "snet-1");
    EXPECT_EQ(pb.getCount(), 0);
    EXPECT_TRUE(pb.getRoutes().empty());
    EXPECT_TRUE(pb.isPublic());
    EXPECT_FALSE(pb.hasRfc1918Route());
    EXPECT_FALSE(pb.isAccessInternalNetwork());
    EXPECT_EQ(pb.getMain(), "False");
    EXPECT_TRUE(pb.getSubnetGwGroupInfos() && pb.getSubnetGwGroupInfos()->empty());
    EXPECT_EQ(pb.getKnownTgwId(), "");
    EXPECT_FALSE(pb.getRegion().has_value());
    EXPECT_TRUE(pb.isFilterOn());
    EXPECT_TRUE(pb.isCtrlManaged());
    EXPECT_TRUE(pb.getDisableBgpPropagation());
    EXPECT_FALSE(pb.getCopyQuadZeroRoute());
    EXPECT_FALSE(pb.isSubnetGroupUseOnly());
    EXPECT_EQ(pb.getRfcCidrs(), (std::vector<std::string>{"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"}));
    ASSERT_EQ(pb.getRfcCidrNetworks().size(), 3u);
    EXPECT_EQ(pb.getRfcCidrNetworks()[1].str(), "172.16.0.0/12");
    EXPECT_TRUE(pb.getFilterNetworks().empty());
    // The sixth constructor argument turns filtering off.
    EXPECT_FALSE(Pathbook("rt-b", nullptr, "v", "s", std::nullopt, false).isFilterOn());
}

TEST(PathbookModel, AddFilters) {
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    EXPECT_THROW(pb.addFilters(Value::array({"10.1.0.0/16", "10.2.0.1/16", "10.9.0.0/16"})), tq::ValueError);
    ASSERT_EQ(pb.getFilterNetworks().size(), 1u);
    EXPECT_EQ(pb.getFilterNetworks()[0].str(), "10.1.0.0/16");

    // A bare address is stored as a /32, IPv6 is accepted, and a repeated network is appended
    // again rather than merged. An empty array changes nothing.
    pb.addFilters(Value::array({"10.3.0.5", "2001:db8::/32", "10.1.0.0/16"}));
    pb.addFilters(Value::array());
    std::vector<std::string> texts;
    for (const auto& n : pb.getFilterNetworks()) texts.push_back(n.str());
    EXPECT_EQ(texts, (std::vector<std::string>{"10.1.0.0/16", "10.3.0.5/32", "2001:db8::/32", "10.1.0.0/16"}));

    // A leading space gives ValueError, while null or a non-text item gives TypeError. The size
    // staying at 4 shows that none of these failures added anything.
    EXPECT_THROW(pb.addFilters(Value::array({" 10.4.0.0/16"})), tq::ValueError);
    EXPECT_THROW(pb.addFilters(nullptr), tq::TypeError);
    EXPECT_THROW(pb.addFilters(Value::array({16})), tq::TypeError);
    EXPECT_EQ(pb.getFilterNetworks().size(), 4u);
}

// Items are {"Key", "Value"} objects. An existing key ("vnet") is overwritten in place, and a new
// key ("team") is appended after the keys the constructor wrote.
TEST(PathbookModel, AddAdditionalTags) {
    Pathbook pb("rt-a", Value{{"env", "prod"}}, "vnet-a", "snet-1", std::nullopt);
    pb.addAdditonalTags(Value::array({Value{{"Key", "team"}, {"Value", "net"}}, Value{{"Key", "vnet"}, {"Value", "other"}}}));
    EXPECT_EQ(tagList(pb), (std::vector<std::string>{"env=prod", "Name=nimbara-rt-a", "Org_RT=org_rt-a", "vnet=other", "team=net"}));

    // A Name set through an extra tag becomes the model's name exactly as given, with no
    // "nimbara-" prefix.
    pb.addAdditonalTags(Value::array({Value{{"Key", "Name"}, {"Value", "plain"}}}));
    EXPECT_EQ(pb.getName(), "plain");

    // An item without "Value" fails; the items before it stay applied.
    EXPECT_THROW(pb.addAdditonalTags(Value::array({Value{{"Key", "cost"}, {"Value", "7"}}, Value{{"Key", "bad"}}})),
                 tq::KeyError);
    // The item before the failing one ("cost") stays applied, and the failing one ("bad") is not
    // added.
    EXPECT_EQ(pb.getTags().at("cost"), "7");
    EXPECT_FALSE(pb.getTags().contains("bad"));
    EXPECT_THROW(pb.addAdditonalTags(nullptr), tq::TypeError);
}

TEST(PathbookModel, SettersAndSharedGatewayGroupList) {
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    // Only the latest known gateway id is kept; the second call replaces "tgw-1".
    pb.addKnownTgwId("tgw-1");
    pb.addKnownTgwId("tgw-2");
    EXPECT_EQ(pb.getKnownTgwId(), "tgw-2");

    pb.setName("renamed");
    EXPECT_EQ(pb.getName(), "renamed");
    // With no incoming tags Name was already first, and renaming keeps it first.
    EXPECT_EQ(pb.getTags().begin().key(), "Name");

    // The model holds the same shared list it was given, so an item pushed after the setter call
    // is seen through the model.
    auto infos = std::make_shared<tq::arm::SubnetGwInfoList>();
    pb.setSubnetGwGroupInfos(infos);
    infos->push_back(nullptr);
    EXPECT_EQ(pb.getSubnetGwGroupInfos().get(), infos.get());
    EXPECT_EQ(pb.getSubnetGwGroupInfos()->size(), 1u);

    pb.setRegion("uksouth");
    pb.setCopyQuadZeroRoute(true);
    pb.setDisableBgpPropagation(false);
    pb.setSubnetGroupUseOnly();
    EXPECT_EQ(pb.getRegion(), "uksouth");
    EXPECT_TRUE(pb.getCopyQuadZeroRoute());
    EXPECT_FALSE(pb.getDisableBgpPropagation());
    EXPECT_TRUE(pb.isSubnetGroupUseOnly());
}
