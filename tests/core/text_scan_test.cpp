// The plain text forms read a character at a time (tq/core/TextScan.h), on short and very long
// text alike.
#include <gtest/gtest.h>

#include "tq/core/TextScan.h"

namespace scan = tq::scan;

namespace {

const size_t kLong = 200000;  // far past what a recursive matcher survives

std::string times(const std::string& part, size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
}

}  // namespace

TEST(TextScan, IdentifiersAndDottedIdentifiers) {
    const std::vector<std::pair<std::string, bool>> identifiers = {
        {"a", true},   {"_a-1", true}, {"A_b-C9", true},        {"", false},  {"1a", false},          {"-a", false},
        {"a.b", false}, {"a b", false}, {"a\n", false},         {"na\xc3\xafve", false}, {std::string(kLong, 'a'), true},
        {std::string(kLong, 'a') + "!", false},
    };
    for (const auto& [text, expected] : identifiers) EXPECT_EQ(scan::isIdentifier(text), expected) << text.substr(0, 40);

    using Parts = std::optional<std::vector<std::string>>;
    const std::vector<std::pair<std::string, Parts>> dotted = {
        {"a", Parts({"a"})},
        {"data.azurerm_virtual_network.v.name", Parts({"data", "azurerm_virtual_network", "v", "name"})},
        {"a..b", std::nullopt},
        {"a.", std::nullopt},
        {".a", std::nullopt},
        {"a.1b", std::nullopt},
        {"a.b ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : dotted) EXPECT_EQ(scan::dottedIdentifiers(text), expected) << text;
    const auto many = scan::dottedIdentifiers(times("a.", kLong) + "b");
    ASSERT_TRUE(many);
    EXPECT_EQ(many->size(), kLong + 1);
    EXPECT_FALSE(scan::dottedIdentifiers(times("a.", kLong)));
    const auto longOne = scan::dottedIdentifiers(std::string(kLong, 'a') + ".b");
    ASSERT_TRUE(longOne);
    EXPECT_EQ(longOne->size(), 2u);
}

TEST(TextScan, CursorTakesOnlyWhatItNames) {
    scan::Cursor c("${ Data.x }");
    EXPECT_FALSE(c.take("{"));
    EXPECT_TRUE(c.take("${"));
    EXPECT_EQ(c.takeWhile(scan::isSpace), " ");
    EXPECT_FALSE(c.take("data"));
    EXPECT_TRUE(c.takeIgnoringCase("data"));
    EXPECT_TRUE(c.take("."));
    EXPECT_EQ(c.takeIdentifier(), std::optional<std::string_view>("x"));
    EXPECT_EQ(c.takeWhile(scan::isSpace, 0), "");
    EXPECT_EQ(c.rest(), " }");
    EXPECT_FALSE(c.takeIdentifier());
    EXPECT_EQ(c.takeWhile(scan::isSpace), " ");
    EXPECT_TRUE(c.take("}"));
    EXPECT_TRUE(c.atEnd());

    const std::string digits(kLong, '7');
    scan::Cursor d(digits);
    EXPECT_EQ(d.takeWhile(scan::isDigit, 8).size(), 8u);
    EXPECT_EQ(d.takeWhile(scan::isDigit).size(), kLong - 8);
    EXPECT_TRUE(d.atEnd());
    EXPECT_TRUE(scan::allOf(digits, scan::isDigit));
    EXPECT_FALSE(scan::allOf("", scan::isDigit));
    EXPECT_TRUE(scan::allOf("", scan::isDigit, 0));
    EXPECT_TRUE(scan::equalsIgnoringCase("Microsoft.Network", "microsoft.NETWORK"));
    EXPECT_FALSE(scan::equalsIgnoringCase("a", "ab"));
}

TEST(TextScan, PathSegmentsGiveWhatTheWildcardsStoodFor) {
    const std::vector<std::string_view> vnet = {"subscriptions", "*", "resourceGroups", "*", "providers",
                                                "Microsoft.Network", "virtualNetworks", "*"};
    using Wild = std::optional<std::vector<std::string>>;
    const std::vector<std::pair<std::string, Wild>> cases = {
        {"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/v", Wild({"s", "rg", "v"})},
        {"/SUBSCRIPTIONS/s/resourcegroups/rg/providers/microsoft.network/VIRTUALNETWORKS/v", Wild({"s", "rg", "v"})},
        {"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/v/", std::nullopt},
        {"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/v/subnets/a", std::nullopt},
        {"/subscriptions//resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/v", std::nullopt},
        {"subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/v", std::nullopt},
        {"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks", std::nullopt},
        {"/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/routeTables/v", std::nullopt},
        {"", std::nullopt},
        {"/subscriptions/" + std::string(kLong, 's') + "/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/v",
         Wild({std::string(kLong, 's'), "rg", "v"})},
        {times("/subscriptions", kLong), std::nullopt},
    };
    for (const auto& [path, expected] : cases) EXPECT_EQ(scan::pathSegments(path, vnet), expected) << path.substr(0, 100);
}
