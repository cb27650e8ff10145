/*
 * Recognises text that is exactly one Terraform reference, such as "${azurerm.west}", and returns
 * the name between the given prefix and suffix, or nullopt for any other text.
 */
#include "fakecloud/TfRefs.h"

#include "tq/core/TextScan.h"

namespace fakecloud {

std::optional<std::string> wholeReference(std::string_view text, std::string_view before, std::string_view after) {
    tq::scan::Cursor c(text);
    if (!c.take("${") || !c.take(before)) return std::nullopt;
    const std::string_view name = c.takeWhile([](char ch) { return tq::scan::isAsciiAlnum(ch) || ch == '_' || ch == '-'; });
    if (name.empty() || !c.take(after) || !c.take("}") || !c.atEnd()) return std::nullopt;
    return std::string(name);
}

std::optional<std::string> azurermAlias(std::string_view text) {
    // The bare provider reference names the default alias, shown as an empty string.
    if (text == "${azurerm}") return std::string();
    return wholeReference(text, "azurerm.", "");
}

}  // namespace fakecloud
