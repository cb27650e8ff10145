#pragma once
// Text from outside (Azure names, tags and descriptions, YAML values) reaches log lines; a line
// break or terminal control in it could start a line that looks like one the program wrote.
#include <string>
#include <string_view>

namespace tq::log {

// The text with its control characters written as escapes: \n, \r, \t, other C0 controls and
// DEL as \xNN, the C1 controls and the Unicode line and paragraph separators as \uNNNN. Every
// other byte is kept as it is.
std::string escapeControl(std::string_view text);

}  // namespace tq::log
