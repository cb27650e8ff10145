#include "tq/arm/terraform/AddressMoves.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>

#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/HclReader.h"
#include "tq/core/Shell.h"
#include "tq/core/TextScan.h"

namespace tq::arm::tf {

namespace fs = std::filesystem;

namespace {

// A quoted text that is not empty, without escapes: what is between the quotes.
std::optional<std::string_view> takeQuoted(scan::Cursor& c) {
    if (!c.take("\"")) return std::nullopt;
    const std::string_view inside = c.takeWhile([](char ch) { return ch != '"'; });
    if (inside.empty() || !c.take("\"")) return std::nullopt;
    return inside;
}

// Each `resource "type" "label"` in the text, as a search from its start finds them one after
// another: the type and label of each.
std::vector<std::pair<std::string, std::string>> plainResourceHeads(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    const auto blanks = [](char ch) { return ch == ' ' || ch == '\t'; };
    for (size_t at = text.find("resource"); at != std::string_view::npos; at = text.find("resource", at + 1)) {
        scan::Cursor c(text.substr(at + 8));
        if (c.takeWhile(blanks).empty()) continue;
        const auto type = takeQuoted(c);
        if (!type || c.takeWhile(blanks).empty()) continue;
        const auto label = takeQuoted(c);
        if (!label) continue;
        out.emplace_back(std::string(*type), std::string(*label));
        at = text.size() - c.rest().size() - 1;  // the next search starts after this head
    }
    return out;
}

}  // namespace

std::set<std::string> declaredLabels(const fs::path& folder, const std::string& type) {
    const std::string prefix = type + ".";
    std::set<std::string> out;
    for (const auto& f : tffolder::configFiles(folder)) {
        if (f.isOverride) continue;
        try {
            for (const auto& address : readConfigFile(f, "").addresses)
                if (address.starts_with(prefix)) out.insert(address.substr(prefix.size()));
        } catch (const ConfigFileError&) {
        } catch (const hcl::SyntaxError&) {
            const std::string text = tffolder::configText(f.path);
            for (const auto& [blockType, label] : plainResourceHeads(text))
                if (blockType == type) out.insert(label);
        }
    }
    return out;
}

FolderFile readConfigFile(const tffolder::ConfigFile& file, const std::string& subscription) {
    const std::string text = tffolder::configText(file.path);
    return file.syntax == tffolder::Syntax::Json ? readJsonFolderFile(text, subscription) : readFolderFile(text, subscription);
}

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The name a label of tfLabel stands for; nullopt when it is not such a label.
std::optional<std::string> nameOfLabel(const std::string& label) {
    std::string name;
    for (size_t i = 0; i < label.size(); ++i) {
        if (label.compare(i, 2, "__") == 0 && i + 3 < label.size() && hexDigit(label[i + 2]) >= 0 &&
            hexDigit(label[i + 3]) >= 0) {
            name += static_cast<char>(hexDigit(label[i + 2]) * 16 + hexDigit(label[i + 3]));
            i += 3;
        } else {
            name += label[i];
        }
    }
    if (label == "__") name.clear();
    if (tfLabel(name) != label) return std::nullopt;
    return name;
}

}  // namespace

FolderSubnet subnetDeclaredAt(const std::string& label, const std::optional<std::string>& name,
                              const std::optional<std::string>& rg, const std::optional<std::vector<std::string>>& ref,
                              const std::string& subscription) {
    FolderSubnet s{label, label, "", "azurerm_subnet." + label};
    std::optional<std::string> vnet;
    if (ref && ref->size() == 4 && (*ref)[0] == "data" && (*ref)[1] == "azurerm_virtual_network" && (*ref)[3] == "name")
        vnet = nameOfLabel((*ref)[2]);
    if (!name || !vnet) return s;
    s.owner = "subnet " + *name + " of vnet " + *vnet;
    // Only the two forms discovery writes: now's, or that of an earlier release.
    const std::string earlier = earlierSubnetLabel(*vnet, *name);
    if (label == subnetLabel(*vnet, *name) || label == earlier) s.earlier = earlier;
    if (rg && !subscription.empty())
        s.id = "/subscriptions/" + subscription + "/resourceGroups/" + *rg + "/providers/Microsoft.Network/virtualNetworks/" +
               *vnet + "/subnets/" + *name;
    return s;
}

