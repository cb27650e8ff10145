#pragma once
// Attributes laid out as the HCL formatter (terraform fmt) lays them out: within a run of
// consecutive single-line attributes, every "=" stands one blank after the widest name.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tq/core/Hcl.h"

namespace tq::hcl {

// The columns the formatter counts for an attribute name (an identifier or a quoted key) when it
// aligns: grapheme clusters (Graphemes.h), the quotes apart.
size_t columns(std::string_view name);

// One run of single-line attributes at one indentation. A blank line, a comment, a nested
// block or a value over several lines ends a run in the formatter: write those between runs.
class Attributes {
public:
    explicit Attributes(int indent) : indent_(indent) {}
    // `name` as it is written (an identifier or a quoted key); `value` on one line.
    Attributes& add(std::string name, std::string value);
    bool empty() const { return items_.empty(); }
    // The lines, each with its line feed, "=" aligned.
    std::vector<std::string> lines() const;
    std::string text() const;
    void writeTo(LineSink& out) const;

private:
    int indent_;
    std::vector<std::pair<std::string, std::string>> items_;
};

}  // namespace tq::hcl
