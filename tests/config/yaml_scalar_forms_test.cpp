// The YAML 1.1 scalar forms read a character at a time: the same answer as the patterns that
// define them, on every short text over the characters that matter, and an answer (no crash)
// on very long values.
#include <gtest/gtest.h>

#include <regex>

#include "tq/arm/core/config.h"
#include "tq/arm/core/yaml_scalar_forms.h"

using namespace tq::arm::core;

namespace {

// The forms as YAML 1.1 writes them; fine on short text only (the engine recurses per character).
const std::regex kInt(
    "[-+]?0b[0-1_]+|[-+]?0[0-7_]+|[-+]?(?:0|[1-9][0-9_]*)|[-+]?0x[0-9a-fA-F_]+|[-+]?[1-9][0-9_]*(?::[0-5]?[0-9])+");
const std::regex kFloat(
    "[-+]?(?:[0-9][0-9_]*)\\.[0-9_]*(?:[eE][-+][0-9]+)?|\\.[0-9][0-9_]*(?:[eE][-+][0-9]+)?"
    "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+\\.[0-9_]*|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)");

}  // namespace

TEST(YamlScalarForms, EveryShortTextReadsAsThePatternsSay) {
    const std::string alphabet = "0169_:.-+eEbxF";
    std::vector<std::string> texts = {"", ".inf", "-.Inf", "+.INF", ".nan", ".NaN", "-.nan", ".NAN", "1:59", "1:60",
                                      "1:5:30.5", "0x", "0b", "0b_", "1.e+5", "1.5e5", "-0", "+0x_", "9:05:", "1e+5"};
    std::vector<std::string> level = {""};
    for (int length = 1; length <= 4; ++length) {
        std::vector<std::string> next;
        for (const auto& t : level)
            for (const char c : alphabet) next.push_back(t + c);
        texts.insert(texts.end(), next.begin(), next.end());
        level = std::move(next);
    }
    for (const auto& t : texts) {
        EXPECT_EQ(isYamlInt(t), std::regex_match(t, kInt)) << "int: " << t;
        EXPECT_EQ(isYamlFloat(t), std::regex_match(t, kFloat)) << "float: " << t;
    }
    for (const std::string t : {"~", "null", "Null", "NULL", ""}) EXPECT_TRUE(isYamlNull(t)) << t;
    for (const std::string t : {"nULL", "nil", " "}) EXPECT_FALSE(isYamlNull(t)) << t;
    for (const std::string t : {"yes", "Yes", "YES", "true", "True", "TRUE", "on", "On", "ON"}) EXPECT_TRUE(isYamlTrue(t)) << t;
    for (const std::string t : {"no", "No", "NO", "false", "False", "FALSE", "off", "Off", "OFF"}) EXPECT_TRUE(isYamlFalse(t)) << t;
    for (const std::string t : {"y", "oN", "tRUE", "yes "}) EXPECT_FALSE(isYamlTrue(t)) << t;
}

TEST(YamlScalarForms, VeryLongValuesAreReadWithoutACrash) {
    const size_t n = 200000;
    const std::string digits(n, '1'), zeros(n, '0');
    struct Case {
        std::string text;
        bool isInt, isFloat;
    };
    const std::vector<Case> cases = {
        {digits, true, false},
        {"0" + std::string(n, '7'), true, false},
        {"0b" + digits, true, false},
        {"0x" + std::string(n, 'f'), true, false},
        {"1." + zeros, false, true},
        {"." + digits + "e+" + digits, false, true},
        {[&] {
             std::string t = "1";
             for (size_t i = 0; i < n / 3; ++i) t += ":59";
             return t;
         }(),
         true, false},
        {digits + "x", false, false},
        {std::string(n, '_'), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isYamlInt(c.text), c.isInt) << c.text.substr(0, 20);
        EXPECT_EQ(isYamlFloat(c.text), c.isFloat) << c.text.substr(0, 20);
    }
    // Through the YAML reader: an integer past the range is refused, a long float read.
    EXPECT_THROW(load_from_yaml_text("v: " + digits + "\n"), tq::ValueError);
    EXPECT_EQ(dump_to_dict(load_from_yaml_text("v: 1." + zeros + "\n")).at("v"), tq::Value(1.0));
    EXPECT_EQ(dump_to_dict(load_from_yaml_text("v: " + digits + "x\n")).at("v"), tq::Value(digits + "x"));
}
