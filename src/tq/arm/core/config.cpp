/*
 * Converts a YAML file or text into a nested Value tree using YAML 1.1 typing. load_from_yaml and
 * load_from_yaml_text parse with yaml-cpp and turn its errors into ValueError naming the file.
 * loadDocuments then accepts at most one document and walks it with convert, which hands scalars
 * to convertScalar and mappings to convertMap. During the walk, one YamlWalk counts values and
 * text bytes and tracks the nearest key for messages. After conversion, the folder options and
 * value kinds are checked against the parsed nodes, so that errors can cite lines.
 */
#include "tq/arm/core/config.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>

#include "tq/arm/core/YamlChecks.h"
#include "tq/arm/core/yaml_scalar_forms.h"

namespace tq::arm::core {

namespace {

// Full forms of the core tags ("!!str" and the rest) as yaml-cpp reports them on explicitly tagged
// nodes; convertScalar refuses any other tag except "!" and "?".
const std::string kTagStr = "tag:yaml.org,2002:str";
const std::string kTagInt = "tag:yaml.org,2002:int";
const std::string kTagFloat = "tag:yaml.org,2002:float";
const std::string kTagBool = "tag:yaml.org,2002:bool";
const std::string kTagNull = "tag:yaml.org,2002:null";
const std::string kTagMap = "tag:yaml.org,2002:map";
const std::string kTagSeq = "tag:yaml.org,2002:seq";

// "_" is a digit separator in YAML 1.1 numbers, so "1_000" must read as 1000 before strtoull or
// strtod see it.
std::string withoutUnderscores(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != '_') out += c;
    return out;
}

// Splits a leading sign off; returns -1 or +1.
int takeSign(std::string& s) {
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        int sign = s[0] == '-' ? -1 : 1;
        // The sign is removed so that the base prefixes ("0x", "0b", a leading 0) are found at
        // index 0.
        s.erase(0, 1);
        return sign;
    }
    return 1;
}

// The magnitude is held unsigned so that the most negative long long still fits. Example: "-0x1_0"
// becomes "0x10" with sign -1, is read in base 16 as 16, and gives -16.
Value parseInt(const std::string& text) {
    std::string s = withoutUnderscores(text);
    int sign = takeSign(s);
    unsigned long long magnitude = 0;
    // strtoull must consume the whole part: an empty part (end stays at the start, as in "0x"),
    // leftover characters or ERANGE all raise the same error.
    auto accumulate = [&](const std::string& digits, unsigned base) {
        errno = 0;
        char* end = nullptr;
        unsigned long long v = std::strtoull(digits.c_str(), &end, static_cast<int>(base));
        if (errno == ERANGE || end == digits.c_str() || *end != '\0') throw ValueError("integer out of range: " + text);
        return v;
    };
    if (s.find(':') != std::string::npos) {  // sexagesimal, e.g. 1:30 -> 90
        for (const auto& part : pySplit(s, ":")) {
            // Checked before the multiply so that magnitude * 60 cannot wrap. Example: "1:30:00"
            // gives (1*60+30)*60+0 = 5400.
            if (magnitude > std::numeric_limits<unsigned long long>::max() / 60) throw ValueError("integer out of range: " + text);
            magnitude = magnitude * 60 + accumulate(part, 10);
        }
    } else if (s.rfind("0b", 0) == 0) {
        magnitude = accumulate(s.substr(2), 2);
    } else if (s.rfind("0x", 0) == 0) {
        magnitude = accumulate(s.substr(2), 16);
    } else if (s.size() > 1 && s[0] == '0') {
        magnitude = accumulate(s.substr(1), 8);
    } else {
        magnitude = accumulate(s, 10);
    }
    constexpr auto maxPositive = static_cast<unsigned long long>(std::numeric_limits<long long>::max());
    if (sign < 0) {
        // The negative limit is one larger than the positive one, so "-9223372036854775808"
        // (magnitude maxPositive+1) is accepted; the unsigned subtraction gives the bit pattern of
        // the negative value.
        if (magnitude > maxPositive + 1) throw ValueError("integer out of range: " + text);
        return Value(static_cast<long long>(0ULL - magnitude));
    }
    if (magnitude > maxPositive) throw ValueError("integer out of range: " + text);
    return Value(static_cast<long long>(magnitude));
}

