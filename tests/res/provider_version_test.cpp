/*
 * Checks that the configured provider version (plain text, a constraint such as "~> 2.23.1", or a
 * YAML number) is compared with a version string part by part as integers. It also checks that
 * values holding no version number are rejected with a ValueError.
 */
#include <gtest/gtest.h>

#include "tq/res/NimbaraProviderVersion.h"

using tq::Value;
using tq::res::NimbaraProviderVersion;

TEST(NimbaraProviderVersion, ComparesDottedNumbersNotText) {
    struct Case {
        Value configured;
        std::string version;
        bool less;
    };
    const std::vector<Case> cases = {
        {"2.20.3", "2.21.0", true},
        {"2.21.0", "2.21.0", false},
        {"2.21", "2.21.0", false},     // missing components count as 0
        {"2.9.0", "2.21.0", true},     // 9 < 21 as numbers, though "9" > "2" as text
        {"2.100.0", "2.22.3", false},
        {"10.0.0", "3.0.0", false},
        {"2.22.2", "2.22.3", true},
        {"3.0.0", "3.0.0", false},
        {"~> 2.23.1", "2.23.0", false},  // a constraint: its version is compared
        {">= 2.19", "2.21.0", true},
        {"v3.1.0-beta", "3.0.0", false},
        {3.0, "3.0.0", false},  // a YAML number
        {2, "2.21.0", true},
    };
    // Each failing case prints its configured value and version, so the failing row can be found
    // among the cases.
    for (const auto& c : cases) {
        EXPECT_EQ(NimbaraProviderVersion(c.configured).lessThan(c.version, "note"), c.less)
            << c.configured.dump() << " < " << c.version;
    }
}

TEST(NimbaraProviderVersion, TextWithoutVersionIsAClearError) {
    // Null and the empty string must be rejected like text without digits. Construction has to
    // throw, so reaching FAIL means the value was accepted.
    for (const Value& v : {Value("latest"), Value(nullptr), Value("")}) {
        try {
            NimbaraProviderVersion p(v);
            FAIL() << "accepted " << v.dump();
        } catch (const tq::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find("holds no version number"), std::string::npos);
        }
    }
}
