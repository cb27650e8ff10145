#pragma once
// Quoting for text that ends up in a shell script.
#include <string>
#include <string_view>

namespace tq {

// One shell word: the text between single quotes, each ' written as '\''. Nothing inside is
// expanded by the shell, whatever the text holds.
std::string shellQuote(std::string_view text);

}  // namespace tq