// ".inf" and ".nan" match in any letter case; the sign applies to infinity but not to NaN.
Value parseFloat(const std::string& text) {
    std::string s = withoutUnderscores(text);
    int sign = takeSign(s);
    std::string lower = toLower(s);
    if (lower == ".inf") return Value(sign * std::numeric_limits<double>::infinity());
    if (lower == ".nan") return Value(std::numeric_limits<double>::quiet_NaN());
    double v = 0;
    if (s.find(':') != std::string::npos) {
        auto parts = pySplit(s, ":");
        // Parts combine in base 60 like integers: "1:30.5" gives 1*60 + 30.5 = 90.5. strtod's end
        // pointer is not checked, so trailing characters are ignored here.
        for (size_t i = 0; i + 1 < parts.size(); ++i) v = v * 60 + std::strtod(parts[i].c_str(), nullptr);
        v = v * 60 + std::strtod(parts.back().c_str(), nullptr);
    } else {
        v = std::strtod(s.c_str(), nullptr);
    }
    return Value(sign * v);
}

// yaml-cpp marks are 0-based and are shown 1-based; a node without a mark (line < 0) gives the
// file name alone.
std::string where(const YAML::Node& node, const std::string& name) {
    auto mark = node.Mark();
    if (mark.line < 0) return name;
    return name + ", line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
}

// Aliases let a small file describe a huge tree ("a: &a [x, x, x]", "b: &b [*a, *a, *a]", ...,
// or a few aliases of a long text): the copy is bounded by the number of values it makes and by
// the bytes of their texts, both far above any real configuration.
constexpr std::size_t kMaxValues = 1'000'000;
// 64 << 20 bytes is 64 MiB; the message shifts back by 20 to print 64.
constexpr std::size_t kMaxTextBytes = std::size_t{64} << 20;

// One conversion: the file's name for messages, the values and text bytes made so far and the
// nearest mapping key (for messages about a value).
struct YamlWalk {
    std::string name;
    std::size_t values = 0;
    std::size_t bytes = 0;
    // Set by convertMap around each value and restored afterwards, so that a bad value nested in
    // lists still names its enclosing key.
    std::string key;

    // Called for every key and scalar text, including each repeat of an aliased text, so that a
    // few aliases of one long text reach the limit.
    void addText(std::size_t size) {
        bytes += size;
        if (bytes > kMaxTextBytes)
            throw ValueError("YAML file " + name + " holds or expands (through its aliases) to more than " +
                             std::to_string(kMaxTextBytes >> 20) + " MiB of text; refused");
    }
};

// The lead byte gives the length (1 to 4) and continuation bytes must be 10xxxxxx. Overlong forms,
// surrogates (ED A0..BF) and values above U+10FFFF (F4 90+ or a lead byte above F4) are refused.
// Example: C0 80 has length 2 but a lead byte below C2, so it is overlong and refused.
bool validUtf8(const std::string& s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        // The second byte; the index is clamped so that a one-byte character at the end does not
        // read past the text, and c1 is only used when len > 1.
        const auto c1 = static_cast<unsigned char>(s[i + 1 < s.size() ? i + 1 : i]);
        if (len == 2 && c < 0xC2) return false;                                         // overlong
        if (len == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return false;  // overlong, surrogate
        if (len == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90))) return false;
        i += len;
    }
    return true;
}

// Declared ahead because convertMap and convert recurse into each other.
Value convert(const YAML::Node& node, YamlWalk& walk, int depth);

// The tag decides the type. "!" (yaml-cpp's tag for quoted scalars) and "!!str" give text, "?" or
// no tag goes to resolvePlainScalar, and each core tag needs text its check accepts. Example:
// "!!int abc" fails isYamlInt and reaches the "does not fit its tag" error.
Value convertScalar(const YAML::Node& node, const std::string& name) {
    const std::string& tag = node.Tag();
    if (node.IsNull()) {
        // An empty "!!str" node counts as null for yaml-cpp but must still be the empty text.
        if (tag == kTagStr) return Value("");
        return Value(nullptr);
    }
    const std::string& text = node.Scalar();
    if (tag == "!" || tag == kTagStr) return Value(text);
    if (tag == "?" || tag.empty()) return resolvePlainScalar(text);
    if (tag == kTagNull) {
        if (isYamlNull(text)) return Value(nullptr);
    } else if (tag == kTagBool) {
        if (isYamlTrue(text)) return Value(true);
        if (isYamlFalse(text)) return Value(false);
    } else if (tag == kTagInt) {
        if (isYamlInt(text)) return parseInt(text);
    } else if (tag == kTagFloat) {
        if (isYamlFloat(text)) return parseFloat(text);
        // An integer text under "!!float" is accepted and widened, so "!!float 3" gives 3.0.
        if (isYamlInt(text)) return Value(static_cast<double>(parseInt(text).get<long long>()));
    } else {
        throw ValueError("unsupported YAML tag " + tag + " in " + where(node, name));
    }
    throw ValueError("value '" + text + "' does not fit its tag " + tag + " in " + where(node, name));
}

