#pragma once
// Records are insertion-ordered JSON values; these helpers give them the semantics the
// rest of the system expects of dictionaries, lists, texts and None.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

#include "tq/core/Errors.h"

namespace tq {

using Value = nlohmann::ordered_json;

// Reading never inserts: `at` throws KeyError for a missing key, TypeError for a non-mapping.
const Value& at(const Value& v, std::string_view key);
Value& at(Value& v, std::string_view key);
// List index with negative indexes counted from the end; IndexError when out of range.
const Value& at(const Value& v, long index);
bool has(const Value& v, std::string_view key);
// The value under key, or `fallback` when missing or the value is not a mapping.
Value get(const Value& v, std::string_view key, const Value& fallback = nullptr);

// The "text form" of a value as it appears in messages, names and paths.
std::string pyStr(const Value& v);
// repr() of a text: single-quoted unless it holds a single quote and no double quote.
std::string pyRepr(const std::string& s);
// repr() of a float the way it prints: shortest round-trip form, ".0" for integral values.
std::string pyFloatStr(double d);

bool pyTruthy(const Value& v);
// "x == True" / "x == False": bools and the integers 1 / 0 (floats 1.0 / 0.0 too).
bool pyEqualsTrue(const Value& v);
bool pyEqualsFalse(const Value& v);
// isinstance(x, int): bools count as ints.
bool isPyInt(const Value& v);
bool isPyStr(const Value& v);
// len() of a text (code points), list or mapping; TypeError otherwise.
size_t pyLen(const Value& v);

// str.replace(old, new) with Python's behaviour for an empty `old`.
std::string pyReplace(const std::string& s, const std::string& old, const std::string& repl);
// str.split(sep): empty parts are kept.
std::vector<std::string> pySplit(const std::string& s, const std::string& sep);
std::string pyJoin(const std::vector<std::string>& parts, const std::string& sep);
bool startsWith(std::string_view s, std::string_view prefix);
bool endsWith(std::string_view s, std::string_view suffix);
std::string toLower(std::string s);

// One part of an Azure resource id split on "/" (empty parts kept, negative indexes allowed).
std::string idPart(const std::string& id, long index);

}  // namespace tq
