/*
 * Tests name templating. A config option in the global YamlContext holds a list of key/value
 * steps: "base" sets the text with placeholders substituted, and "replace" applies an old,new text
 * replacement to the current result. getMainTablePrefix and getCustomizedPathbookName look up
 * their option and apply the steps with the vnet, snet and rtb values. TearDown resets the global
 * context because each helper replaces it.
 */
#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/arm/res/YamlContext.h"

using tq::Value;
using tq::arm::Common;
using tq::arm::res::YamlContext;

namespace {

// Builds steps in the raw lowercase key/value form they take in configuration.
Value steps(std::initializer_list<std::pair<const char*, const char*>> items) {
    Value list = Value::array();
    for (const auto& [k, v] : items) list.push_back(Value{{"key", k}, {"value", v}});
    return list;
}

class Names : public ::testing::Test {
protected:
    void TearDown() override { YamlContext::resetForTests(); }
    static void configure(const std::string& option, const Value& list) {
        YamlContext::setGlobalContext(Value{{"config", {{option, list}}}});
    }
    static Value mainPrefix(const Value& list) {
        configure("configure_main_route_table_prefix", list);
        return Common::getMainTablePrefix("vnet1");
    }
    static Value copyName(const Value& list) {
        configure(Common::CONFIG_RTB_NAME, list);
        return Common::getCustomizedPathbookName(Common::CONFIG_RTB_NAME, "vnet1", "web", "rt1");
    }
};

// Traced rules: an empty list gives null and a list with no base gives "". Unknown placeholders
// stay, and the main prefix knows only {vnet}. The last base wins and replaces any earlier
// replace. Only the first two comma parts are used ("1,2,3" turns vnet1 into vnet2). Replacement
// text is not substituted. An empty old part inserts the new part around every character ("ab"
// gives "-a-b-"). Step keys are case-sensitive.
TEST_F(Names, WorkedExamples) {
    EXPECT_EQ(mainPrefix(steps({{"base", "{vnet}-core"}})), "vnet1-core");
    EXPECT_EQ(mainPrefix(Value::array()), nullptr);
    EXPECT_EQ(mainPrefix(steps({{"prefix", "x"}})), "");
    EXPECT_EQ(copyName(steps({{"base", "{vnet}-{snet}-{rtb}"}})), "vnet1-web-rt1");
    EXPECT_EQ(copyName(steps({{"base", "{vnet}-{snet}-{rtb}"}, {"replace", "-rt1,-copy"}})), "vnet1-web-copy");
    EXPECT_EQ(copyName(steps({{"base", "{rtb}-{region}"}})), "rt1-{region}");
    EXPECT_EQ(mainPrefix(steps({{"base", "{snet}-{vnet}"}})), "{snet}-vnet1");
    EXPECT_EQ(copyName(steps({{"base", "a-{vnet}"}, {"base", "b-{rtb}"}})), "b-rt1");
    EXPECT_EQ(mainPrefix(steps({{"replace", "x,y"}, {"base", "{vnet}"}})), "vnet1");
    EXPECT_EQ(mainPrefix(steps({{"base", "{vnet}"}, {"replace", "1,2,3"}})), "vnet2");
    EXPECT_EQ(copyName(steps({{"base", "x-{vnet}"}, {"replace", "x,{rtb}"}})), "{rtb}-vnet1");
    EXPECT_EQ(mainPrefix(steps({{"base", "ab"}, {"replace", ",-"}})), "-a-b-");
    EXPECT_EQ(mainPrefix(steps({{"base", "Vnet-{vnet}"}, {"Base", "x"}})), "Vnet-vnet1");
}

TEST_F(Names, PlaceholderTextsAreSubstitutedInTurn) {
    // Substitutions run in dictionary order (vnet, snet, rtb), each on the previous result: a
    // later placeholder inside an earlier text is substituted, an earlier one is not.
    Value list = steps({{"base", "{snet}/{rtb}"}});
    configure(Common::CONFIG_RTB_NAME, list);
    EXPECT_EQ(Common::getCustomizedPathbookName(Common::CONFIG_RTB_NAME, "v", "s-{rtb}", "r"), "s-r/r");
    EXPECT_EQ(Common::getCustomizedPathbookName(Common::CONFIG_RTB_NAME, "v", "s-{vnet}", "r"), "s-{vnet}/r");
}

TEST_F(Names, FailuresEndTheRun) {
    // A replace value with no comma raises IndexError.
    EXPECT_THROW(mainPrefix(steps({{"base", "{vnet}"}, {"replace", "v"}})), tq::IndexError);
    configure(Common::CONFIG_RTB_NAME, steps({{"base", "{vnet}-{rtb}"}}));
    EXPECT_THROW(Common::getCustomizedPathbookName(Common::CONFIG_RTB_NAME, "vnet1", nullptr, "rt1"), tq::TypeError);
    // Malformed steps raise instead of being skipped: a missing key, a non-object step, a missing
    // value, a non-text value, or a null list.
    EXPECT_THROW(mainPrefix(Value::array({{{"value", "x"}}})), tq::KeyError);
    EXPECT_THROW(mainPrefix(Value::array({"base"})), tq::TypeError);
    EXPECT_THROW(mainPrefix(Value::array({{{"key", "base"}}})), tq::KeyError);
    EXPECT_THROW(mainPrefix(Value::array({{{"key", "base"}, {"value", 5}}})), tq::TypeError);
    EXPECT_THROW(mainPrefix(nullptr), tq::TypeError);
}

TEST_F(Names, OptionAbsentFromConfigurationMeansNoTemplate) {
    YamlContext::setGlobalContext(Value{{"config", Value::object()}});
    // An option absent from config gives null. transformName with no values leaves every
    // placeholder as written.
    EXPECT_EQ(Common::getCustomizedPathbookName(Common::CONFIG_SHARED_RTB_NAME, "v", "s", "r"), nullptr);
    EXPECT_EQ(Common::transformName(steps({{"base", "{x}"}}), Value::object()), "{x}");
}

}  // namespace
