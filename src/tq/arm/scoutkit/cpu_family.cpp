// Quota family of a virtual machine size, by the size table.
#include <regex>

#include "tq/arm/scoutkit.h"

namespace tq::arm {

std::optional<std::string> Scoutkit::getCpuFamily(const Value& iSize) {
    if (!iSize.is_string()) return std::nullopt;
    static const std::vector<std::regex> patterns = [] {
        std::vector<std::regex> out;
        for (const auto& [family, pattern] : iSizeDict) out.emplace_back(pattern);
        return out;
    }();
    const std::string size = iSize.get<std::string>();
    for (size_t i = 0; i < patterns.size(); ++i)
        if (std::regex_search(size, patterns[i])) return iSizeDict[i].first;
    return std::nullopt;
}

}  // namespace tq::arm
