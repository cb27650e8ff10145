#include <gtest/gtest.h>

#include "tq/core/Value.h"

using tq::Value;

TEST(PyStr, TextFormOfValues) {
    struct Case {
        Value v;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"plain", "plain"},
        {true, "True"},
        {false, "False"},
        {nullptr, "None"},
        {42, "42"},
        {-7, "-7"},
        {1.0, "1.0"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {1e16, "1e+16"},
        {1e-5, "1e-05"},
        {123456.789, "123456.789"},
        {Value::array({"a", "b"}), "['a', 'b']"},
        {Value::array(), "[]"},
        {Value::array({1, nullptr, true}), "[1, None, True]"},
        {Value::array({"it's"}), "[\"it's\"]"},
        {Value{{"k", "v"}, {"n", 1}}, "{'k': 'v', 'n': 1}"},
        {" keep spaces ", " keep spaces "},
    };
    for (const auto& c : cases) EXPECT_EQ(tq::pyStr(c.v), c.text) << c.v.dump();
}

TEST(PyTruth, TruthinessAndEqualityWithBooleans) {
    struct Case {
        Value v;
        bool truthy, eqTrue, eqFalse, isInt;
    };
    const std::vector<Case> cases = {
        {true, true, true, false, true},
        {false, false, false, true, true},
        {1, true, true, false, true},
        {0, false, false, true, true},
        {2, true, false, false, true},
        {1.0, true, true, false, false},
        {"True", true, false, false, false},
        {"", false, false, false, false},
        {nullptr, false, false, false, false},
        {Value::array(), false, false, false, false},
        {Value::object(), false, false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tq::pyTruthy(c.v), c.truthy) << c.v.dump();
        EXPECT_EQ(tq::pyEqualsTrue(c.v), c.eqTrue) << c.v.dump();
        EXPECT_EQ(tq::pyEqualsFalse(c.v), c.eqFalse) << c.v.dump();
        EXPECT_EQ(tq::isPyInt(c.v), c.isInt) << c.v.dump();
    }
}

TEST(PyText, ReplaceSplitAndLength) {
    EXPECT_EQ(tq::pyReplace("a-b-c", "-", "_"), "a_b_c");
    EXPECT_EQ(tq::pyReplace("ab", "", "-"), "-a-b-");
    EXPECT_EQ(tq::pyReplace("", "", "x"), "x");
    EXPECT_EQ(tq::pyReplace("aaa", "aa", "b"), "ba");
    // An empty old text steps over whole characters, so a non-ASCII name stays valid UTF-8.
    const struct {
        std::string in, out;
    } everyCharacter[] = {{"é", "-é-"}, {"aé", "-a-é-"}, {"日本", "-日-本-"}, {"🙂x", "-🙂-x-"}};
    for (const auto& c : everyCharacter) {
        const std::string got = tq::pyReplace(c.in, "", "-");
        EXPECT_EQ(got, c.out);
        EXPECT_NO_THROW(Value(got).dump()) << got;
    }
    EXPECT_EQ(tq::pySplit("a,,b,", ","), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(tq::pySplit("", ","), (std::vector<std::string>{""}));
    EXPECT_THROW(tq::pySplit("a", ""), tq::ValueError);
    EXPECT_EQ(tq::pyLen(Value("héllo")), 5u);
    EXPECT_EQ(tq::pyLen(Value::array({1, 2})), 2u);
    EXPECT_THROW(tq::pyLen(Value(3)), tq::TypeError);
}

TEST(Records, AtHasGetAndIdParts) {
    Value rec = {{"a", 1}, {"b", nullptr}};
    EXPECT_EQ(tq::at(rec, "a"), 1);
    EXPECT_TRUE(tq::has(rec, "b"));
    EXPECT_FALSE(tq::has(rec, "c"));
    EXPECT_THROW(tq::at(rec, "c"), tq::KeyError);
    EXPECT_THROW(tq::at(Value("text"), "a"), tq::TypeError);
    EXPECT_EQ(tq::get(rec, "c", "d"), "d");
    EXPECT_EQ(rec.size(), 2u);  // reading inserted nothing

    rec["a"] = 5;  // an existing key keeps its place
    EXPECT_EQ(rec.begin().key(), "a");

    const std::string id =
        "/subscriptions/sub1/resourceGroups/rg1/providers/Microsoft.Network/virtualNetworks/vnet1/subnets/s1";
    EXPECT_EQ(tq::idPart(id, 0), "");
    EXPECT_EQ(tq::idPart(id, 2), "sub1");
    EXPECT_EQ(tq::idPart(id, 4), "rg1");
    EXPECT_EQ(tq::idPart(id, 8), "vnet1");
    EXPECT_EQ(tq::idPart(id, 10), "s1");
    EXPECT_EQ(tq::idPart(id, -1), "s1");
    EXPECT_THROW(tq::idPart(id, 11), tq::IndexError);
    EXPECT_THROW(tq::idPart("short", -2), tq::IndexError);
    EXPECT_EQ(tq::idPart("", 0), "");
    EXPECT_EQ(tq::idPart("a//b/", 1), "");
    EXPECT_EQ(tq::idPart("a//b/", 2), "b");
    EXPECT_EQ(tq::idPart("a//b/", -1), "");
    EXPECT_EQ(tq::idPart("a//b/", -4), "a");
    EXPECT_THROW(tq::idPart("a//b/", -5), tq::IndexError);
}

TEST(Errors, AzureErrorText) {
    tq::AzureError e(404, "ResourceNotFound", "The resource was not found.");
    EXPECT_STREQ(e.what(), "(ResourceNotFound) The resource was not found.");
    EXPECT_TRUE(e.notFound());
}
