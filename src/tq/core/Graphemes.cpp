#include "tq/core/Graphemes.h"

#include <utf8proc.h>

namespace tq {

size_t graphemeClusters(std::string_view text) {
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    size_t count = 0;
    utf8proc_int32_t before = -1;  // none yet, or a stray byte
    utf8proc_int32_t state = 0;
    for (size_t i = 0; i < text.size();) {
        utf8proc_int32_t c = 0;
        const utf8proc_ssize_t length = utf8proc_iterate(bytes + i, static_cast<utf8proc_ssize_t>(text.size() - i), &c);
        if (length <= 0) {
            // A byte that is not UTF-8 is a cluster of its own and joins nothing after it.
            ++count;
            ++i;
            before = -1;
            state = 0;
            continue;
        }
        if (before < 0 || utf8proc_grapheme_break_stateful(before, c, &state)) ++count;
        before = c;
        i += static_cast<size_t>(length);
    }
    return count;
}

}  // namespace tq
