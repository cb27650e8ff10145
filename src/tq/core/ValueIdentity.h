#pragma once
// A JSON value apart from the text that holds it: a file re-serialised with its keys sorted
// or laid out anew holds the same value. Mappings compare as unordered maps, lists in order.
#include <string>
#include <utility>
#include <vector>

#include "tq/core/Value.h"

namespace tq {

// True when a and b are the same JSON value, whatever the order of their keys.
bool sameValue(const Value& a, const Value& b);

// SHA-256 (lower-case hex) of the value in one text of its own: keys sorted at every depth, no
// spaces. Two texts of the same value give the same digest.
std::string canonicalSha256(const Value& value);

// The digest of a mapping made from the digests of its members, and of a member that is a
// mapping from the digests of its entries: a writer that keeps the digest of each entry it
// wrote makes the digest of a large record without going over the whole of it again. The
// order in which members and entries are added does not count.
class MappingDigest {
public:
    using EntryDigests = std::vector<std::pair<std::string, std::string>>;  // key, canonicalSha256
    // A member: a mapping by its entries, anything else whole.
    void add(const std::string& key, const Value& value);
    // A member that is a mapping, by the digests of its entries.
    void addMapping(const std::string& key, EntryDigests entries);
    std::string sha256() const;

private:
    struct Member {
        std::string key;
        bool mapping = false;
        std::string digest;     // of a member that is not a mapping
        EntryDigests entries;  // of one that is
    };
    std::vector<Member> members_;
};

// The digest of a value whatever its key order or layout: MappingDigest's for a mapping,
// canonicalSha256 for anything else.
std::string valueSha256(const Value& value);

}  // namespace tq
