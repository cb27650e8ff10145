#include "tq/core/Hcl.h"

#include <cstdio>

namespace tq::hcl {

std::string LineCollector::text() const {
    std::string out;
    for (const auto& line : lines) out += line;
    return out;
}

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        bool opensTemplate = i + 1 < text.size() && text[i + 1] == '{';
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '$':
            case '%':
                out += c;
                if (opensTemplate) out += c;
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out;
}

std::string quote(std::string_view text) { return "\"" + escape(text) + "\""; }

std::string indent(int n) { return n > 0 ? std::string(static_cast<size_t>(n), ' ') : std::string(); }

}  // namespace tq::hcl