// A mapping key as text: text keys as written, other scalars in their text form.
std::string keyText(const YAML::Node& key, const std::string& name) {
    // Sequence and mapping keys are refused because an object key of the output must be text.
    if (!key.IsScalar() && !key.IsNull()) throw ValueError("unsupported complex mapping key in " + where(key, name));
    Value k = convertScalar(key, name);
    return pyStr(k);
}

// Only a plain "<<" is a merge key; a quoted "<<" carries tag "!" and stays an ordinary key.
bool isMergeKey(const YAML::Node& key) { return key.IsScalar() && key.Tag() == "?" && key.Scalar() == "<<"; }

// Assigns key -> value, keeping the position of a key already present.
void put(Value& out, const std::string& key, Value value) { out[key] = std::move(value); }

// Merged entries are written first, then the mapping's own keys overwrite any of the same name.
// Example: "<<: [{a: 1}, {a: 2}], a: 3" writes a=2, then a=1 (the first listed wins), then the own
// a=3.
Value convertMap(const YAML::Node& node, YamlWalk& walk, int depth) {
    const std::string& name = walk.name;
    if (!node.Tag().empty() && node.Tag() != "?" && node.Tag() != kTagMap && node.Tag() != "!")
        throw ValueError("unsupported YAML tag " + node.Tag() + " in " + where(node, name));
    // Merged mappings come first (the first listed wins), then the mapping's own keys win.
    std::vector<std::pair<std::string, Value>> merged;
    std::vector<std::pair<std::string, Value>> own;
    // Only the mapping's own keys are checked for repeats; a key that both comes from a merge and
    // is written in the mapping is an override, not a duplicate.
    std::map<std::string, int> ownLine;  // key -> line where it was first written
    const std::string outerKey = walk.key;
    for (auto it = node.begin(); it != node.end(); ++it) {
        const YAML::Node key = it->first;
        const YAML::Node val = it->second;
        if (isMergeKey(key)) {
            const YAML::Node& src = val;
            std::vector<Value> sources;
            if (src.IsMap()) {
                // Merge sources go through convert at depth + 1, so they count toward the value,
                // byte and depth limits like any other node.
                sources.push_back(convert(src, walk, depth + 1));
            } else if (src.IsSequence()) {
                for (std::size_t i = 0; i < src.size(); ++i) {
                    const YAML::Node item = src[i];
                    if (!item.IsMap()) throw ValueError("merge key '<<' expects mappings in " + where(item, name));
                    sources.push_back(convert(item, walk, depth + 1));
                }
            } else {
                throw ValueError("merge key '<<' expects a mapping or a list of mappings in " + where(src, name));
            }
            // Reversed because put overwrites, so the first listed source must be written last.
            for (auto s = sources.rbegin(); s != sources.rend(); ++s)
                for (auto kv = s->begin(); kv != s->end(); ++kv) merged.emplace_back(kv.key(), kv.value());
        } else {
            // Checked before keyText because the key text becomes a key of the output.
            if (key.IsScalar() && !validUtf8(key.Scalar()))
                throw ValueError("a key is not valid UTF-8 in " + where(key, name) + " (the file must be UTF-8)");
            std::string text = keyText(key, name);
            walk.addText(text.size());
            // A mapping may not repeat a key: taking the last silently would drop a setting.
            const int line = key.Mark().line + 1;
            // The first writing's 1-based line is kept so that the error can name both places.
            if (auto [first, added] = ownLine.emplace(text, line); !added)
                throw ValueError("key '" + text + "' appears twice in one mapping in " + where(key, name) +
                                 " (first at line " + std::to_string(first->second) + ")");
            // Restored after each value so that the next sibling and later messages at this level
            // report the right key.
            walk.key = text;
            own.emplace_back(std::move(text), convert(val, walk, depth + 1));
            walk.key = outerKey;
        }
    }
    Value out = Value::object();
    for (auto& [k, v] : merged) put(out, k, std::move(v));
    for (auto& [k, v] : own) put(out, k, std::move(v));
    return out;
}

