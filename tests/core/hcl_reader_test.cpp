// Reading HCL back: nesting beyond the reader's bound is refused with its line instead of
// exhausting the stack, and an expression is read from the text the body keeps.
#include <gtest/gtest.h>

#include <string>

#include "tq/core/HclReader.h"

namespace hcl = tq::hcl;

namespace {

std::string repeated(const std::string& part, size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

// `levels` blocks inside each other, one per line.
std::string nestedBlocks(size_t levels) { return repeated("b {\n", levels) + "a = 1\n" + repeated("}\n", levels); }

// A string holding `levels` template sequences inside each other: "${"${"x"}"}".
std::string nestedTemplates(size_t levels) { return "a = " + repeated("\"${", levels) + "\"x\"" + repeated("}\"", levels) + "\n"; }

// The same blocks on one line, each a one-line block around the next.
std::string nestedOneLineBlocks(size_t levels) { return repeated("b { ", levels) + "a = 1" + repeated(" }", levels) + "\n"; }

TEST(HclReader, NestingDeeperThanTheBoundIsRefusedWithItsLine) {
    const size_t bound = hcl::kMaxNesting;
    struct Case {
        std::string what;
        std::string text;
        size_t line;  // 0: read without error
        std::string error;
    };
    const std::vector<Case> cases = {
        {"blocks at the bound", nestedBlocks(bound), 0, ""},
        {"one block past it", nestedBlocks(bound + 1), bound + 1, "blocks are nested deeper than 256 levels"},
        {"30,000 blocks", nestedBlocks(30000), bound + 1, "blocks are nested deeper than 256 levels"},
        {"one-line blocks past it", nestedOneLineBlocks(30000), 1, "blocks are nested deeper than 256 levels"},
        {"templates at the bound", nestedTemplates(bound), 0, ""},
        {"one template past it", nestedTemplates(bound + 1), 1, "template sequences are nested deeper than 256 levels"},
        {"a million templates", nestedTemplates(1000000), 1, "template sequences are nested deeper than 256 levels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            const hcl::Body body = hcl::parse(c.text);
            EXPECT_EQ(c.line, 0u) << "read without error";
        } catch (const hcl::SyntaxError& e) {
            EXPECT_EQ(e.line(), c.line) << e.what();
            EXPECT_EQ(std::string(e.what()), "line " + std::to_string(c.line) + ": " + c.error);
        }
    }
}

TEST(HclReader, AnExpressionIsReadFromTheTextTheBodyKeeps) {
    // The text is gone once parsed: the body holds its own copy.
    const hcl::Body body = hcl::parse(std::string("x = data.azurerm_virtual_network.v.name\n"
                                                  "y = [\n  \"a\", # first\n  \"b\"\n]\n"
                                                  "z = \"plain\"\n"));
    ASSERT_EQ(body.attributes.size(), 3u);
    const hcl::Expression& x = body.attributes[0].value;
    EXPECT_EQ(hcl::traversal(x), (std::vector<std::string>{"data", "azurerm_virtual_network", "v", "name"}));
    EXPECT_EQ(hcl::literalString(x), std::nullopt);

    // Line ends and comments inside brackets are not tokens; the range runs from "[" to "]".
    const hcl::Expression& y = body.attributes[1].value;
    std::vector<std::string> texts;
    for (const auto& t : y.tokens()) texts.push_back(t.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"[", "\"a\"", ",", "\"b\"", "]"}));
    EXPECT_EQ(y.size(), 5u);
    EXPECT_EQ(y.front().line, 2u);
    EXPECT_EQ(y.back().line, 5u);
    EXPECT_EQ(y.text(), "[\n  \"a\", # first\n  \"b\"\n]");
    EXPECT_EQ(hcl::traversal(y), std::nullopt);

    EXPECT_EQ(hcl::literalString(body.attributes[2].value), std::optional<std::string>("plain"));
}

}  // namespace
