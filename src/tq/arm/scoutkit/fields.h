#pragma once
// Reading Azure objects as Azure Resource Manager returns them: top-level "name", "id",
// "location", "tags", and the rest under "properties". An absent member reads as None.
#include <string>

#include "tq/core/Value.h"

namespace tq::arm::scoutkit {

inline Value prop(const Value& obj, std::string_view key) { return get(get(obj, "properties"), key); }

// A list member; None (absent) reads as an empty list.
inline Value listProp(const Value& obj, std::string_view key) {
    Value v = prop(obj, key);
    return v.is_null() ? Value::array() : v;
}

// A required text member such as "name" or "id": KeyError when absent.
inline std::string text(const Value& obj, std::string_view key) { return pyStr(at(obj, key)); }

// The id of a reference member ({"id": ...}) under "properties"; None when the member is absent.
inline Value refId(const Value& obj, std::string_view key) {
    Value ref = prop(obj, key);
    return ref.is_null() ? Value() : at(ref, "id");
}

}  // namespace tq::arm::scoutkit
