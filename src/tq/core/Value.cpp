/*
 * Gives nlohmann ordered_json values the behaviour of Python's dictionaries, lists and texts. That
 * covers subscripting that throws KeyError, IndexError or TypeError with Python's messages, str()
 * and repr() texts, truthiness, len(), and a few string methods. pyStr and containerStr call each
 * other through reprOf, so a list or mapping prints its texts quoted by pyRepr, while a top-level
 * text prints bare. pyFloatStr rebuilds Python's float text from the shortest round-trip
 * scientific form that std::to_chars gives.
 */
#include "tq/core/Value.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace tq {

namespace {
// Returns Python's type names for messages; every kind without its own case, integers included, is
// named "int".
const char* typeName(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "NoneType";
        case Value::value_t::boolean: return "bool";
        case Value::value_t::string: return "str";
        case Value::value_t::array: return "list";
        case Value::value_t::object: return "dict";
        case Value::value_t::number_float: return "float";
        default: return "int";
    }
}

// Declared ahead because containerStr and reprOf call each other.
std::string reprOf(const Value& v);

std::string containerStr(const Value& v) {
    std::string out;
    if (v.is_array()) {
        out = "[";
        bool first = true;
        for (const auto& item : v) {
            if (!first) out += ", ";
            first = false;
            out += reprOf(item);
        }
        return out + "]";
    }
    out = "{";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        // Keys are always texts, so they print quoted, as in {'a': 1}.
        out += pyRepr(it.key()) + ": " + reprOf(it.value());
    }
    return out + "}";
}

// Inside a container, texts print as repr and everything else as str, so ["x", 1] prints ['x', 1].
std::string reprOf(const Value& v) { return v.is_string() ? pyRepr(v.get<std::string>()) : pyStr(v); }
}  // namespace

const Value& at(const Value& v, std::string_view key) {
    // The message names the key asked for as well as Python's type name, for example 'list' object
    // is not subscriptable by 'x'.
    if (!v.is_object()) throw TypeError(std::string("'") + typeName(v) + "' object is not subscriptable by '" + std::string(key) + "'");
    auto it = v.find(key);
    if (it == v.end()) throw KeyError("missing key " + pyRepr(std::string(key)));
    return *it;
}

Value& at(Value& v, std::string_view key) {
    // The non-const overload reuses the const lookup; the cast only restores the constness of the
    // v it was given.
    return const_cast<Value&>(at(static_cast<const Value&>(v), key));
}

const Value& at(const Value& v, long index) {
    if (!v.is_array()) throw TypeError(std::string("'") + typeName(v) + "' object is not a list");
    long n = static_cast<long>(v.size());
    // On a list of 3, index -1 gives 2, while -4 gives -1 and throws IndexError.
    long i = index < 0 ? index + n : index;
    if (i < 0 || i >= n) throw IndexError("list index out of range");
    return v[static_cast<size_t>(i)];
}

bool has(const Value& v, std::string_view key) { return v.is_object() && v.find(key) != v.end(); }

// The result is returned by value, so the caller may change it without touching v.
Value get(const Value& v, std::string_view key, const Value& fallback) {
    if (!v.is_object()) return fallback;
    auto it = v.find(key);
    return it == v.end() ? fallback : *it;
}

std::string pyRepr(const std::string& s) {
    // Double quotes are used only when the text holds ' and no "; with both kinds present, single
    // quotes are used and each ' is escaped. So it's becomes "it's".
    char quote = (s.find('\'') != std::string::npos && s.find('"') == std::string::npos) ? '"' : '\'';
    std::string out(1, quote);
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == quote) {
                    out += '\\';
                    out += c;
                } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
    return out + quote;
}

std::string pyFloatStr(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    char buf[64];
    // Scientific form without a precision gives the shortest digits that read back to the same
    // double, so 12345.0 becomes "1.2345e+04".
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci looks like "-1.2345e+05": split into sign, digits and exponent.
    bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    auto epos = sci.find('e');
    // With the sign removed, 12345.0 yields exp 4 and the digits "12345", without the point.
    int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits += c;
    std::string out;
    // Python switches to exponent form below 1e-4 and from 1e16 on: 0.00001 prints 1e-05 and 1e16
    // prints 1e+16, while 0.0001 prints 0.0001.
    if (exp < -4 || exp >= 16) {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    } else if (exp < 0) {
        // 0.0015 has exp -3 and digits "15", giving "0." + "00" + "15".
        out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
    } else {
        size_t intLen = static_cast<size_t>(exp) + 1;
        if (digits.size() <= intLen) {
            // Integral values pad with zeros and add ".0": 1200.0 has digits "12", exp 3 and
            // intLen 4, giving "1200.0".
            out = digits + std::string(intLen - digits.size(), '0') + ".0";
        } else {
            // 123.45 has digits "12345", exp 2 and intLen 3, giving "123" + "." + "45".
            out = digits.substr(0, intLen) + "." + digits.substr(intLen);
        }
    }
    // Negative zero keeps its sign, so "-0e+00" becomes "-0.0".
    return neg ? "-" + out : out;
}

