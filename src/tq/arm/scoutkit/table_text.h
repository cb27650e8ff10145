#pragma once
// Console tables: columns padded on the right; a longer value is written whole.
#include <string>

namespace tq::arm::scoutkit {

inline std::string padRight(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace tq::arm::scoutkit
