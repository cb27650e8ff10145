#pragma once
// Unicode normalisation form C, as Terraform applies it to every HCL string it reads: texts that
// differ only in how their characters are composed ("é" as one code point, or "e" and a
// combining acute accent) are one text to it.
#include <string>
#include <string_view>

namespace tq {

// The text in normalisation form C; a text that is not valid UTF-8 is given back as it is.
std::string nfc(std::string_view text);

// The text with every character outside printable ASCII written as its code point ("\u00E9"),
// so that two texts that look alike in a log line can be told apart.
std::string codePoints(std::string_view text);

}  // namespace tq
