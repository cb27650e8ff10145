#pragma once
// The whole-reference strings ("${var.x}", "${data.t.l.name}") the simulated plan and apply
// evaluate in a folder's files, read a character at a time: a file's text of any length is
// read without recursion.
#include <optional>
#include <string>
#include <string_view>

namespace fakecloud {

// NAME when the text is "${" + before + NAME + after + "}", NAME one or more of [A-Za-z0-9_-].
std::optional<std::string> wholeReference(std::string_view text, std::string_view before, std::string_view after);

// The alias of "${azurerm.ALIAS}", "" for "${azurerm}"; nullopt for anything else.
std::optional<std::string> azurermAlias(std::string_view text);

}  // namespace fakecloud
