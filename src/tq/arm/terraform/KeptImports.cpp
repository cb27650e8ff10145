// The import-list lines of a VNet that discovery leaves as it is: taken over from the list the
// folder held, so that its subnets stay in both scripts (the undo script above all: without its
// lines a destroy would meet the customer's subnets in the state).
#include <set>
#include <string_view>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/azure/Attrs.h"

namespace tq::arm::tf {

namespace {

constexpr std::string_view kSubnets = "/subnets/";
constexpr std::string_view kVnets = "/virtualnetworks/";

// The subnet addresses ('azurerm_subnet.<label>', unquoted) a line names.
std::vector<std::string> subnetAddresses(std::string_view line) {
    static constexpr std::string_view kStart = "'azurerm_subnet.";
    std::vector<std::string> out;
    for (size_t at = line.find(kStart); at != std::string_view::npos; at = line.find(kStart, at + 1)) {
        const size_t end = line.find('\'', at + 1);
        if (end == std::string_view::npos) break;
        out.emplace_back(line.substr(at + 1, end - at - 1));
    }
    return out;
}

template <class F>
void forEachLine(std::string_view text, F&& f) {
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        end = end == std::string_view::npos ? text.size() : end + 1;
        f(text.substr(at, end - at));
        at = end;
    }
}

// The subnet id a line imports: the quoted text that holds "/subnets/" (letter case aside), and
// where in it that begins; an empty id for a line without one.
struct QuotedId {
    std::string_view id;
    size_t subnets = 0;
};
QuotedId subnetIdOf(std::string_view line) {
    const std::string lower = toLower(std::string(line));
    const size_t at = lower.find(kSubnets);
    if (at == std::string::npos) return {};
    const size_t open = lower.rfind('\'', at), close = lower.find('\'', at);
    if (open == std::string::npos || close == std::string::npos) return {};
    return {line.substr(open + 1, close - open - 1), at - open - 1};
}

}  // namespace

std::string FileWriter::importedAddress(std::string_view line) {
    static constexpr std::string_view kStart = "in_state '";
    if (!line.starts_with(kStart)) return "";
    const size_t end = line.find('\'', kStart.size());
    return end == std::string_view::npos ? std::string() : std::string(line.substr(kStart.size(), end - kStart.size()));
}

void FileWriter::keepSubnetImports(const Value& vnet) {
    // The earlier list is split by VNet once per account, each VNet then looked up: a re-run over
    // many switched VNets must not walk the whole list for each.
    if (!earlierImportsByVnet_) {
        auto& byVnet = earlierImportsByVnet_.emplace();
        forEachLine(earlierImportList_, [&](std::string_view line) {
            // Only the import lines: the earlier-address steps are made anew from the folder's files.
            if (!line.starts_with("in_state ")) return;
            const QuotedId subnet = subnetIdOf(line);
            if (!subnet.id.empty()) byVnet[toLower(std::string(subnet.id.substr(0, subnet.subnets)))] += line;
        });
        earlierImportList_ = std::string();
    }
    // The lines that import one of its subnets hold the subnet's id, which begins with the
    // VNet's (letter case aside). Taken out of the index: a VNet is kept once.
    auto kept = earlierImportsByVnet_->extract(toLower(azure::id(vnet)));
    if (kept.empty()) return;
    const std::string& imports = kept.mapped();
    // Undo lines for every address the subnets may be at: the ones imported, and the subnet's
    // address now and the one earlier releases gave it, as undoSubnetsToTfImport writes them.
    std::string undo;
    forEachLine(imports, [&](std::string_view line) {
        keptImportAddresses_.insert(importedAddress(line));
        std::vector<std::string> addresses = subnetAddresses(line);
        const QuotedId subnet = subnetIdOf(line);
        const std::string lower = toLower(std::string(subnet.id));
        const size_t vnetAt = lower.find(kVnets);
        if (vnetAt != std::string::npos && vnetAt < subnet.subnets) {
            const size_t from = vnetAt + kVnets.size();
            const std::string_view vnetName = subnet.id.substr(from, subnet.subnets - from);
            const std::string_view subnetName = subnet.id.substr(subnet.subnets + kSubnets.size());
            addresses.push_back("azurerm_subnet." + subnetLabel(vnetName, subnetName));
            addresses.push_back("azurerm_subnet." + earlierSubnetLabel(vnetName, subnetName));
        }
        for (const auto& a : addresses)
            if (undoAddresses_.insert(a).second) undo += script::undoLine(a);
    });
    importList(importList_, IMPORT_SCRIPT, script::kImportHead) += imports;
    importList(undoImportList_, UNDO_IMPORT_SCRIPT, script::kUndoHead) += undo;
    subnetMovesPending_ = true;
}

}  // namespace tq::arm::tf
