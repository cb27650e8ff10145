/*
 * Tests how Common::readVnetOption copies one VNet's entry from a vnets mapping into a context
 * Value, along with the helpers behind it: joining spoke advertisements and routes, naming the
 * spoke gateway, and checking nbra_cidr. Entries start from a full default entry with per-test
 * overrides, and each context starts from an account mapping that already holds hpe,
 * max_hpe_performance and spoke_ha. This lets the tests see which account values an entry replaces
 * and where new keys land. Failures are checked both by exception type and by which rows had
 * already been written when the run stopped.
 */
#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::Common;
using tq::log::Level;

namespace {

// The exact error line, including its two leading spaces, logged when max_hpe_performance is set
// while hpe is not true.
const std::string kHpeLine = "  **Error** max_hpe_performance can only be set when hpe is set to True";

// Holds every key readVnetOption requires, with hpe and max_hpe_performance null. Overrides are
// applied key by key and may add keys the defaults lack, such as spoke_advertisement or
// spoke_gw_tags.
Value entry(Value overrides = Value::object()) {
    Value e = {{"vnet_name", "vnet1"},
               {"spoke_gw_name", "gw-1"},
               {"transit_gw_name", "transit-1"},
               {"spoke_gw_size", "Standard_D3_v2"},
               {"hpe", nullptr},
               {"inspection", nullptr},
               {"domain", nullptr},
               {"max_hpe_performance", nullptr},
               {"spoke_ha", nullptr},
               {"copy_quad_zero_route", false},
               {"subnet_groups_inspected", nullptr},
               {"subnet_groups", nullptr},
               {"migrate_non_associated_subnet", true}};
    for (auto it = overrides.begin(); it != overrides.end(); ++it) e[it.key()] = it.value();
    return e;
}

// The name selects the entry in vnets and the derived gateway name; the location is not checked in
// these tests.
const Value kVnet = {{"name", "vnet1"}, {"location", "eastus"}};

class VnetOptions : public ::testing::Test {
protected:
    void TearDown() override { tq::log::resetForTests(); }
    // The account holds text, not booleans; an entry's boolean arrives in the context as text, so
    // hpe true becomes "true".
    Value account = {{"hpe", "false"}, {"max_hpe_performance", nullptr}, {"spoke_ha", "false"}};
};

// The expected result shows that spoke_gw_size is written as nbra_gw_size, subnet names are
// gathered from subnet_groups into subnet_in_subnet_groups, list values are joined with commas,
// and an empty route list becomes empty text. Nothing is logged.
TEST_F(VnetOptions, WritesEveryKeyInOrder) {
    Value vnets = {{"vnet1", entry({{"hpe", true}, {"spoke_ha", false}, {"inspection", true}, {"domain", "Prod-Domain"},
                                    {"subnet_groups", Value::array({{{"subnet_name", "sn-a"}}, {{"subnet_name", "sn-b"}}})},
                                    {"spoke_advertisement", Value::array({"10.0.0.0/16", "10.1.0.0/16"})},
                                    {"spoke_routes", Value::array()},
                                    {"spoke_gw_tags", {{"team", "net"}}}})}};
    Value ctx = account;
    tq::log::LogCapture capture("tq");
    Common::readVnetOption(vnets, kVnet, ctx);
    EXPECT_EQ(ctx, Value({{"hpe", "true"},  // an account key keeps its place
                          {"max_hpe_performance", nullptr},
                          {"spoke_ha", "false"},
                          {"spoke_gw_name", "gw-1"},
                          {"transit_gw_name", "transit-1"},
                          {"spoke_gw_tags", {{"team", "net"}}},
                          {"nbra_gw_size", "Standard_D3_v2"},
                          {"inspection", "true"},
                          {"vnet_name", "vnet1"},
                          {"domain", "Prod-Domain"},
                          {"copy_quad_zero_route", false},
                          {"subnet_groups_inspected", nullptr},
                          {"subnet_groups", vnets.at("vnet1").at("subnet_groups")},
                          {"subnet_in_subnet_groups", Value::array({"sn-a", "sn-b"})},
                          {"spoke_advertisement", "10.0.0.0/16,10.1.0.0/16"},
                          {"spoke_routes", ""},
                          {"migrate_non_associated_subnet", true}}));
    EXPECT_TRUE(capture.records().empty());
}

// Row one: the entry's hpe is null, so the account's "false" stays, the entry's max true is
// written, and the error is logged. Row three shows that any non-null max, even false, logs the
// error when hpe is false. Row four leaves max null and logs nothing.
TEST_F(VnetOptions, HpeAndMaxHpeCombinations) {
    struct Case {
        Value hpe, maxHpe;  // the entry's
        bool logged;
        Value ctxHpe, ctxMax;
    };
    const std::vector<Case> cases = {
        {nullptr, true, true, "false", "true"},  // account hpe "false" stays, entry sets max
        {true, false, false, "true", "false"},
        {false, false, true, "false", "false"},
        {nullptr, nullptr, false, "false", nullptr},
    };
    for (const auto& c : cases) {
        // The entry overrides only the two keys, so every other row keeps the defaults from
        // entry().
        Value vnets = {{"vnet1", entry({{"hpe", c.hpe}, {"max_hpe_performance", c.maxHpe}})}};
        Value ctx = account;
        tq::log::LogCapture capture("tq");
        Common::readVnetOption(vnets, kVnet, ctx);
        EXPECT_EQ(capture.messages(Level::ERROR), c.logged ? std::vector<std::string>{kHpeLine} : std::vector<std::string>{});
        EXPECT_EQ(ctx.at("hpe"), c.ctxHpe);
        EXPECT_EQ(ctx.at("max_hpe_performance"), c.ctxMax);
        EXPECT_EQ(ctx.at("migrate_non_associated_subnet"), true);  // later rows still written
    }
}

// An empty spoke_gw_size leaves nbra_gw_size unwritten. A missing spoke_gw_name is derived as
// "vnet1-gw", a missing transit name becomes null, missing tags become an empty object, null
// subnet_groups give an empty list, and absent advertisement or routes give null.
TEST_F(VnetOptions, OptionalAndEmptyValues) {
    Value vnets = {{"vnet1", entry({{"spoke_gw_size", ""}})}};
    vnets["vnet1"].erase("spoke_gw_name");
    vnets["vnet1"].erase("transit_gw_name");
    Value ctx = account;
    Common::readVnetOption(vnets, kVnet, ctx);
    EXPECT_FALSE(ctx.contains("nbra_gw_size"));
    EXPECT_EQ(ctx.at("inspection"), nullptr);
    EXPECT_EQ(ctx.at("domain"), nullptr);
    EXPECT_EQ(ctx.at("subnet_in_subnet_groups"), Value::array());
    EXPECT_EQ(ctx.at("spoke_advertisement"), nullptr);
    EXPECT_EQ(ctx.at("spoke_routes"), nullptr);
    EXPECT_EQ(ctx.at("spoke_gw_name"), "vnet1-gw");
    EXPECT_EQ(ctx.at("transit_gw_name"), nullptr);
    EXPECT_EQ(ctx.at("spoke_gw_tags"), Value::object());
}

// Both getters follow one rule: a list of texts is joined with commas, a single text is used as it
// is, and null, a mapping, or a list holding a non-text element gives null. Each getter reads only
// its own key, and a vnets mapping without the VNet throws KeyError.
TEST_F(VnetOptions, AdvertisementAndRoutesJoin) {
    struct Case {
        Value value;
        Value joined;
    };
    const std::vector<Case> cases = {
        {Value::array({"10.0.0.0/16", "10.1.0.0/16"}), "10.0.0.0/16,10.1.0.0/16"},
        {Value::array({"10.0.0.0/16"}), "10.0.0.0/16"},
        {Value::array(), ""},
        {Value::array({"10.0.0.0/16", 5}), nullptr},
        {nullptr, nullptr},
        {"10.0.0.0/16", "10.0.0.0/16"},  // one text is one CIDR, not a list of characters
        {Value{{"a", 1}}, nullptr},
    };
    for (const auto& c : cases) {
        Value vnets = {{"vnet1", {{"spoke_advertisement", c.value}, {"spoke_routes", c.value}}}};
        EXPECT_EQ(Common::getSpokeAdvertisement(vnets, kVnet), c.joined) << c.value.dump();
        EXPECT_EQ(Common::getSpokeRoutes(vnets, kVnet), c.joined) << c.value.dump();
    }
    Value independent = {{"vnet1", {{"spoke_routes", Value::array({"1.1.1.0/24"})}}}};
    EXPECT_EQ(Common::getSpokeAdvertisement(independent, kVnet), nullptr);
    EXPECT_EQ(Common::getSpokeRoutes(independent, kVnet), "1.1.1.0/24");
    EXPECT_THROW(Common::getSpokeRoutes(Value::object(), kVnet), tq::KeyError);
}

// The second example below: with an empty vnets mapping, spoke_gw_name is derived, transit_gw_name
// and spoke_gw_tags are written, and the lookup fails before vnet_name is reached.
TEST_F(VnetOptions, MissingKeysEndTheRunAfterEarlierRows) {
    // A VNet missing from the mapping: the gateway rows are written, then the entry lookup fails.
    Value ctx = account;
    EXPECT_THROW(Common::readVnetOption(Value::object(), kVnet, ctx), tq::KeyError);
    EXPECT_EQ(ctx.at("spoke_gw_name"), "vnet1-gw");
    EXPECT_TRUE(ctx.contains("transit_gw_name"));
    EXPECT_TRUE(ctx.contains("spoke_gw_tags"));
    EXPECT_FALSE(ctx.contains("vnet_name"));

    // Each of these keys is required; removing any one throws a KeyError whose text names that
    // key.
    for (const char* key : {"spoke_gw_size", "domain", "copy_quad_zero_route", "subnet_groups", "migrate_non_associated_subnet"}) {
        Value vnets = {{"vnet1", entry()}};
        vnets["vnet1"].erase(key);
        Value c2 = account;
        try {
            Common::readVnetOption(vnets, kVnet, c2);
            ADD_FAILURE() << key;
        } catch (const tq::KeyError& e) {
            EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
        }
    }
    // A subnet group without subnet_name cannot supply a name to subnet_in_subnet_groups, so the
    // run throws KeyError.
    Value groups = {{"vnet1", entry({{"subnet_groups", Value::array({{{"name", "x"}}})}})}};
    Value c3 = account;
    EXPECT_THROW(Common::readVnetOption(groups, kVnet, c3), tq::KeyError);
    // No hpe anywhere: the check cannot be made.
    Value c4 = Value::object();
    EXPECT_THROW(Common::readVnetOption(Value{{"vnet1", entry()}}, kVnet, c4), tq::KeyError);
}

// With limit L, the VNet name is cut to L - 3 characters so that adding "-gw" gives exactly L.
TEST(GatewayNames, DerivedNameRespectsTheLengthLimit) {
    const std::string longName(60, 'v');
    Value name = Common::getSpokeGatewayName(Value::object(), longName, Common::VPC_NAME_MAX_LENGTH);
    EXPECT_EQ(name, std::string(Common::VPC_NAME_MAX_LENGTH - 3, 'v') + "-gw");
    // A configured name is used as written.
    EXPECT_EQ(Common::getSpokeGatewayName(Value{{longName, {{"spoke_gw_name", "mine"}}}}, longName, 10), "mine");
    // An entry that is not a mapping is ignored, and the name is derived from the VNet name.
    EXPECT_EQ(Common::getSpokeGatewayName(Value{{"v", "not a mapping"}}, "v", 10), "v-gw");
}

// nbraCidrProblem returns nothing for a usable range and a message otherwise. A netmask written in
// dotted form is accepted, an IPv4-mapped IPv6 range is still IPv6, set host bits or a bare
// address are refused, empty text and null both count as not set, and the number 24 is quoted as
// '24'.
TEST(NbraCidr, OnlyAnIpv4NetworkGivesGatewaySubnets) {
    struct Case {
        Value cidr;
        std::string problem;  // empty: usable
    };
    const std::vector<Case> cases = {
        {"10.1.255.0/24", ""},
        {"10.1.255.0/255.255.255.0", ""},
        {"fd00:db8:6:ff::/64", "nbra_cidr 'fd00:db8:6:ff::/64' is an IPv6 range; Azure gateway subnets need an IPv4 range"},
        {"::ffff:10.1.255.0/120", "nbra_cidr '::ffff:10.1.255.0/120' is an IPv6 range; Azure gateway subnets need an IPv4 range"},
        {"10.1.255.1/24", "nbra_cidr '10.1.255.1/24' is not a network (address/length with no host bits set)"},
        {"10.1.255.4", "nbra_cidr '10.1.255.4' is not a network (address/length with no host bits set)"},
        {"", "nbra_cidr is not set"},
        {nullptr, "nbra_cidr is not set"},
        {24, "nbra_cidr '24' is not a network (address/length with no host bits set)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Common::nbraCidrProblem(c.cidr).value_or(""), c.problem) << c.cidr.dump();
}

}  // namespace
