#include "tq/arm/core/YamlChecks.h"

#include <map>
#include <variant>
#include <vector>

#include "tq/core/TextScan.h"
#include "tq/log/Escape.h"

namespace tq::arm::core {

namespace {

// A host name, or an address in brackets, then maybe ":" and a port of at most five digits.
bool isAddress(std::string_view text) {
    scan::Cursor c(text);
    if (c.take("[")) {
        if (c.takeWhile([](char ch) { return scan::isHexDigit(ch) || ch == ':' || ch == '.'; }).empty() || !c.take("]"))
            return false;
    } else {
        // Labels of letters, digits and inner hyphens, joined by ".".
        do {
            const std::string_view label = c.takeWhile([](char ch) { return scan::isAsciiAlnum(ch) || ch == '-'; });
            if (label.empty() || label.front() == '-' || label.back() == '-') return false;
        } while (c.take("."));
    }
    if (c.take(":")) {
        const size_t digits = c.takeWhile(scan::isDigit).size();
        if (digits < 1 || digits > 5) return false;
    }
    return c.atEnd();
}

// A step of a path into the document: a mapping key or a list index.
using Step = std::variant<std::string, std::size_t>;
using Path = std::vector<Step>;

// "FILE, line L, column C" of the deepest node the path reaches in the file as written (a key
// that came in through a merge is found at the mapping that merges it).
std::string lineOf(const YAML::Node& doc, const Path& path, const std::string& name) {
    // Nodes are rebound with reset(): assigning one yaml-cpp node to another changes the
    // document instead.
    YAML::Mark mark = doc.Mark();
    YAML::Node node;
    node.reset(doc);
    for (const Step& step : path) {
        bool found = false;
        if (const auto* key = std::get_if<std::string>(&step)) {
            if (!node.IsMap()) break;
            for (auto it = node.begin(); it != node.end() && !found; ++it) {
                if (it->first.IsScalar() && it->first.Scalar() == *key) {
                    mark = it->first.Mark();
                    node.reset(it->second);
                    found = true;
                }
            }
        } else {
            const std::size_t index = std::get<std::size_t>(step);
            if (!node.IsSequence() || index >= node.size()) break;
            const YAML::Node item = static_cast<const YAML::Node&>(node)[index];
            mark = item.Mark();
            node.reset(item);
            found = true;
        }
        if (!found) break;
    }
    if (mark.line < 0) return name;
    return name + ", line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// A value as a message shows it: escaped, and cut short when long.
std::string shown(const Value& v) {
    std::string text = v.is_string() ? v.get<std::string>() : v.dump();
    if (text.size() > 80) text = text.substr(0, 77) + "...";
    return log::escapeControl(text);
}

const char* kindOf(const Value& v) {
    if (v.is_object()) return "a mapping";
    if (v.is_array()) return "a list";
    if (v.is_boolean()) return "true/false";
    if (v.is_number()) return "a number";
    if (v.is_null()) return "empty";
    return "a text";
}

struct Checker {
    const YAML::Node& doc;
    const std::string& name;

    [[noreturn]] void refuse(const Path& path, const std::string& what) const {
        throw ValueError(what + ", in " + lineOf(doc, path, name));
    }

    static std::string keyName(const Path& path) {
        for (auto it = path.rbegin(); it != path.rend(); ++it)
            if (const auto* key = std::get_if<std::string>(&*it)) return *key;
        return "";
    }

    // A host name or address, optionally with a port: what goes between "https://" and "/v1/".
    void address(const Value& v, const Path& path) const {
        if (!v.is_string() || !isAddress(v.get<std::string>()))
            refuse(path, "key '" + keyName(path) + "' must be the controller's address (host or host:port), not " +
                             std::string(kindOf(v)) + " '" + shown(v) + "'");
    }

    // A version or version constraint: one text (a number is taken as its digits).
    void version(const Value& v, const Path& path) const {
        if (!v.is_string() && !v.is_number())
            refuse(path, "key '" + keyName(path) + "' must be a version text, not " + std::string(kindOf(v)) + " '" +
                             shown(v) + "'");
    }

    // Tag name -> one value (text, number or true/false).
    void tags(const Value& v, const Path& path) const {
        if (!v.is_object())
            refuse(path, "key '" + keyName(path) + "' must map tag names to values, not " + std::string(kindOf(v)));
        for (const auto& [tag, value] : v.items()) {
            Path at = path;
            at.emplace_back(tag);
            if (value.is_object() || value.is_array())
                refuse(at, "tag '" + log::escapeControl(tag) + "' of key '" + keyName(path) + "' must have one value, not " +
                               kindOf(value));
        }
    }

    // Texts that become address prefixes inside quoted Terraform and controller values.
    void prefixes(const Value& v, const Path& path) const {
        const auto one = [&](const Value& item, const Path& at) {
            if (!item.is_string()) return;  // other kinds are the readers' concern
            const std::string& text = item.get<std::string>();
            for (char c : text) {
                const auto u = static_cast<unsigned char>(c);
                if (c == '"' || c == '\\' || u < 0x20 || u == 0x7F)
                    refuse(at, "address prefix '" + log::escapeControl(text) + "' of key '" + keyName(path) +
                                   "' holds a character no address prefix has ('\"', '\\\\' or a control character)");
            }
        };
        if (v.is_array()) {
            for (std::size_t i = 0; i < v.size(); ++i) {
                Path at = path;
                at.emplace_back(i);
                one(v[i], at);
            }
        } else {
            one(v, path);
        }
    }

    void vnets(const Value& v, const Path& path, std::size_t account) const {
        if (!v.is_array())
            refuse(path, "key 'vnets' of account_info entry " + std::to_string(account + 1) + " must be a list of VNet entries, not " +
                             kindOf(v));
        std::map<std::string, Path> seen;
        for (std::size_t i = 0; i < v.size(); ++i) {
            Path at = path;
            at.emplace_back(i);
            const Value& entry = v[i];
            if (!entry.is_object() || !entry.contains("vnet_name"))
                refuse(at, "entry " + std::to_string(i + 1) + " of key 'vnets' must be a mapping with vnet_name");
            Path nameAt = at;
            nameAt.emplace_back(std::string("vnet_name"));
            const Value& vnetName = entry["vnet_name"];
            if (!vnetName.is_string() && !vnetName.is_number())
                refuse(nameAt, "key 'vnet_name' must name a VNet, not " + std::string(kindOf(vnetName)));
            const std::string text = pyStr(vnetName);
            // Two entries of one VNet: only one of them could take effect.
            if (const auto [first, added] = seen.emplace(text, nameAt); !added)
                refuse(nameAt, "VNet '" + log::escapeControl(text) + "' is listed twice in account_info entry " +
                                   std::to_string(account + 1) + " (first in " + lineOf(doc, first->second, name) + ")");
            for (const char* key : {"nbra_cidr", "spoke_advertisement", "spoke_routes"}) {
                if (entry.contains(key)) {
                    Path keyAt = at;
                    keyAt.emplace_back(std::string(key));
                    prefixes(entry[key], keyAt);
                }
            }
            if (entry.contains("spoke_gw_tags") && !entry["spoke_gw_tags"].is_null()) {
                Path keyAt = at;
                keyAt.emplace_back(std::string("spoke_gw_tags"));
                tags(entry["spoke_gw_tags"], keyAt);
            }
        }
    }

    void accounts(const Value& v, const Path& path) const {
        if (!v.is_array()) refuse(path, "key 'account_info' must be a list of account entries, not " + std::string(kindOf(v)));
        for (std::size_t i = 0; i < v.size(); ++i) {
            Path at = path;
            at.emplace_back(i);
            const Value& account = v[i];
            if (!account.is_object()) refuse(at, "entry " + std::to_string(i + 1) + " of key 'account_info' must be a mapping");
            if (account.contains("vnets") && !account["vnets"].is_null()) {
                Path keyAt = at;
                keyAt.emplace_back(std::string("vnets"));
                vnets(account["vnets"], keyAt, i);
            }
            if (account.contains("filter_cidrs")) {
                Path keyAt = at;
                keyAt.emplace_back(std::string("filter_cidrs"));
                prefixes(account["filter_cidrs"], keyAt);
            }
        }
    }
};

// The value at section -> key when both are there and the value is not empty.
const Value* present(const Value& data, const char* section, const char* key) {
    const auto s = data.find(section);
    if (s == data.end() || !s->is_object()) return nullptr;
    const auto v = s->find(key);
    if (v == s->end() || v->is_null()) return nullptr;
    return &*v;
}

}  // namespace

void checkValueKinds(const YAML::Node& doc, const Value& data, const std::string& name) {
    if (!data.is_object()) return;
    const Checker check{doc, name};
    const auto pathOf = [](const char* section, const char* key) { return Path{std::string(section), std::string(key)}; };
    if (const Value* v = present(data, "nimbara", "controller_ip")) check.address(*v, pathOf("nimbara", "controller_ip"));
    for (const char* key : {"terraform_version", "nimbara_provider", "arm_provider", "aws_provider"})
        if (const Value* v = present(data, "terraform", key)) check.version(*v, pathOf("terraform", key));
    for (const char* key : {"route_table_tags", "subnet_tags"})
        if (const Value* v = present(data, "config", key)) check.tags(*v, pathOf("config", key));
    if (const Value* v = present(data, "switch_traffic", "allow_vnet_cidrs"))
        check.prefixes(*v, pathOf("switch_traffic", "allow_vnet_cidrs"));
    if (const auto a = data.find("account_info"); a != data.end() && !a->is_null())
        check.accounts(*a, Path{std::string("account_info")});
}

}  // namespace tq::arm::core
