/*
 * Tests the YAML reader in core config: load_from_yaml_text and load_from_yaml parse a document,
 * and dump_to_dict turns the result into a Value. The tests cover YAML 1.1 scalar typing, tags,
 * key order, anchors and merge keys, and the ValueError raised for malformed input, repeated keys,
 * bad UTF-8, options of the wrong kind, and alias expansion past a count or byte bound. Error
 * checks search the message for fragments, so the rest of a message's wording can change without
 * breaking them.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "tq/arm/core/config.h"

using tq::Value;
using tq::arm::core::dump_to_dict;
using tq::arm::core::load_from_yaml;
using tq::arm::core::load_from_yaml_text;

namespace {

// Wraps a one-document text as a plain Value so cases can compare it directly.
Value load(const std::string& text) { return dump_to_dict(load_from_yaml_text(text)); }

TEST(YamlTyping, PlainScalarsFollowYaml11) {
    struct Case {
        const char* yaml;
        Value expected;
    };
    // "1:30" is base 60, 1*60+30 = 90; "010" is octal 8; "09" stays text because 9 is not an octal
    // digit. "1e5" stays text because a YAML 1.1 float needs a dot and a signed exponent, and
    // "-.5" stays text while ".5" reads as 0.5. Underscores are dropped, so "6.5_0" is 6.5.
    const std::vector<Case> cases = {
        {"~", nullptr},        {"null", nullptr},     {"Null", nullptr},    {"NULL", nullptr},  {"", nullptr},
        {"true", true},        {"True", true},        {"TRUE", true},       {"yes", true},      {"Yes", true},
        {"YES", true},         {"on", true},          {"ON", true},         {"false", false},   {"no", false},
        {"No", false},         {"off", false},        {"OFF", false},       {"y", "y"},         {"n", "n"},
        {"N", "N"},            {"tRUE", "tRUE"},      {"42", 42},           {"-7", -7},         {"+3", 3},
        {"0", 0},              {"1_000", 1000},       {"0x1F", 31},         {"010", 8},         {"0b101", 5},
        {"1:30", 90},          {"1.5", 1.5},          {"3.0", 3.0},         {"-.5", "-.5"},      {".5", 0.5},      {"1.0e+3", 1000.0},
        {"6.5_0", 6.5},        {"1e5", "1e5"},        {"10.0.0.0/16", "10.0.0.0/16"},           {"10.1.2.3", "10.1.2.3"},
        {"09", "09"},          {"eastus", "eastus"},  {"12abc", "12abc"},   {"a-b", "a-b"},
    };
    for (const auto& c : cases) EXPECT_EQ(load("v: " + std::string(c.yaml)).at("v"), c.expected) << "v: " << c.yaml;

    // Checked with isinf and isnan, since NaN never compares equal to itself.
    Value inf = load("a: .inf\nb: -.Inf\nc: .NaN");
    EXPECT_TRUE(std::isinf(inf.at("a").get<double>()) && inf.at("a").get<double>() > 0);
    EXPECT_TRUE(std::isinf(inf.at("b").get<double>()) && inf.at("b").get<double>() < 0);
    EXPECT_TRUE(std::isnan(inf.at("c").get<double>()));
}

// Quoting or !!str keeps text, other tags convert quoted text, an empty !!str gives "", and a
// literal block keeps its trailing newline.
TEST(YamlTyping, QuotedAndTaggedScalars) {
    Value v = load(R"(
q1: "yes"
q2: 'null'
q3: "42"
s1: !!str 42
s2: !!str
s3: !!str no
i1: !!int "12"
f1: !!float "2"
b1: !!bool "off"
n1: !!null ""
block: |
  true
)");
    EXPECT_EQ(v, Value({{"q1", "yes"}, {"q2", "null"}, {"q3", "42"}, {"s1", "42"}, {"s2", ""}, {"s3", "no"}, {"i1", 12},
                        {"f1", 2.0}, {"b1", false}, {"n1", nullptr}, {"block", "true\n"}}));
    // !!float "2" must stay a float even though its value is whole.
    EXPECT_TRUE(v.at("f1").is_number_float());
}

// Keys keep document order, and typed keys become text: the integer 3 becomes "3" and the boolean
// yes becomes "True". A nested flow mapping keeps b before a.
TEST(YamlStructure, KeysKeepDocumentOrderAndTypedKeysBecomeText) {
    Value v = load("zeta: 1\nalpha: {b: 2, a: 1}\n3: three\nyes: y\nlist: [b, a]\n");
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"zeta", "alpha", "3", "True", "list"}));
    EXPECT_EQ(v.at("alpha").begin().key(), "b");
    EXPECT_EQ(v.at("list"), Value::array({"b", "a"}));
}

TEST(YamlStructure, AnchorsAndMergeKeys) {
    Value v = load(R"(
base: &base {size: small, ha: false, zone: 1}
more: &more {zone: 2, tier: gold}
one:
  <<: *base
  ha: true
two:
  name: t
  <<: [*more, *base]
)");
    // Own keys win over merged ones; of several merged mappings the first listed wins.
    EXPECT_EQ(v.at("one"), Value({{"size", "small"}, {"ha", true}, {"zone", 1}}));
    // zone is 2 because more is listed before base, and tier and size come from the two merged
    // mappings.
    EXPECT_EQ(v.at("two").at("zone"), 2);
    EXPECT_EQ(v.at("two").at("tier"), "gold");
    EXPECT_EQ(v.at("two").at("size"), "small");
    EXPECT_EQ(v.at("two").at("name"), "t");
    // The merge key itself never appears in the result.
    EXPECT_FALSE(v.at("two").contains("<<"));
}

TEST(YamlErrors, RefusedClearly) {
    struct Case {
        const char* yaml;
        const char* mentions;
    };
    // Each case must raise ValueError with the given fragment; a too-large integer is refused
    // rather than wrapped.
    const std::vector<Case> cases = {
        {"a: [1, 2", "invalid YAML"},
        {"a: !custom x", "!custom"},
        {"a: !!int abc", "does not fit"},
        {"a:\n  <<: 5", "merge key"},
        {"a: 99999999999999999999", "out of range"},
        {"a: 1\n---\nb: 2", "more than one document"},
        {"? [a, b]\n: 1", "complex mapping key"},
    };
    for (const auto& c : cases) {
        try {
            load(c.yaml);
            ADD_FAILURE() << c.yaml << ": accepted";
        } catch (const tq::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.yaml << " -> " << e.what();
        }
    }
}

TEST(YamlFile, LoadsFromDiskAndNamesAMissingFile) {
    // The process id in the folder name keeps concurrent test runs from sharing files.
    auto dir = std::filesystem::temp_directory_path() / ("tq-yaml-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.yaml") << "label: AZURE\nempty:\n";
    EXPECT_EQ(dump_to_dict(load_from_yaml(dir / "a.yaml")), Value({{"label", "AZURE"}, {"empty", nullptr}}));
    std::ofstream(dir / "blank.yaml") << "";
    // An empty file loads as null, and a key with no value loads as null.
    EXPECT_EQ(dump_to_dict(load_from_yaml(dir / "blank.yaml")), Value(nullptr));
    try {
        load_from_yaml(dir / "nope.yaml");
        ADD_FAILURE();
    } catch (const tq::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("nope.yaml"), std::string::npos);
    }
    std::filesystem::remove_all(dir);
}

}  // namespace

// Repeated keys report both lines, and bad UTF-8 names the key or marks the key itself. Options
// with a fixed form are refused at their line: a null terraform_output, or log_output given as a
// list.
TEST(YamlErrors, RepeatedKeysBadUtf8AndFolderOptionsNameKeyAndLine) {
    struct Case {
        std::string yaml;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {"a: 1\nb: 2\na: 3\n", {"key 'a' appears twice", "line 3", "first at line 1"}},
        {"top:\n  x: 1\n  x: 1\n", {"key 'x' appears twice", "line 3"}},
        {"name: \"caf\xc3\"\n", {"value of key 'name'", "not valid UTF-8", "line 1"}},
        {"ok: 1\ntags:\n  - \"a\xff\"\n", {"value of key 'tags'", "not valid UTF-8", "line 3"}},
        {"\xe9t\xe9: 1\n", {"key is not valid UTF-8", "line 1"}},
        {"terraform:\n  module_name: m\n  terraform_output: null\n",
         {"option terraform_output in section terraform", "not None", "line 3"}},
        {"terraform:\n  terraform_output:\n", {"option terraform_output in section terraform", "line 2"}},
        {"log_output: [a]\n", {"option log_output", "line 1"}},
    };
    for (const auto& c : cases) {
        try {
            load(c.yaml);
            ADD_FAILURE() << c.yaml << ": accepted";
        } catch (const tq::ValueError& e) {
            for (const auto& m : c.mentions)
                EXPECT_NE(std::string(e.what()).find(m), std::string::npos) << c.yaml << " -> " << e.what();
        }
    }
    // What stays accepted: merged keys overridden by the mapping's own, UTF-8 text, a folder
    // named by digits.
    Value ok = load("base: &b {x: 1}\nm:\n  <<: *b\n  x: 2\nname: café\nterraform: {terraform_output: 2024}\n");
    EXPECT_EQ(ok.at("m").at("x"), 2);
    EXPECT_EQ(ok.at("name"), "café");
}

// l6 alone holds 9^7 = 4,782,969 values, so the 1,000,000 bound is passed well before l9, while
// the source stays a few lines long.
TEST(YamlErrors, AliasExpansionIsBounded) {
    // Each level holds nine of the one before it: 9^9 values once expanded.
    std::string yaml = "l0: &l0 [x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        const std::string prev = "*l" + std::to_string(i - 1);
        yaml += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [" + prev;
        for (int k = 1; k < 9; ++k) yaml += ", " + prev;
        yaml += "]\n";
    }
    try {
        load(yaml);
        ADD_FAILURE() << "expanded";
    } catch (const tq::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("expands to more than 1000000 values"), std::string::npos) << e.what();
    }
    // Ordinary reuse of an anchor stays well inside the bound.
    EXPECT_EQ(load("a: &a [1, 2]\nb: [*a, *a]\n").at("b").size(), 2u);
}

TEST(YamlErrors, ValuesOfTheWrongKindNameKeyAndLine) {
    struct Case {
        std::string yaml;
        std::vector<std::string> mentions;
    };
    const std::string vnetsOf = "account_info:\n  - subscription_id: s\n    vnets:\n      - vnet_name: a\n";
    const std::vector<Case> cases = {
        {"nimbara:\n  controller_ip: \"{'a': 1}\"\n", {"key 'controller_ip'", "host or host:port", "{'a': 1}", "line 2"}},
        {"nimbara:\n  controller_ip: {a: 1}\n", {"key 'controller_ip'", "a mapping", "line 2"}},
        {"nimbara:\n  controller_ip: 10.0.0.1/v2/x\n", {"key 'controller_ip'", "line 2"}},
        {"terraform:\n  module_name: m\n  nimbara_provider: [3.1.0]\n", {"key 'nimbara_provider'", "a list", "line 3"}},
        {"config:\n  route_table_tags:\n    team: net\n    owner: {a: b}\n",
         {"tag 'owner' of key 'route_table_tags'", "a mapping", "line 4"}},
        {"config:\n  subnet_tags: [a, b]\n", {"key 'subnet_tags'", "a list", "line 2"}},
        {"account_info:\n  - subscription_id: s\n    vnets:\n      vnet_name: a\n", {"key 'vnets'", "a mapping", "line 3"}},
        {vnetsOf + "      - vnet_name: b\n      - vnet_name: a\n",
         {"VNet 'a' is listed twice in account_info entry 1", "line 6", "first in <text>, line 4"}},
        {vnetsOf + "        spoke_gw_tags:\n          env: {prod: true}\n", {"tag 'env' of key 'spoke_gw_tags'", "line 6"}},
        {vnetsOf + "        nbra_cidr: '10.0.0.0/24\"'\n", {"address prefix '10.0.0.0/24\"'", "key 'nbra_cidr'", "line 5"}},
        {vnetsOf + "        spoke_advertisement: [10.1.0.0/16, '10.2.0.0/16\\']\n",
         {"address prefix '10.2.0.0/16\\'", "key 'spoke_advertisement'", "line 5"}},
        {"switch_traffic:\n  allow_vnet_cidrs:\n    - 10.0.0.0/8\n    - \"10.1.0.0/16\\n10.2.0.0/16\"\n",
         {"address prefix '10.1.0.0/16\\n10.2.0.0/16'", "key 'allow_vnet_cidrs'", "line 4"}},
    };
    // Each refusal names the key, what was found, and the line. Repeated VNet names are refused
    // within one account_info entry, but the accepted sample below reuses a in different
    // subscriptions.
    for (const auto& c : cases) {
        try {
            load(c.yaml);
            ADD_FAILURE() << c.yaml << ": accepted";
        } catch (const tq::ValueError& e) {
            const std::string what = e.what();
            // The message must be a single line whatever text the refused value holds.
            EXPECT_EQ(what.find('\n'), std::string::npos) << what;  // one line
            for (const auto& m : c.mentions) EXPECT_NE(what.find(m), std::string::npos) << c.yaml << " -> " << what;
        }
    }
    // A line break in a refused value is shown escaped, never as a second line.
    try {
        // The value holds a quoted line break; the message must show it as the two characters
        // backslash and n.
        load("nimbara:\n  controller_ip: \"10.0.0.1\\n2024-01-01 ERROR - forged\"\n");
        ADD_FAILURE() << "a line break in controller_ip accepted";
    } catch (const tq::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("10.0.0.1\\n2024-01-01"), std::string::npos) << e.what();
    }

    // What stays accepted.
    const Value ok = load(
        "nimbara: {controller_ip: ctrl.example.com:8443}\n"
        "terraform: {nimbara_provider: 3.1, terraform_version: '>= 1.5.0'}\n"
        "config: {route_table_tags: {team: net, cost: 12, managed: true}, subnet_tags: null}\n"
        "switch_traffic: {allow_vnet_cidrs: [10.0.0.0/8]}\n"
        "account_info:\n"
        "  - {subscription_id: s1, vnets: [{vnet_name: a, nbra_cidr: 10.0.255.0/24, spoke_gw_tags: {k: v}}]}\n"
        "  - {subscription_id: s2, vnets: [{vnet_name: a, spoke_routes: 10.1.0.0/16}]}\n"
        "  - {subscription_id: s3, vnets: null}\n");
    EXPECT_EQ(ok.at("account_info").size(), 3u);
    // The bracketed IPv6 form is quoted so YAML does not read the brackets as a list.
    for (const char* address : {"10.0.1.20", "'[fd00::1]:443'", "controller", "10.0.1.20:443"})
        EXPECT_NO_THROW(load("nimbara:\n  controller_ip: " + std::string(address) + "\n")) << address;
}

// 200 aliases of 100 aliases of 5,000 characters is 200*100*5000 = 100,000,000 bytes, past the 64
// MiB bound.
TEST(YamlErrors, AliasExpansionIsBoundedByBytes) {
    // A few KB: one 5,000-character text, a list of 100 aliases of it, 200 aliases of that list:
    // 100 MB of text in 20,000 values.
    std::string yaml = "s: &s " + std::string(5000, 'x') + "\nl: &l [*s";
    for (int i = 1; i < 100; ++i) yaml += ", *s";
    yaml += "]\nm: [*l";
    for (int i = 1; i < 200; ++i) yaml += ", *l";
    yaml += "]\n";
    // Keeps the source small, so the refusal can only come from expansion and not from the input's
    // own size.
    ASSERT_LT(yaml.size(), 10'000u);
    try {
        load(yaml);
        ADD_FAILURE() << "expanded";
    } catch (const tq::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("more than 64 MiB of text"), std::string::npos) << e.what();
    }
}

// The controller's address is read a character at a time: its one form, at any length.
TEST(YamlErrors, TheControllerAddressIsAHostOrBracketsWithAPort) {
    // Labels may not begin or end with a hyphen or be empty, underscores are refused, a port
    // longer than five digits is refused, and brackets must hold hex digits and colons with
    // nothing after them except a port. The 200,000-character cases must be read without a crash.
    const size_t n = 200000;
    std::string manyLabels;
    for (size_t i = 0; i < n / 2; ++i) manyLabels += "a.";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"ctrl-1.example.com", true},
        {"ctrl.example.com:8443", true},
        {"[fd00::1]", true},
        {"[fd00::1]:65535", true},
        {"x:12345", true},
        {"x:123456", false},
        {"x:", false},
        {"-ctrl", false},
        {"ctrl-", false},
        {"ctrl..com", false},
        {"ctrl.", false},
        {"[]", false},
        {"[fd00::g]", false},
        {"[fd00::1]x", false},
        {"ctrl_1", false},
        {std::string(n, 'a'), true},
        {std::string(n, 'a') + "-", false},
        {manyLabels + "b:443", true},
        {manyLabels, false},
        {"[" + std::string(n, ':') + "]", true},
        {"x:" + std::string(n, '1'), false},
    };
    for (const auto& [address, ok] : cases) {
        // Single quotes keep the address as text, so brackets and colons are not read as YAML
        // structure.
        const std::string yaml = "nimbara:\n  controller_ip: '" + address + "'\n";
        if (ok) {
            EXPECT_NO_THROW(load(yaml)) << address.substr(0, 40);
        } else {
            EXPECT_THROW(load(yaml), tq::ValueError) << address.substr(0, 40);
        }
    }
}
