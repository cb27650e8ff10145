/*
 * Turns a version text into its dotted numbers and compares them component by component, padding
 * the shorter side with zeros; the constructor parses the configured value's text once, and
 * lessThan parses the other version on each call.
 */
#include "tq/res/NimbaraProviderVersion.h"

#include <algorithm>
#include <cctype>

namespace tq::res {

std::vector<long> NimbaraProviderVersion::parse(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && !std::isdigit(static_cast<unsigned char>(text[i]))) ++i;
    std::vector<long> parts;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
        long n = 0;
        for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
            // Checked before multiplying: n stays at most 1000000009, which fits even a 32-bit
            // long.
            if (n > 100000000) throw ValueError("provider version '" + text + "' has a component that is too large");
            n = n * 10 + (text[i] - '0');
        }
        parts.push_back(n);
        // Only a dot followed by a digit continues, so "3." gives {3} and "2.22.1-rc" gives {2,
        // 22, 1}.
        if (i + 1 < text.size() && text[i] == '.' && std::isdigit(static_cast<unsigned char>(text[i + 1]))) {
            ++i;
        } else {
            break;
        }
    }
    if (parts.empty()) throw ValueError("provider version '" + text + "' holds no version number");
    return parts;
}

NimbaraProviderVersion::NimbaraProviderVersion(const Value& configured) : parts_(parse(pyStr(configured))) {}

bool NimbaraProviderVersion::lessThan(const std::string& version, const std::string& /*note*/) const {
    const std::vector<long> other = parse(version);
    const size_t n = std::max(parts_.size(), other.size());
    for (size_t k = 0; k < n; ++k) {
        const long a = k < parts_.size() ? parts_[k] : 0;
        const long b = k < other.size() ? other[k] : 0;
        // Configured {3} against "3.0.1" differs first at the third component, where 0 < 1 gives
        // true.
        if (a != b) return a < b;
    }
    return false;
}

}  // namespace tq::res
