#pragma once
// Grapheme clusters of UTF-8 text, counted as the HCL formatter (terraform fmt) counts them when
// it aligns: extended grapheme clusters, segmented by utf8proc.
#include <cstddef>
#include <string_view>

namespace tq {

// A letter with its combining marks, an emoji sequence, a flag or a Hangul syllable counts once;
// a control or format character (U+200B, U+FEFF, ...) counts by itself, a mark after it too;
// a byte that is not UTF-8 counts by itself.
size_t graphemeClusters(std::string_view text);

}  // namespace tq
