/*
 * Compares and digests JSON values apart from key order. sameValue walks two values together and
 * pairs mapping members after sorting them by key. Digests come in two forms: canonicalSha256
 * hashes the sorted, compact dump of a whole value, while MappingDigest and valueSha256 hash a
 * text that lists each member's key and digest. For a member that is a mapping, that text lists
 * its entries' keys and digests. The two forms hash different texts for the same mapping, so a
 * stored digest compares only with one made the same way.
 */
#include "tq/core/ValueIdentity.h"

#include <algorithm>

#include "tq/core/Sha256.h"

namespace tq {

namespace {

using Member = std::pair<const std::string*, const Value*>;

// A mapping's members by key: ordered_json keeps its keys in the order they came.
std::vector<Member> byKey(const Value& object) {
    std::vector<Member> out;
    out.reserve(object.size());
    for (auto it = object.begin(); it != object.end(); ++it) out.emplace_back(&it.key(), &it.value());
    // Only pointers are sorted, so the mapping itself is left in its insertion order.
    std::sort(out.begin(), out.end(), [](const Member& x, const Member& y) { return *x.first < *y.first; });
    return out;
}

// A key in a digest's text: its length first, so that no key runs into what follows.
void appendKey(std::string& text, const std::string& key) {
    // The key "ab" becomes "2:ab", so a key holding "=" or a newline cannot be mistaken for the
    // text after it.
    text += std::to_string(key.size());
    text += ':';
    text += key;
}

}  // namespace

bool sameValue(const Value& a, const Value& b) {
    // A mapping never equals a list or a scalar.
    if (a.is_object() != b.is_object() || a.is_array() != b.is_array()) return false;
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // Keys are unique within a mapping, so once both sides are sorted and their sizes match,
        // the keys line up one for one.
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
    // Scalars go to nlohmann's ==, under which 1 and 1.0 compare equal.
    return a == b;
}

std::string canonicalSha256(const Value& value) {
    // nlohmann::json keeps a mapping's keys sorted.
    return sha256Hex(nlohmann::json(value).dump());
}

void MappingDigest::add(const std::string& key, const Value& value) {
    if (!value.is_object()) {
        // A member that is not a mapping keeps only its whole digest, and its entries stay empty.
        members_.push_back({key, false, canonicalSha256(value), {}});
        return;
    }
    EntryDigests entries;
    entries.reserve(value.size());
    // Each entry is hashed on its own, so this gives the same member as addMapping called with
    // digests a writer kept.
    for (auto it = value.begin(); it != value.end(); ++it) entries.emplace_back(it.key(), canonicalSha256(it.value()));
    addMapping(key, std::move(entries));
}

void MappingDigest::addMapping(const std::string& key, EntryDigests entries) {
    members_.push_back({key, true, "", std::move(entries)});
}

std::string MappingDigest::sha256() const {
    std::vector<const Member*> members;
    members.reserve(members_.size());
    for (const Member& m : members_) members.push_back(&m);
    // Members are sorted by key here rather than when added, so the order of add calls does not
    // change the result.
    std::sort(members.begin(), members.end(), [](const Member* x, const Member* y) { return x->key < y->key; });
    std::string text;
    for (const Member* m : members) {
        appendKey(text, m->key);
        if (!m->mapping) {
            // A plain member adds one line: the length-prefixed key, "=", its digest and a
            // newline.
            text += '=' + m->digest + '\n';
            continue;
        }
        std::vector<const std::pair<std::string, std::string>*> entries;
        entries.reserve(m->entries.size());
        for (const auto& e : m->entries) entries.push_back(&e);
        std::sort(entries.begin(), entries.end(), [](const auto* x, const auto* y) { return x->first < y->first; });
        // A mapping member adds its key, then one key=digest line per entry in key order between
        // "{" and "}" lines.
        text += "{\n";
        for (const auto* e : entries) {
            appendKey(text, e->first);
            text += '=' + e->second + '\n';
        }
        text += "}\n";
    }
    return sha256Hex(text);
}

std::string valueSha256(const Value& value) {
    // Scalars and lists take the canonical digest. A mapping goes through MappingDigest, so values
    // below its members' entries are hashed whole by canonicalSha256.
    if (!value.is_object()) return canonicalSha256(value);
    MappingDigest digest;
    for (auto it = value.begin(); it != value.end(); ++it) digest.add(it.key(), it.value());
    return digest.sha256();
}

}  // namespace tq
