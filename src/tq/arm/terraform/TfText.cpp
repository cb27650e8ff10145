/*
 * Turns Values into HCL expression text, outside text into Terraform-style names, and checks file
 * names taken from outside input. It also reads and appends whole files. hclValue calls itself for
 * list items and object members. isTfIdentifier reuses tfName, and appendFile builds its new
 * content with readFile before handing it to writeFileAtomic.
 */
#include "tq/arm/terraform/TfText.h"

#include <cctype>
#include <fstream>
#include <sstream>

namespace tq::arm::tf {

// Every non-null value goes through pyStr and is then quoted, so the result is always an HCL
// string; hclValue instead keeps numbers and bools unquoted.
std::string hclText(const Value& v) { return v.is_null() ? "null" : hcl::quote(pyStr(v)); }

std::string hclValue(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null:
            return "null";
        case Value::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case Value::value_t::string:
            return hcl::quote(v.get<std::string>());
        case Value::value_t::number_integer:
        case Value::value_t::number_unsigned:
        case Value::value_t::number_float:
            // Numbers use the Value's own dump text, e.g. 5 gives 5 and 1.5 gives 1.5.
            return v.dump();
        case Value::value_t::array: {
            std::string out = "[";
            // For example, [1, "a"] gives [1, "a"], with every item written by this same function.
            for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + hclValue(v[i]);
            return out + "]";
        }
        case Value::value_t::object: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, item] : v.items()) {
                out += (first ? " " : ", ") + hcl::quote(k) + " = " + hclValue(item);
                first = false;
            }
            // An empty object gives "{}"; {"a": 1} gives { "a" = 1 }.
            return out + (first ? "}" : " }");
        }
        // Any type not listed above throws instead of writing something Terraform would misread.
        default:
            throw TypeError("value of type " + std::string(v.type_name()) + " cannot be written as HCL");
    }
}

std::string tfName(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        // This is one output byte per input byte, so the length never changes: "hub.a" gives
        // "hub_a".
        const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
        out += ok ? c : '_';
    }
    return out;
}

bool isTfIdentifier(std::string_view name) {
    if (name.empty()) return false;
    const unsigned char first = static_cast<unsigned char>(name[0]);
    if (!std::isalpha(first) && first != '_') return false;
    // The name passes only when tfName would leave it unchanged: "9a" and "a.b" both fail.
    return tfName(name) == name;
}

std::string safeFileName(const std::string& name) {
    // Only what could lead out of the folder is refused: names such as "a..b" are Azure's own.
    if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string("/\0", 2)) != std::string::npos) {
        throw ValueError("'" + name + "' cannot be used as a file name");
    }
    return name;
}

void appendFile(const std::filesystem::path& path, const std::string& text) {
    std::error_code ec;
    // An error while checking counts as absent, so the file is written with the new text alone.
    if (!std::filesystem::exists(path, ec)) {
        writeFileAtomic(path, text);
        return;
    }
    // The whole old content is read and written again, so each append costs the file's full size.
    writeFileAtomic(path, readFile(path) + text);
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps the bytes as they are, including "\r\n" line ends and a byte-order mark.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace tq::arm::tf
