#include <gtest/gtest.h>

#include "tq/core/HclAttributes.h"

namespace hcl = tq::hcl;

TEST(HclAttributes, ColumnsCountGraphemeClustersWithTheQuotesApart) {
    struct Case {
        std::string text;
        size_t columns;
    };
    const Case cases[] = {
        {"", 0},
        {"\"owner\"", 7},
        {"caf\xc3\xa9", 4},                                       // precomposed e acute
        {"cafe\xcc\x81", 4},                                      // e + combining acute
        {"\xe6\xbc\xa2\xe5\xad\x97", 2},                          // two CJK letters: clusters, not screen width
        {"\xf0\x9f\x91\x8d\xf0\x9f\x8f\xbd", 1},                  // thumbs up + skin tone
        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", 1},      // woman ZWJ girl
        {"\xf0\x9f\x87\xac\xf0\x9f\x87\xa7\xf0\x9f\x87\xba", 2},  // one flag and a lone regional indicator
        {"\xe2\x9d\xa4\xef\xb8\x8f", 1},                          // heart + variation selector
        {"a\xff" "b", 3},                                         // a stray byte stands for itself
        {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", 1},              // Hangul jamo L V T: one syllable
        {"\xd8\x80" "a", 1},                                      // a prepended mark joins what follows
        {"\"\xcc\x81" "a\"", 4},                                  // a mark after the opening quote stands alone
        // A control or format character is a cluster of its own, and so is a mark after it.
        {"a\xe2\x80\x8b\xcc\x81", 3},                            // zero-width space
        {"\xe2\x80\x8e\xcc\x88", 2},                             // left-to-right mark
        {"\xef\xbb\xbf\xcc\x81", 2},                             // byte order mark
        {"\xc2\x85\xcc\x81", 2},                                 // next line
        {"\xe2\x80\xa8\xcc\x81", 2},                             // line separator
        {"\xc2\xad\xcc\x81", 2},                                 // soft hyphen
        {"a\xe2\x80\x8d\xcc\x81", 1},                            // a joiner is no such character: it joins
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hcl::columns(c.text), c.columns);
    }
}

TEST(HclAttributes, AlignsTheEqualsSignsOfOneRun) {
    hcl::Attributes run(2);
    run.add("name", "\"x\"").add("resource_group_name", "var.rg").add("\"cafe\xcc\x81\"", "1");
    EXPECT_EQ(run.text(),
              "  name                = \"x\"\n"
              "  resource_group_name = var.rg\n"
              "  \"cafe\xcc\x81\"              = 1\n");
    hcl::LineCollector lines;
    hcl::Attributes(0).add("a", "1").writeTo(lines);
    EXPECT_EQ(lines.lines, std::vector<std::string>{"a = 1\n"});
    EXPECT_TRUE(hcl::Attributes(4).empty());
    EXPECT_EQ(hcl::Attributes(4).text(), "");
}