namespace {

// The subnet a resource "azurerm_subnet" block declares, read from its attributes in any order
// and layout; a block whose name or VNet is not written out plainly keeps its own label as its
// earlier one: nothing is computed to move to it.
FolderSubnet subnetOfBlock(const hcl::Block& block, const std::string& subscription) {
    const auto value = [&](const char* name) { return block.attribute(name) ? &block.attribute(name)->value : nullptr; };
    const auto* nameValue = value("name");
    const auto* rgValue = value("resource_group_name");
    const auto* vnetValue = value("virtual_network_name");
    return subnetDeclaredAt(block.labels[1], nameValue ? hcl::literalString(*nameValue) : std::nullopt,
                            rgValue ? hcl::literalString(*rgValue) : std::nullopt,
                            vnetValue ? hcl::traversal(*vnetValue) : std::nullopt, subscription);
}

// "type.label" of a moved block's end written as a plain resource address; "" otherwise.
std::string resourceAddress(const hcl::Attribute* end) {
    const auto parts = end ? hcl::traversal(end->value) : std::nullopt;
    return parts && parts->size() == 2 ? (*parts)[0] + "." + (*parts)[1] : std::string();
}

}  // namespace

FolderFile readFolderFile(const std::string& text, const std::string& subscription) {
    FolderFile out;
    for (const auto& block : hcl::parse(text).blocks) {
        if (block.type == "module" && block.labels.size() == 1) out.addresses.insert("module." + block.labels[0]);
        if (block.type == "data" && block.labels.size() == 2) out.addresses.insert("data." + block.labels[0] + "." + block.labels[1]);
        if (block.type != "resource" || block.labels.size() != 2) continue;
        out.addresses.insert(block.labels[0] + "." + block.labels[1]);
        if (block.labels[0] == "azurerm_subnet") out.subnets.push_back(subnetOfBlock(block, subscription));
    }
    return out;
}

std::vector<MovedBlock> readMovedBlocks(const std::string& text) {
    std::vector<MovedBlock> out;
    for (const auto& block : hcl::parse(text).blocks) {
        if (block.type != "moved") continue;
        MovedBlock m{resourceAddress(block.attribute("from")), resourceAddress(block.attribute("to")), ""};
        if (m.from.empty() || m.to.empty()) {
            // A form this program does not write: kept as it is, line ends aside.
            m.text = text.substr(block.begin, block.end - block.begin) + "\n";
            for (size_t at = m.text.find("\r\n"); at != std::string::npos; at = m.text.find("\r\n", at)) m.text.erase(at, 1);
            const auto* from = block.attribute("from");
            m.from = from ? text.substr(from->value.front().begin, from->value.back().end - from->value.front().begin) : "";
        }
        out.push_back(std::move(m));
    }
    return out;
}

