#include <gtest/gtest.h>

#include "tq/core/Hcl.h"

namespace hcl = tq::hcl;

TEST(Hcl, EscapesQuotedStrings) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"net-team", "net-team"},
        {"", ""},
        {"a\"b", "a\\\"b"},
        {"C:\\dir", "C:\\\\dir"},
        {"l1\nl2\r\tx", "l1\\nl2\\r\\tx"},
        {"${var.x}", "$${var.x}"},
        {"%{if x}", "%%{if x}"},
        {"$x 100% $ %", "$x 100% $ %"},
        {"$${", "$$${"},          // each opener doubled, so the text reads back unchanged
        {std::string("a\x01z", 3), "a\\u0001z"},
        {"del\x7f", "del\\u007f"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // UTF-8 passes through
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(hcl::escape(c.in), c.out);
    }
    EXPECT_EQ(hcl::quote("say \"hi\""), "\"say \\\"hi\\\"\"");
}

TEST(Hcl, IndentAndCollector) {
    EXPECT_EQ(hcl::indent(3), "   ");
    EXPECT_EQ(hcl::indent(0), "");
    EXPECT_EQ(hcl::indent(-2), "");
    hcl::LineCollector out;
    out.write("a\n");
    out.write("b\n");
    EXPECT_EQ(out.lines.size(), 2u);
    EXPECT_EQ(out.text(), "a\nb\n");
}