std::string pyStr(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return "None";
        case Value::value_t::boolean: return v.get<bool>() ? "True" : "False";
        case Value::value_t::string: return v.get<std::string>();
        case Value::value_t::number_integer: return std::to_string(v.get<long long>());
        case Value::value_t::number_unsigned: return std::to_string(v.get<unsigned long long>());
        case Value::value_t::number_float: return pyFloatStr(v.get<double>());
        case Value::value_t::array:
        case Value::value_t::object: return containerStr(v);
        // Kinds with no case of their own fall back to nlohmann's JSON text.
        default: return v.dump();
    }
}

bool pyTruthy(const Value& v) {
    switch (v.type()) {
        case Value::value_t::null: return false;
        case Value::value_t::boolean: return v.get<bool>();
        // Empty texts, zeros and empty lists or mappings are false, as in Python.
        case Value::value_t::string: return !v.get_ref<const std::string&>().empty();
        case Value::value_t::number_integer: return v.get<long long>() != 0;
        case Value::value_t::number_unsigned: return v.get<unsigned long long>() != 0;
        case Value::value_t::number_float: return v.get<double>() != 0.0;
        case Value::value_t::array:
        case Value::value_t::object: return !v.empty();
        default: return false;
    }
}

bool pyEqualsTrue(const Value& v) {
    if (v.is_boolean()) return v.get<bool>();
    // get<double> also reads integers, so 1, 1.0 and true all match, while the text "1" does not.
    if (v.is_number()) return v.get<double>() == 1.0;
    return false;
}

bool pyEqualsFalse(const Value& v) {
    if (v.is_boolean()) return !v.get<bool>();
    if (v.is_number()) return v.get<double>() == 0.0;
    return false;
}

bool isPyInt(const Value& v) { return v.is_boolean() || v.is_number_integer(); }
bool isPyStr(const Value& v) { return v.is_string(); }

size_t pyLen(const Value& v) {
    if (v.is_string()) {
        size_t n = 0;
        for (unsigned char c : v.get_ref<const std::string&>())
            if ((c & 0xC0) != 0x80) ++n;
        return n;
    }
    if (v.is_array() || v.is_object()) return v.size();
    throw TypeError(std::string("object of type '") + typeName(v) + "' has no len()");
}

std::string pyReplace(const std::string& s, const std::string& old, const std::string& repl) {
    if (old.empty()) {
        // Python inserts the replacement before every character and at the end; a character
        // is a whole UTF-8 sequence, so continuation bytes stay with their lead byte.
        std::string out = repl;
        // pyReplace("ab", "", "-") gives "-a-b-".
        for (size_t i = 0; i < s.size(); ++i) {
            out += s[i];
            const bool lastOfCharacter =
                i + 1 == s.size() || (static_cast<unsigned char>(s[i + 1]) & 0xC0) != 0x80;
            if (lastOfCharacter) out += repl;
        }
        return out;
    }
    std::string out;
    size_t pos = 0;
    // Matches are taken left to right without overlap, so replacing "aa" in "aaa" makes one
    // replacement and keeps the trailing "a".
    for (size_t hit; (hit = s.find(old, pos)) != std::string::npos; pos = hit + old.size()) {
        out.append(s, pos, hit - pos);
        out += repl;
    }
    out.append(s, pos, std::string::npos);
    return out;
}

std::vector<std::string> pySplit(const std::string& s, const std::string& sep) {
    // An empty separator would match at pos forever without moving forward, so it is rejected the
    // way Python rejects it.
    if (sep.empty()) throw ValueError("empty separator");
    std::vector<std::string> parts;
    size_t pos = 0;
    for (size_t hit; (hit = s.find(sep, pos)) != std::string::npos; pos = hit + sep.size())
        parts.push_back(s.substr(pos, hit - pos));
    // The last part is pushed after the loop, so "/a//b" split on "/" gives ["", "a", "", "b"] and
    // an empty text gives [""].
    parts.push_back(s.substr(pos));
    return parts;
}

std::string pyJoin(const std::vector<std::string>& parts, const std::string& sep) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool endsWith(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

std::string toLower(std::string s) {
    // The cast to unsigned char keeps bytes from 0x80 up out of tolower's negative range;
    // lower-casing follows the C locale in effect.
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string idPart(const std::string& id, long index) {
    // pySplit(id, "/")[index] without building every part: ids are read this way in loops.
    const long n = static_cast<long>(std::count(id.begin(), id.end(), '/')) + 1;
    const long i = index < 0 ? index + n : index;
    if (i < 0 || i >= n) throw IndexError("list index out of range");
    size_t start = 0;
    // This steps past i slashes; the range check above ensures each find succeeds.
    for (long k = 0; k < i; ++k) start = id.find('/', start) + 1;
    const size_t end = id.find('/', start);
    // For the last part, find gives npos and substr runs to the end, so idPart("/a/b", -1) gives
    // "b".
    return id.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace tq
