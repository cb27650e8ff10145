// The import-list lines of a VNet that discovery leaves as it is: taken over from the lists the
// folder held, so that its subnets stay in both scripts (the undo script above all: without its
// lines a destroy would meet the customer's subnets in the state).
#include <set>
#include <string_view>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/azure/Attrs.h"

namespace tq::arm::tf {

namespace {

// The quoted subnet addresses ('azurerm_subnet.<label>') a line names.
std::set<std::string> quotedAddresses(std::string_view line) {
    static constexpr std::string_view kStart = "'azurerm_subnet.";
    std::set<std::string> out;
    for (size_t at = line.find(kStart); at != std::string_view::npos; at = line.find(kStart, at + 1)) {
        const size_t end = line.find('\'', at + 1);
        if (end == std::string_view::npos) break;
        out.emplace(line.substr(at, end + 1 - at));
    }
    return out;
}

template <class F>
void forEachLine(const std::string& text, F&& f) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string::npos ? text.size() : end + 1;
        f(std::string_view(text).substr(at, end - at));
        at = end;
    }
}

bool namesAny(std::string_view line, const std::set<std::string>& addresses) {
    for (const auto& a : quotedAddresses(line))
        if (addresses.count(a)) return true;
    return false;
}

}  // namespace

void FileWriter::keepSubnetImports(const Value& vnet) {
    // The lines that import one of its subnets hold the subnet's id, which begins with the
    // VNet's (letter case aside); the undo lines are those of the addresses they import at.
    const std::string subnets = "'" + toLower(azure::id(vnet)) + "/subnets/";
    std::set<std::string> addresses;
    std::string imports, undo;
    forEachLine(earlierImportList_, [&](std::string_view line) {
        // Only the import lines: the earlier-address steps are made anew from the folder's files.
        if (!line.starts_with("in_state ")) return;
        if (toLower(std::string(line)).find(subnets) == std::string::npos) return;
        imports += line;
        for (auto& a : quotedAddresses(line)) addresses.insert(a);
    });
    if (addresses.empty()) return;
    forEachLine(earlierUndoImportList_, [&](std::string_view line) {
        if (!namesAny(line, addresses)) return;
        undo += line;
        for (const auto& a : quotedAddresses(line)) undoAddresses_.insert(a.substr(1, a.size() - 2));
    });
    importList(importList_, IMPORT_SCRIPT, script::kImportHead) += imports;
    importList(undoImportList_, UNDO_IMPORT_SCRIPT, script::kUndoHead) += undo;
}

}  // namespace tq::arm::tf