// Depth and total value count are checked before the node is looked at, so deeply nested or
// alias-expanded trees stop early; each aliased subtree is converted and counted again at every
// use.
Value convert(const YAML::Node& node, YamlWalk& walk, int depth) {
    const std::string& name = walk.name;
    if (depth > 512) throw ValueError("YAML nesting too deep in " + where(node, name));
    if (++walk.values > kMaxValues)
        throw ValueError("YAML file " + name + " expands to more than " + std::to_string(kMaxValues) +
                         " values through its aliases; refused");
    switch (node.Type()) {
        case YAML::NodeType::Null:
        case YAML::NodeType::Scalar:
            // Null nodes carry no scalar text, so only scalars add bytes and get the UTF-8 check.
            if (node.IsScalar()) walk.addText(node.Scalar().size());
            if (node.IsScalar() && !validUtf8(node.Scalar()))
                throw ValueError((walk.key.empty() ? std::string("a value") : "the value of key '" + walk.key + "'") +
                                 " is not valid UTF-8 in " + where(node, name) + " (the file must be UTF-8)");
            return convertScalar(node, name);
        case YAML::NodeType::Sequence: {
            if (!node.Tag().empty() && node.Tag() != "?" && node.Tag() != kTagSeq && node.Tag() != "!")
                throw ValueError("unsupported YAML tag " + node.Tag() + " in " + where(node, name));
            Value out = Value::array();
            for (std::size_t i = 0; i < node.size(); ++i) out.push_back(convert(node[i], walk, depth + 1));
            return out;
        }
        case YAML::NodeType::Map: return convertMap(node, walk, depth);
        // Any other node type becomes null.
        default: return Value(nullptr);
    }
}

// Options that name a folder must be text (a number is taken as its digits): a missing value
// would otherwise become a folder named "None".
void checkFolderOptions(const YAML::Node& doc, const Value& data, const std::string& name) {
    struct FolderOption {
        const char* section;  // "" for the top level
        const char* key;
    };
    // Folder options checked: terraform.terraform_output and the top-level log_output.
    static const FolderOption options[] = {{"terraform", "terraform_output"}, {"", "log_output"}};
    if (!data.is_object()) return;
    for (const auto& option : options) {
        const Value* section = &data;
        if (*option.section) {
            auto it = data.find(option.section);
            // A missing or non-mapping section leaves nothing to check for that option.
            if (it == data.end() || !it->is_object()) continue;
            section = &*it;
        }
        auto value = section->find(option.key);
        // Absent, text and number values pass; null, true/false, lists and mappings are refused.
        // Example: "log_output:" with nothing after it is null and is refused.
        if (value == section->end() || value->is_string() || value->is_number()) continue;
        // The line of the key, when the file writes it there itself (not through a merge).
        std::string at = name;
        // Searches the raw node for the key to cite its line; a key brought in by a merge is not
        // found there, and the message names only the file.
        const YAML::Node sectionNode = *option.section ? doc[option.section] : doc;
        if (sectionNode.IsMap())
            for (auto n = sectionNode.begin(); n != sectionNode.end(); ++n)
                if (n->first.IsScalar() && n->first.Scalar() == option.key) at = where(n->first, name);
        const std::string in = *option.section ? " in section " + std::string(option.section) : "";
        throw ValueError("option " + std::string(option.key) + in + " must name a folder, not " + pyStr(*value) +
                         ", in " + at);
    }
}

// A stream with zero documents (an empty file) gives null data; more than one document is refused.
// The folder and kind checks run only after the whole conversion succeeds.
Config loadDocuments(const std::vector<YAML::Node>& docs, const std::string& name) {
    if (docs.size() > 1) throw ValueError("YAML file " + name + " holds more than one document");
    if (docs.empty()) return Config{Value(nullptr)};
    // A new walk per load, so the limits count from zero for each file.
    YamlWalk walk{name, 0, 0, ""};
    Value data = convert(docs.front(), walk, 0);
    checkFolderOptions(docs.front(), data, name);
    checkValueKinds(docs.front(), data, name);
    return Config{std::move(data)};
}

}  // namespace

// The checks run in a fixed order and the first match decides; text that none of them accept is
// kept as text.
Value resolvePlainScalar(const std::string& text) {
    if (isYamlNull(text)) return Value(nullptr);
    if (isYamlTrue(text)) return Value(true);
    if (isYamlFalse(text)) return Value(false);
    if (isYamlInt(text)) return parseInt(text);
    if (isYamlFloat(text)) return parseFloat(text);
    return Value(text);
}

Config load_from_yaml_text(const std::string& text, const std::string& name) {
    std::vector<YAML::Node> docs;
    try {
        docs = YAML::LoadAll(text);
    } catch (const YAML::Exception& e) {
        throw ValueError("invalid YAML in " + name + ": " + e.what());
    }
    return loadDocuments(docs, name);
}

// BadFile derives from YAML::Exception and is caught first, so a file that cannot be opened gets
// its own message instead of "invalid YAML".
Config load_from_yaml(const std::filesystem::path& path) {
    std::vector<YAML::Node> docs;
    try {
        docs = YAML::LoadAllFromFile(path.string());
    } catch (const YAML::BadFile&) {
        throw ValueError("cannot read YAML file " + path.string());
    } catch (const YAML::Exception& e) {
        throw ValueError("invalid YAML in " + path.string() + ": " + e.what());
    }
    return loadDocuments(docs, path.string());
}

// Returns the converted tree by value.
Value dump_to_dict(const Config& config) { return config.data; }

}  // namespace tq::arm::core
