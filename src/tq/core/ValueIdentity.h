#pragma once
// A JSON value apart from the text that holds it: a file re-serialised with its keys sorted
// or laid out anew holds the same value. Mappings compare as unordered maps, lists in order.
#include <string>

#include "tq/core/Value.h"

namespace tq {

// True when a and b are the same JSON value, whatever the order of their keys.
bool sameValue(const Value& a, const Value& b);

// SHA-256 (lower-case hex) of the value in one text of its own: keys sorted, no spaces. Two
// texts of the same value give the same digest.
std::string valueSha256(const Value& value);

}  // namespace tq
