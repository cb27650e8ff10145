/*
 * Tests readGlobalConfigOption, which copies config switches and four other sections' values into
 * a context object with defaults and checks, and readAccountOption, which copies one account's
 * fields into the context. It also covers getPathbookNameConfig, which converts name step lists.
 * kSections supplies the nimbara, terraform, alert and switch_traffic sections that the global
 * reader needs besides config. TearDown resets logging after tests that capture it.
 */
#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/arm/core/config.h"
#include "tq/log/Capture.h"

#include "Yaml.h"

using tq::Value;
using tq::arm::Common;
using tq::log::Level;

namespace {

// Each leaf under these sections lands in the context under its own name, as the expected context
// below shows.
const char* kSections = R"(
nimbara: {tf_controller_access: {mode: ENV}}
terraform: {tf_cloud: null, module_name: spoke}
alert: {check_gateway_existence: true}
switch_traffic: {manage_propagate_gateway_routes: false}
)";

class Options : public ::testing::Test {
protected:
    void TearDown() override { tq::log::resetForTests(); }
};

TEST_F(Options, GlobalOptionsWithDefaultsAndConvertedTransforms) {
    Value data = yaml(std::string(kSections) + R"(
config:
  configure_staging_attachment: true
  configure_gw_name: "yes"
  configure_shared_route_table_replication: 2
  configure_route_table_name:
    - {key: base, value: "{vnet}-rt", extra: 1}
  configure_main_route_table_prefix: []
)");
    Value ctx = {{"subscriptionMap", Value::object()}, {"configure_subnet_groups", "old"}};
    tq::log::LogCapture capture("tq");
    Common::readGlobalConfigOption(data, ctx);

    // An existing key keeps its slot but gets the new value: configure_subnet_groups goes from
    // "old" to its false default. Absent boolean switches default to false. Name step lists become
    // Key/Value pairs, dropping extra fields such as extra.
    EXPECT_EQ(ctx, Value({{"subscriptionMap", Value::object()},
                          {"configure_subnet_groups", false},
                          {"configure_gw_name", "yes"},
                          {"configure_staging_attachment", true},
                          {"configure_spoke_advertisement", false},
                          {"enable_spoke_split_cidr", false},
                          {"configure_private_subnet", false},
                          {"configure_shared_route_table_replication", 2},
                          {"configure_route_table_name", Value::array({{{"Key", "base"}, {"Value", "{vnet}-rt"}}})},
                          {"configure_main_route_table_prefix", Value::array()},
                          {"tf_controller_access", {{"mode", "ENV"}}},
                          {"tf_cloud", nullptr},
                          {"module_name", "spoke"},
                          {"check_gateway_existence", true},
                          {"manage_propagate_gateway_routes", false}}));
    // The quoted "yes" is a text: reported, kept.
    EXPECT_EQ(capture.messages(), std::vector<std::string>{"Invalid Global option configure_gw_name. Valid input is True or False"});
}

TEST_F(Options, ReplicationOptionIsCheckedAsIntegerAndHasNoDefault) {
    struct Case {
        const char* value;  // nullptr: option absent
        bool logged;
    };
    const std::string line = "Invalid Global option configure_shared_route_table_replication. Valid input is an integer";
    // 2 and the boolean true pass the integer check. Quoted "2" and 2.5 are logged but still
    // copied unchanged. An absent option adds no key at all.
    for (const Case& c : std::vector<Case>{{"2", false}, {"true", false}, {"\"2\"", true}, {"2.5", true}, {nullptr, false}}) {
        std::string cfg = "config:\n  configure_route_table_name: []\n  configure_main_route_table_prefix: []\n";
        if (c.value) cfg += std::string("  configure_shared_route_table_replication: ") + c.value + "\n";
        Value data = yaml(kSections + cfg);
        Value ctx = Value::object();
        tq::log::LogCapture capture("tq");
        Common::readGlobalConfigOption(data, ctx);
        EXPECT_EQ(ctx.contains("configure_shared_route_table_replication"), c.value != nullptr);
        if (c.value) {
            EXPECT_EQ(ctx.at("configure_shared_route_table_replication"), data.at("config").at("configure_shared_route_table_replication"));
        }
        EXPECT_EQ(capture.messages(Level::ERROR), c.logged ? std::vector<std::string>{line} : std::vector<std::string>{}) << (c.value ? c.value : "absent");
    }
}

