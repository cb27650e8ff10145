#include "tq/core/ValueIdentity.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "tq/core/Sha256.h"

namespace tq {

namespace {

using Member = std::pair<const std::string*, const Value*>;

// A mapping's members by key: ordered_json keeps its keys in the order they came.
std::vector<Member> byKey(const Value& object) {
    std::vector<Member> out;
    out.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(&it.key(), &it.value());
    std::sort(out.begin(), out.end(), [](const Member& x, const Member& y) { return *x.first < *y.first; });
    return out;
}

}  // namespace

bool sameValue(const Value& a, const Value& b) {
    if (a.is_object() != b.is_object() || a.is_array() != b.is_array()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        const std::vector<Member> x = byKey(a), y = byKey(b);
        for (size_t i = 0; i < x.size(); ++i)
            if (*x[i].first != *y[i].first || !sameValue(*x[i].second, *y[i].second)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameValue(a[i], b[i])) return false;
        return true;
    }
    return a == b;
}

std::string valueSha256(const Value& value) {
    // nlohmann::json keeps a mapping's keys sorted.
    return sha256Hex(nlohmann::json(value).dump());
}

}  // namespace tq
