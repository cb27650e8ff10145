#include "tq/core/HclAttributes.h"

#include <algorithm>

namespace tq::hcl {

namespace {

// One code point of UTF-8 text at `i` (advanced past it); a stray byte stands for itself.
char32_t nextCodePoint(std::string_view s, size_t& i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char b = byte(i);
    int more = b >= 0xF0 && b < 0xF8 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
    if (i + static_cast<size_t>(more) >= s.size()) more = 0;
    char32_t cp = more == 0 ? b : b & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
        if ((byte(i + static_cast<size_t>(k)) & 0xC0) != 0x80) {
            ++i;
            return b;
        }
        cp = (cp << 6) | (byte(i + static_cast<size_t>(k)) & 0x3F);
    }
    i += static_cast<size_t>(more) + 1;
    return cp;
}

bool inAny(char32_t c, std::initializer_list<std::pair<char32_t, char32_t>> ranges) {
    return std::any_of(ranges.begin(), ranges.end(), [c](const auto& r) { return c >= r.first && c <= r.second; });
}

// Code points that never begin a cluster: combining marks of the common scripts, the joiner,
// variation selectors, emoji modifiers and tags, Hangul vowels and finals.
bool extendsCluster(char32_t c) {
    return inAny(c, {{0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x05BF, 0x05BF}, {0x05C1, 0x05C2},
                     {0x05C4, 0x05C5}, {0x05C7, 0x05C7}, {0x0610, 0x061A}, {0x064B, 0x065F}, {0x0670, 0x0670},
                     {0x06D6, 0x06DC}, {0x06DF, 0x06E4}, {0x06E7, 0x06E8}, {0x06EA, 0x06ED}, {0x0E31, 0x0E31},
                     {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1160, 0x11FF}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
                     {0x200C, 0x200D}, {0x20D0, 0x20FF}, {0x302A, 0x302F}, {0x3099, 0x309A}, {0xD7B0, 0xD7FF},
                     {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0x1F3FB, 0x1F3FF}, {0xE0020, 0xE007F}, {0xE0100, 0xE01EF}});
}

bool isRegionalIndicator(char32_t c) { return c >= 0x1F1E6 && c <= 0x1F1FF; }

}  // namespace

size_t columns(std::string_view text) {
    size_t count = 0;
    bool joinNext = false;  // after a zero-width joiner
    bool openFlag = false;  // one regional indicator waiting for its pair
    for (size_t i = 0; i < text.size();) {
        const char32_t c = nextCodePoint(text, i);
        const bool joins = count > 0 && (joinNext || extendsCluster(c) || (openFlag && isRegionalIndicator(c)));
        openFlag = isRegionalIndicator(c) && !(joins && openFlag);
        joinNext = c == 0x200D;
        if (!joins) ++count;
    }
    return count;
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