TEST_F(Options, MissingRequiredSourcesEndTheRunNamingTheKey) {
    const std::string config = "config:\n  configure_route_table_name: []\n  configure_main_route_table_prefix: []\n";
    struct Case {
        std::string yaml;
        const char* key;
    };
    // Each case removes one required source: config itself, the main prefix list, or the alert
    // section. Values of any type in the other sections raise nothing.
    const std::vector<Case> cases = {
        {std::string(kSections), "config"},
        {std::string(kSections) + "config:\n  configure_route_table_name: []\n", "configure_main_route_table_prefix"},
        {config + "nimbara: {tf_controller_access: 1}\nterraform: {tf_cloud: 1, module_name: m}\nswitch_traffic: {manage_propagate_gateway_routes: 1}\n", "alert"},
    };
    for (const auto& c : cases) {
        Value ctx = Value::object();
        try {
            Common::readGlobalConfigOption(yaml(c.yaml), ctx);
            ADD_FAILURE() << "accepted, missing " << c.key;
        } catch (const tq::KeyError& e) {
            // The KeyError text must name the missing key in single quotes.
            EXPECT_NE(std::string(e.what()).find(std::string("'") + c.key + "'"), std::string::npos) << e.what();
        }
    }
}

TEST_F(Options, PathbookNameConfigConvertsOrGivesEmpty) {
    struct Case {
        Value in;
        Value out;
    };
    // Any malformed input gives an empty list, including one bad step among good ones. A valid
    // step is renamed to Key/Value whatever order its fields come in.
    const std::vector<Case> cases = {
        {nullptr, Value::array()},
        {"text", Value::array()},
        {Value::array({{{"key", "base"}, {"value", "a"}}, {{"key", "replace"}}}), Value::array()},
        {Value::array({{{"key", "base"}, {"value", "a"}}, "x"}), Value::array()},
        {Value::array({{{"value", "v"}, {"key", "replace"}}}), Value::array({{{"Key", "replace"}, {"Value", "v"}}})},
    };
    for (const auto& c : cases) EXPECT_EQ(Common::getPathbookNameConfig(c.in), c.out) << c.in.dump();
}

TEST_F(Options, AccountOptions) {
    const Value map = {{"s1", {{"sub_id", "s1"}, {"apps", "t"}}}};
    struct Case {
        Value hpe, maxHpe;
        Value hpeText, maxText;
    };
    // hpe always becomes lowercase text (null gives "none", "False" gives "false").
    // max_hpe_performance stays null when null and otherwise becomes lowercase text.
    const std::vector<Case> cases = {
        {true, nullptr, "true", nullptr},
        {nullptr, false, "none", "false"},
        {"False", 5, "false", "5"},
    };
    for (const auto& c : cases) {
        Value account = {{"subscription_id", "s1"}, {"account_name", "acct"}, {"vwan", false}, {"hpe", c.hpe}, {"max_hpe_performance", c.maxHpe}};
        Value ctx = {{"subscriptionMap", map}, {"hpe", "old"}};
        Common::readAccountOption(account, ctx);
        // The account fields are copied as subscriptionId, provider (from account_name) and vwan,
        // and the existing hpe is overwritten in place.
        EXPECT_EQ(ctx, Value({{"subscriptionMap", map}, {"hpe", c.hpeText}, {"subscriptionId", "s1"}, {"provider", "acct"},
                              {"vwan", false}, {"max_hpe_performance", c.maxText}}));
    }
    Value ctx = {{"subscriptionMap", map}};
    EXPECT_THROW(Common::readAccountOption(Value{{"subscription_id", "s1"}, {"vwan", false}}, ctx), tq::KeyError);  // no alias
    EXPECT_THROW(Common::readAccountOption(Value{{"subscription_id", "s2"}}, ctx), tq::KeyError);  // no record
}

}  // namespace
