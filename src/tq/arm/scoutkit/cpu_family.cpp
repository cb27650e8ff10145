// Quota family of a virtual machine size, by the size table.
#include "tq/arm/scoutkit.h"
#include "tq/core/TextScan.h"

namespace tq::arm {

namespace {

// Whether `pattern` matches `text` at its start. The table's patterns hold letters, digits and
// "_" standing for themselves, \d+ (one digit or more: a size's digits are followed by a
// letter, "_" or the end, never by a digit the pattern needs) and "[a-b]" (one of a range).
bool matchesAt(std::string_view text, std::string_view pattern) {
    scan::Cursor c(text);
    for (size_t i = 0; i < pattern.size();) {
        if (pattern.compare(i, 3, "\\d+") == 0) {
            if (c.takeWhile(scan::isDigit).empty()) return false;
            i += 3;
        } else if (pattern[i] == '[' && i + 4 < pattern.size() && pattern[i + 2] == '-' && pattern[i + 4] == ']') {
            const char low = pattern[i + 1], high = pattern[i + 3];
            if (c.takeWhile([&](char ch) { return ch >= low && ch <= high; }, 1).empty()) return false;
            i += 5;
        } else {
            if (!c.take(pattern.substr(i, 1))) return false;
            ++i;
        }
    }
    return true;
}

// Whether the pattern matches anywhere in the text.
bool foundIn(std::string_view text, std::string_view pattern) {
    for (size_t at = 0; at < text.size(); ++at)
        if (matchesAt(text.substr(at), pattern)) return true;
    return false;
}

}  // namespace

std::optional<std::string> Scoutkit::getCpuFamily(const Value& iSize) {
    if (!iSize.is_string()) return std::nullopt;
    const std::string& size = iSize.get_ref<const std::string&>();
    for (const auto& [family, pattern] : iSizeDict)
        if (foundIn(size, pattern)) return family;
    return std::nullopt;
}

}  // namespace tq::arm
