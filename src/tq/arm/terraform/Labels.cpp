#include "tq/arm/terraform/Labels.h"

namespace tq::arm::tf {

namespace {

bool labelLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool labelDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Kept as it is: letters anywhere, digits and "-" after the first character.
bool keptAsIs(unsigned char c, bool first) { return labelLetter(c) || (!first && (labelDigit(c) || c == '-')); }

bool plainLabel(std::string_view name) {
    if (name.empty() || name.find("__") != std::string_view::npos) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c != '_' && !keptAsIs(c, i == 0)) return false;
    }
    return true;
}

// The encoded form, whatever the name: every character that is not kept becomes "__" and its
// two hex digits, "_" included.
std::string encoded(std::string_view name) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (keptAsIs(c, i == 0)) {
            out += static_cast<char>(c);
        } else {
            out += "__";
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A VNet name whose label holds no "_" at all: the first "_" of its subnets' labels is then the
// one that joins the two parts.
bool bareVnetName(std::string_view name) {
    if (name.empty()) return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (!keptAsIs(static_cast<unsigned char>(name[i]), i == 0)) return false;
    return true;
}

}  // namespace

std::string tfLabel(std::string_view name) {
    if (plainLabel(name)) return std::string(name);
    const std::string out = encoded(name);
    // The empty name still needs a label of its own.
    return out.empty() ? std::string("__") : out;
}

std::string moduleLabel(std::string_view vnetName) { return tfLabel(vnetName); }

std::string subnetLabel(std::string_view vnetName, std::string_view subnetName) {
    // "a" + "b_c" and "a_b" + "c" must not meet in "a_b_c": a VNet part other than a bare name
    // is always encoded, so its own "_" only come as "__" + two hex digits; and a subnet part
    // never begins with a single "_", which could pass for such a pair.
    const std::string vnetPart = bareVnetName(vnetName) ? std::string(vnetName) : encoded(vnetName);
    const bool leadingUnderscore = !subnetName.empty() && subnetName.front() == '_' && plainLabel(subnetName);
    return vnetPart + "_" + (leadingUnderscore ? encoded(subnetName) : tfLabel(subnetName));
}

std::string earlierSubnetLabel(std::string_view vnetName, std::string_view subnetName) {
    return tfLabel(vnetName) + "_" + tfLabel(subnetName);
}

std::string routeTablesVariable(std::string_view vnetName) { return "route_tables_" + tfLabel(vnetName); }

bool LabelRegistry::claim(const std::string& label, const std::string& owner, std::string* holder) {
    auto [it, added] = owners_.emplace(label, owner);
    if (added || it->second == owner) return true;
    if (holder) *holder = it->second;
    return false;
}

}  // namespace tq::arm::tf
