#include "tq/arm/terraform/AddressMoves.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <regex>

#include "tq/arm/terraform/ImportScripts.h"
#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/Hcl.h"
#include "tq/core/Shell.h"

namespace tq::arm::tf {

namespace fs = std::filesystem;

std::set<std::string> declaredLabels(const fs::path& folder, const std::string& type) {
    static const std::regex block("resource[ \\t]+\"([^\"]+)\"[ \\t]+\"([^\"]+)\"");
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".tf") continue;
        const std::string text = readFile(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), block); it != std::sregex_iterator(); ++it) {
            if ((*it)[1] == type) out.insert((*it)[2]);
        }
    }
    return out;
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

// The text of a quoted HCL string as hcl::quote writes it; nullopt for any other form.
std::optional<std::string> unquoted(const std::string& quoted) {
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
    std::string text;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
        const char c = quoted[i];
        if ((c == '$' || c == '%') && i + 2 < quoted.size() && quoted[i + 1] == c && quoted[i + 2] == '{') {
            text += c;
            ++i;
            continue;
        }
        if (c != '\\' || i + 2 >= quoted.size()) {
            text += c;
            continue;
        }
        const char e = quoted[++i];
        if (e == 'n') text += '\n';
        else if (e == 'r') text += '\r';
        else if (e == 't') text += '\t';
        else if (e == 'u' && i + 5 < quoted.size() &&
                 std::all_of(quoted.begin() + static_cast<std::ptrdiff_t>(i) + 1, quoted.begin() + static_cast<std::ptrdiff_t>(i) + 5,
                             [](char h) { return std::isxdigit(static_cast<unsigned char>(h)) != 0; })) {
            text += static_cast<char>(std::stoi(quoted.substr(i + 1, 4), nullptr, 16));
            i += 4;
        } else {
            text += e;
        }
    }
    // Read back only what the writer would have written.
    if (hcl::quote(text) != quoted) return std::nullopt;
    return text;
}

// The value of a top-level attribute line of a block, as written ("" when absent).
std::string attribute(const std::string& block, const std::string& name) {
    const std::string key = "\n  " + name + " ";
    const size_t at = block.find(key);
    if (at == std::string::npos) return "";
    const size_t eq = block.find_first_not_of(' ', at + key.size());
    if (eq == std::string::npos || block[eq] != '=') return "";
    const size_t value = block.find_first_not_of(' ', eq + 1);
    const size_t end = block.find('\n', eq);
    return value == std::string::npos || value >= end ? std::string() : block.substr(value, end - value);
}

}  // namespace

std::vector<FolderSubnet> subnetsDeclaredIn(const std::string& text, const std::string& subscription) {
    static const std::regex head("resource \"azurerm_subnet\" \"([^\"]+)\" \\{\n");
    static const std::regex vnetRef("data\\.azurerm_virtual_network\\.([^ .]+)\\.name");
    std::vector<FolderSubnet> out;
    if (text.find("resource \"azurerm_subnet\"") == std::string::npos) return out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), head); it != std::sregex_iterator(); ++it) {
        const std::string label = (*it)[1].str();
        const size_t start = static_cast<size_t>(it->position(0));
        const size_t end = text.find("\n}\n", start);
        const std::string block = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        FolderSubnet s{label, label, "", "azurerm_subnet." + label};
        std::smatch ref;
        const std::string vnetAttr = attribute(block, "virtual_network_name");
        const auto name = unquoted(attribute(block, "name"));
        const auto rg = unquoted(attribute(block, "resource_group_name"));
        const auto vnet = std::regex_match(vnetAttr, ref, vnetRef) ? nameOfLabel(ref[1].str()) : std::nullopt;
        if (name && vnet) {
            s.owner = "subnet " + *name + " of vnet " + *vnet;
            // Only the two forms discovery writes: now's, or that of an earlier release.
            const std::string earlier = earlierSubnetLabel(*vnet, *name);
            if (label == subnetLabel(*vnet, *name) || label == earlier) s.earlier = earlier;
            if (rg && !subscription.empty())
                s.id = "/subscriptions/" + subscription + "/resourceGroups/" + *rg +
                       "/providers/Microsoft.Network/virtualNetworks/" + *vnet + "/subnets/" + *name;
        }
        out.push_back(std::move(s));
    }
    return out;
}

SubnetMoves subnetMoves(const std::vector<FolderSubnet>& folder) {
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
            blocks.emplace(earlier, movedBlock(a));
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
