/*
 * Wraps utf8proc for two conversions of UTF-8 text. nfc composes with the STABLE and COMPOSE
 * options and gives the input back unchanged on any error. codePoints walks the decoded
 * characters, escaping every one outside printable ASCII and each byte that does not decode.
 */
#include "tq/core/Nfc.h"

#include <utf8proc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tq {

std::string nfc(std::string_view text) {
    utf8proc_uint8_t* out = nullptr;
    const utf8proc_ssize_t length =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()), static_cast<utf8proc_ssize_t>(text.size()), &out,
                     static_cast<utf8proc_option_t>(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
    if (length < 0) return std::string(text);
    // utf8proc_map allocates the result with malloc; the unique_ptr frees it once the string copy
    // is made.
    const std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(out, &std::free);
    return std::string(reinterpret_cast<const char*>(out), static_cast<size_t>(length));
}

std::string codePoints(std::string_view text) {
    std::string out;
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    for (size_t i = 0; i < text.size();) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t n = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        char buf[16];
        // A byte that does not start a valid sequence is escaped alone, such as a lone 0xC3 as
        // "\xC3", and decoding resumes at the next byte.
        if (n <= 0) {  // not UTF-8: the byte itself
            std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(bytes[i]));
            out += buf;
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            // Characters beyond U+FFFF take eight hex digits: U+1F600 becomes "\U0001F600".
            std::snprintf(buf, sizeof buf, c > 0xFFFF ? "\\U%08X" : "\\u%04X", static_cast<unsigned>(c));
            out += buf;
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

}  // namespace tq
