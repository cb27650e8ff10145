/*
 * Builds one single-quoted shell word from any text.
 */
#include "tq/core/Shell.h"

namespace tq {

std::string shellQuote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // This closes the quote, writes an escaped quote and reopens it, so it's becomes
            // 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

}  // namespace tq
