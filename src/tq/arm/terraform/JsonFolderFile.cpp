// A `*.tf.json` file of the account folder read back: the same declarations as a file in the
// native syntax, in Terraform's JSON syntax. There every level of block labels, and a block's
// body, is an object or an array of such objects, and a "//" member is a comment.
#include <set>
#include <vector>

#include "tq/arm/terraform/AddressMoves.h"
#include "tq/core/TextScan.h"
#include "tq/core/Value.h"

namespace tq::arm::tf {

namespace {

[[noreturn]] void refuseJson(const std::string& where, const std::string& what) {
    throw ConfigFileError(where.empty() ? what : where + ": " + what);
}

// Parses the text, refusing a key given twice in one object: which of the two Terraform takes
// cannot be told from the parsed value.
Value parseJsonConfig(const std::string& text) {
    std::vector<std::set<std::string>> keys;
    std::string repeated;
    const Value::parser_callback_t noteKeys = [&](int, Value::parse_event_t event, Value& parsed) {
        if (event == Value::parse_event_t::object_start) keys.emplace_back();
        if (event == Value::parse_event_t::object_end && !keys.empty()) keys.pop_back();
        if (event == Value::parse_event_t::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
            repeated.empty())
            repeated = parsed.get<std::string>();
        return true;
    };
    Value root;
    try {
        root = Value::parse(text, noteKeys);
    } catch (const Value::parse_error& e) {
        // "[json.exception.parse_error.101] parse error at line 3, column 1: ..." without its tag.
        const std::string what = e.what();
        const size_t at = what.find("line ");
        refuseJson("", "not valid JSON: " + (at == std::string::npos ? what : what.substr(at)));
    }
    // Terraform takes such a file: what it is told to do is this program's own.
    if (!repeated.empty())
        throw ConfigFileError("it repeats the key \"" + repeated + "\" in one object, which tq-discovery cannot read unambiguously",
                              "remove the repeat");
    if (!root.is_object()) refuseJson("", "the file is not a JSON object");
    return root;
}

// Each named member of one level: an object, or an array of objects taken together.
template <typename F>
void forEachJsonMember(const Value& level, const std::string& where, F&& f) {
    const auto members = [&](const Value& object) {
        for (auto it = object.begin(); it != object.end(); ++it)
            if (it.key() != "//") f(it.key(), it.value());
    };
    if (level.is_object()) return members(level);
    if (!level.is_array()) refuseJson(where, "expected an object or an array of objects");
    for (const auto& element : level) {
        if (!element.is_object()) refuseJson(where, "expected an object or an array of objects");
        members(element);
    }
}

// Each block body at one place: an object, or an array of objects (one block each).
template <typename F>
void forEachJsonBody(const Value& bodies, const std::string& where, F&& f) {
    if (bodies.is_object()) return f(bodies);
    if (!bodies.is_array()) refuseJson(where, "a block body must be an object or an array of objects");
    for (const auto& body : bodies) {
        if (!body.is_object()) refuseJson(where, "a block body must be an object or an array of objects");
        f(body);
    }
}

// A string member that holds no template sequence: its text, as a literal string reads.
std::optional<std::string> jsonLiteral(const Value& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    const std::string& text = it->get_ref<const std::string&>();
    if (text.find("${") != std::string::npos || text.find("%{") != std::string::npos) return std::nullopt;
    return text;
}

// The parts of a string member that is one plain reference, "${data.x.y.name}".
std::optional<std::vector<std::string>> jsonReference(const Value& body, const char* name) {
    const auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    scan::Cursor c(it->get_ref<const std::string&>());
    if (!c.take("${")) return std::nullopt;
    c.takeWhile(scan::isSpace);
    std::vector<std::string> parts;
    do {
        const auto part = c.takeIdentifier();
        if (!part) return std::nullopt;
        parts.emplace_back(*part);
    } while (c.take("."));
    c.takeWhile(scan::isSpace);
    if (!c.take("}") || !c.atEnd()) return std::nullopt;
    return parts;
}

// A moved block: in this syntax its ends are strings holding the address expressions.
MovedBlock jsonMovedBlock(const Value& body, const std::string& where) {
    const auto end = [&](const char* name) {
        const auto it = body.find(name);
        if (it == body.end() || !it->is_string()) refuseJson(where, std::string("\"") + name + "\" must be a string");
        return it->get<std::string>();
    };
    MovedBlock m{end("from"), end("to"), ""};
    const auto plain = [](const std::string& address) {
        const auto parts = scan::dottedIdentifiers(address);
        return parts && parts->size() == 2;
    };
    if (!plain(m.from) || !plain(m.to))
        m.text = "moved {\n  from = " + m.from + "\n  to   = " + m.to + "\n}\n";
    return m;
}

}  // namespace

FolderFile readJsonFolderFile(const std::string& text, const std::string& subscription) {
    const Value root = parseJsonConfig(text);
    FolderFile out;
    for (const char* kind : {"resource", "data"}) {
        const auto blocks = root.find(kind);
        if (blocks == root.end()) continue;
        const std::string prefix = std::string(kind) == "data" ? "data." : "";
        forEachJsonMember(*blocks, kind, [&](const std::string& type, const Value& labels) {
            forEachJsonMember(labels, std::string(kind) + "." + type, [&](const std::string& label, const Value& bodies) {
                const std::string address = type + "." + label;
                forEachJsonBody(bodies, prefix + address, [&](const Value& body) {
                    out.addresses.insert(prefix + address);
                    if (prefix.empty() && type == "azurerm_subnet")
                        out.subnets.push_back(subnetDeclaredAt(label, jsonLiteral(body, "name"),
                                                               jsonLiteral(body, "resource_group_name"),
                                                               jsonReference(body, "virtual_network_name"), subscription));
                });
            });
        });
    }
    if (const auto modules = root.find("module"); modules != root.end()) {
        forEachJsonMember(*modules, "module", [&](const std::string& name, const Value& bodies) {
            forEachJsonBody(bodies, "module." + name, [&](const Value&) { out.addresses.insert("module." + name); });
        });
    }
    if (const auto moved = root.find("moved"); moved != root.end())
        forEachJsonBody(*moved, "moved", [&](const Value& body) { out.moves.push_back(jsonMovedBlock(body, "moved")); });
    return out;
}

}  // namespace tq::arm::tf
