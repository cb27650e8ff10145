#include "tq/core/HclAttributes.h"

#include <algorithm>

#include "tq/core/Graphemes.h"

namespace tq::hcl {

size_t columns(std::string_view name) {
    // A quoted key is three tokens to the formatter: a mark at the start of the text between the
    // quotes does not join the opening quote.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"') return 2 + graphemeClusters(name.substr(1, name.size() - 2));
    return graphemeClusters(name);
}

Attributes& Attributes::add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
    return *this;
}

std::vector<std::string> Attributes::lines() const {
    size_t width = 0;
    for (const auto& item : items_) width = std::max(width, columns(item.first));
    std::vector<std::string> out;
    out.reserve(items_.size());
    for (const auto& [name, value] : items_) {
        out.push_back(indent(indent_) + name + std::string(width - columns(name), ' ') + " = " + value + "\n");
    }
    return out;
}

std::string Attributes::text() const {
    std::string out;
    for (const auto& line : lines()) out += line;
    return out;
}

void Attributes::writeTo(LineSink& out) const {
    for (const auto& line : lines()) out.write(line);
}

}  // namespace tq::hcl