SubnetMoves subnetMoves(const std::vector<FolderSubnet>& folder, const std::vector<MovedBlock>& previous,
                        const std::set<std::string>& declaredAddresses) {
    const std::string type = "azurerm_subnet.";
    std::map<std::string, const FolderSubnet*> declared;
    std::vector<std::string> earlierOrder;
    std::map<std::string, std::vector<const FolderSubnet*>> had;  // earlier label -> the subnets that had it
    for (const auto& s : folder) {
        declared.emplace(s.label, &s);
        if (s.earlier == s.label) continue;
        if (had[s.earlier].empty()) earlierOrder.push_back(s.earlier);
        had[s.earlier].push_back(&s);
    }
    SubnetMoves out;
    // In the order of their addresses, whichever run wrote each VNet: the file changes only
    // when the moves do.
    std::map<std::string, std::string> blocks;
    const auto idOrUnknown = [](const FolderSubnet& s) { return s.id.empty() ? std::string("*") : s.id; };
    for (const auto& earlier : earlierOrder) {
        const auto& owners = had[earlier];
        const auto at = declared.find(earlier);
        if (at == declared.end() && owners.size() == 1) {
            EarlierAddress a{"azurerm_subnet", owners.front()->label, earlier, owners.front()->id, owners.front()->owner};
            blocks.emplace(type + earlier, movedBlock(a));
        }
        if (at == declared.end() && owners.size() > 1) {
            for (const auto* s : owners)
                if (s->thisRun) out.ambiguous.push_back(*s);
        }
        std::string line = "earlier_address " + shellQuote(type + earlier) + " " +
                           shellQuote(at == declared.end() ? std::string() : idOrUnknown(*at->second));
        for (const auto* s : owners) line += " " + shellQuote(type + s->label) + " " + shellQuote(idOrUnknown(*s));
        out.earlierLines += line + "\n";
        // The first step may move another subnet out of this one's address: it is imported there.
        if (at != declared.end() && !at->second->thisRun && !at->second->id.empty())
            out.importLines += script::importLine(type + earlier, at->second->id);
    }
    // The blocks the folder holds already stay while they can act: their new address is
    // declared and their earlier one is not. A hand-edited file may hide a subnet's names from
    // the reading above; its move is not dropped for that.
    std::set<std::string> targets;
    for (const auto& earlier : earlierOrder)
        if (blocks.count(type + earlier)) targets.insert(type + had[earlier].front()->label);
    for (const auto& m : previous) {
        if (!m.text.empty()) {
            blocks.emplace(m.from, m.text);
            continue;
        }
        if (blocks.count(m.from) || targets.count(m.to) || !declaredAddresses.count(m.to) || declaredAddresses.count(m.from)) continue;
        blocks.emplace(m.from, "moved {\n  from = " + m.from + "\n  to   = " + m.to + "\n}\n");
        targets.insert(m.to);
    }
    for (const auto& [earlier, block] : blocks) out.movedBlocks += (out.movedBlocks.empty() ? "" : "\n") + block;
    if (!out.earlierLines.empty())
        out.earlierLines = std::string(script::kEarlierHead) + out.earlierLines + "\n";
    return out;
}

EarlierFate earlierFate(const EarlierAddress& a, const std::map<std::string, int>& earlierOwners,
                        const std::set<std::string>& declared) {
    // Declared first: that resource's own import line and prevent_destroy look after the address.
    if (declared.count(a.earlier) != 0) return EarlierFate::Declared;
    const auto owners = earlierOwners.find(a.earlier);
    if (owners != earlierOwners.end() && owners->second > 1) return EarlierFate::Ambiguous;
    return EarlierFate::Moved;
}

std::string movedBlock(const EarlierAddress& a) {
    return "moved {\n  from = " + a.type + "." + a.earlier + "\n  to   = " + a.type + "." + a.label + "\n}\n";
}

std::string earlierImportLines(const EarlierAddress& a, EarlierFate fate) {
    const std::string now = a.type + "." + a.label;
    const std::string before = a.type + "." + a.earlier;
    const std::string n = shellQuote(now), b = shellQuote(before);
    switch (fate) {
        case EarlierFate::Moved:
            return "in_state " + n + " || if in_state " + b + "; then terraform state mv " + b + " " + n +
                   "; else terraform import " + n + " " + shellQuote(a.id) + "; fi\n";
        case EarlierFate::Ambiguous: {
            const std::string message = before + " is in the state, and earlier releases gave that address to more than "
                                        "one resource: move it by hand to the address of the one it holds "
                                        "(terraform state show, terraform state mv), then run this script again";
            return "in_state " + n + " || ! in_state " + b + " || { echo " + shellQuote(message) + " >&2; exit 1; }\n" +
                   script::importLine(now, a.id);
        }
        case EarlierFate::Declared:
            break;
    }
    return script::importLine(now, a.id);
}

}  // namespace tq::arm::tf
