#include <gtest/gtest.h>

#include <cstdlib>

#include "tq/CrossCloudBasekit.h"
#include "tq/log/Capture.h"

using tq::Value;
using Base = tq::CrossCloudBasekit::Common;

namespace {

TEST(Base, ValidatorsReportAndNeverChangeTheValue) {
    struct Case {
        Value input;
        bool isBool, isText;
    };
    const std::vector<Case> cases = {
        {true, true, false}, {false, true, false}, {"yes", false, true}, {1, false, false}, {nullptr, false, false},
    };
    for (const auto& c : cases) {
        tq::log::LogCapture capture("tq");
        EXPECT_EQ(Base::validateBoolean("Global", "opt", c.input), c.isBool) << c.input.dump();
        EXPECT_EQ(Base::validateString("Global", "opt", c.input), c.isText) << c.input.dump();
        std::vector<std::string> expected;
        if (!c.isBool) expected.push_back("Invalid Global option opt. Valid input is True or False");
        if (!c.isText) expected.push_back("Invalid Global option opt. Valid input is a string");
        EXPECT_EQ(capture.messages(tq::log::Level::ERROR), expected) << c.input.dump();
    }
    tq::log::resetForTests();
}

TEST(Base, LabelAndDataPath) {
    EXPECT_EQ(Base::getLabel(Value{{"label", "AZURE"}}), "AZURE");
    unsetenv("TQ_DATA_PATH");
    EXPECT_TRUE(tq::endsWith(Base::get_data_path(), "/data")) << Base::get_data_path();
    setenv("TQ_DATA_PATH", "", 1);  // empty counts as unset
    EXPECT_TRUE(tq::endsWith(Base::get_data_path(), "/data"));
    unsetenv("TQ_DATA_PATH");
}

TEST(Base, GatewayTransitNameAndTags) {
    const Value vnets = {{"v1", {{"transit_gw_name", "t1"}, {"spoke_gw_tags", {{"k", "v"}}}}}, {"v2", {{"spoke_gw_tags", nullptr}}}};
    EXPECT_EQ(Base::getTransitGatewayName(vnets, "v1"), "t1");
    EXPECT_EQ(Base::getTransitGatewayName(vnets, "v2"), nullptr);
    EXPECT_EQ(Base::getTransitGatewayName(vnets, "missing"), nullptr);
    EXPECT_EQ(Base::getSpokeGatewayTags(vnets, "v1"), Value({{"k", "v"}}));
    EXPECT_EQ(Base::getSpokeGatewayTags(vnets, "v2"), Value::object());
    EXPECT_EQ(Base::getSpokeGatewayTags(Value(nullptr), "v"), Value::object());
}

}  // namespace
