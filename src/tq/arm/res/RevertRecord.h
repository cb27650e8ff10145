#pragma once
// The account's revert record in memory: one typed section for each kind of thing a revert
// puts back. On disk it is revert.json; toJson writes the sections under the keys, in the order
// and with the sections of other versions that the record was read with.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tq/core/Value.h"

namespace tq::arm::res {

enum class RevertSection {
    FileSizes,       // VNet file -> its size right after the switch-over marked it
    FileDigests,     // VNet file -> digest of those bytes, and the text appended after them
    Advertisements,  // spoke gateway -> the CIDRs it advertised before
    LocalPeerings,   // VNet key -> the peerings whose remote-gateway use was switched off
    PeeringPairs,    // VNet key -> the peering pairs deleted, both ends
    HubConnections,  // VNet key -> the hub connections deleted
    SubnetTables,    // subnet id -> the route table it left (none: no table)
    Propagation,     // VNet key -> the route tables' propagation flags before the switch-over
    GatewayNames,    // VNet key -> the spoke and transit gateways its detach and attach use
};
// The section's key in revert.json.
const std::string& sectionKey(RevertSection section);

// A damaged record: what() is the one line that names the first damage.
struct RevertRecordError : ValueError {
    using ValueError::ValueError;
};

// Entries by key, in the order they were added (the order on disk). The section keeps the
// text it was last written as, and each entry its own, so that a record stored again and again
// as it grows renders only what changed: the entry that operator[] hands out is taken as
// changed.
template <class T>
class RecordSection {
public:
    using Entry = std::pair<std::string, T>;

    const T* find(const std::string& key) const {
        for (const auto& e : entries_)
            if (e.first == key) return &e.second;
        return nullptr;
    }
    bool contains(const std::string& key) const { return find(key) != nullptr; }
    // The entry under key, added at the end when new. The reference is for setting it at
    // once, not for keeping.
    T& operator[](const std::string& key) {
        text_.clear();
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entries_[i].first != key) continue;
            entryTexts_[i].clear();
            entryDigests_[i].clear();
            unsaved_[i] = true;
            return entries_[i].second;
        }
        entryTexts_.emplace_back();
        entryDigests_.emplace_back();
        unsaved_.push_back(true);
        return entries_.emplace_back(key, T{}).second;
    }
    void clear() {
        entries_.clear();
        entryTexts_.clear();
        entryDigests_.clear();
        unsaved_.clear();
        text_.clear();
        emptied_ = true;
    }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const RecordSection& other) const { return entries_ == other.entries_; }

    // The section's text, from the texts of its entries; render(key, entry) makes the text of
    // an entry changed since the last call.
    template <class Render>
    const std::string& text(Render&& render) const {
        if (!text_.empty()) return text_;
        if (entries_.empty()) return text_ = "{}";
        text_ = "{\n";
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entryTexts_[i].empty()) entryTexts_[i] = render(entries_[i].first, entries_[i].second);
            text_ += entryTexts_[i];
            text_ += i + 1 < entries_.size() ? ",\n" : "\n";
        }
        text_ += "  }";
        return text_;
    }

    // The digest of each entry by key; digest(entry) makes the digest of an entry changed since
    // the last call.
    template <class Digest>
    std::vector<std::pair<std::string, std::string>> digests(Digest&& digest) const {
        std::vector<std::pair<std::string, std::string>> out;
        out.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (entryDigests_[i].empty()) entryDigests_[i] = digest(entries_[i].second);
            out.emplace_back(entries_[i].first, entryDigests_[i]);
        }
        return out;
    }

    // The entries set since they were last taken, each handed to f(key, entry) once; and
    // whether the section was emptied since (which only a whole store can write down).
    template <class F>
    void takeUnsaved(F&& f) const {
        for (size_t i = 0; i < entries_.size(); ++i) {
            if (!unsaved_[i]) continue;
            f(entries_[i].first, entries_[i].second);
            unsaved_[i] = false;
        }
    }
    bool takeEmptied() const { return std::exchange(emptied_, false); }
    void markSaved() const {
        unsaved_.assign(entries_.size(), false);
        emptied_ = false;
    }

private:
    std::vector<Entry> entries_;
    // Empty: not rendered (digested) since it was set.
    mutable std::vector<std::string> entryTexts_;
    mutable std::vector<std::string> entryDigests_;
    mutable std::string text_;
    mutable std::vector<bool> unsaved_;
    mutable bool emptied_ = false;
};

struct FileDigest {
    std::string keptSha256;
    std::string appended;
    Value otherKeys = Value::object();  // what another version keeps beside them
    Value toJson() const;
    bool operator==(const FileDigest&) const = default;
};

// The gateways a VNet's switch-over detached and attached: a revert undoes it on these.
struct GatewayNames {
    std::string spokeGw;
    std::string transitGw;
    Value toJson() const;
    bool operator==(const GatewayNames&) const = default;
};

class RevertRecord {
public:
    // The record a forward run starts with: every section but the digests, empty.
    static RevertRecord fresh();
    // A record read back for a revert, checked whole: throws RevertRecordError on a missing
    // section, a value of the wrong type, or an entry without a key the revert reads.
    static RevertRecord parse(const Value& json);
    // The same checks, but a section that is not there stays out (test records, parts).
    static RevertRecord fromJson(const Value& json);
    Value toJson() const;
    // revert.json's text: toJson().dump(2) and a newline, made from the entries' kept texts;
    // the keys of `trailing` (a mapping) follow the sections as keys of the same mapping.
    std::string toText(const Value& trailing = Value::object()) const;
    // tq::valueSha256 of the value toText(trailing) holds, from the digests of the entries
    // kept since they were last set: no longer to make than the entries changed since.
    std::string valueSha256(const Value& trailing = Value::object()) const;
    // What changed since the changes were last taken or the record marked stored: one
    // {"section", "key", "entry"} object per entry set, section by section;
    // nullopt when a section was emptied, which only a whole record can say.
    std::optional<std::vector<Value>> takeChanges() const;
    // Everything counts as stored (after a store of the whole text).
    void markStored() const;
    // Tells this record from every other one of the process, copies included.
    std::uint64_t instance() const { return instance_.value; }

    // Sets one entry from JSON as the operations hand it over; throws RevertRecordError when
    // it is not of the section's type.
    void put(RevertSection section, const std::string& key, const Value& entry);
    // True when the record was read or started with the section, or has filled it since.
    bool holds(RevertSection section) const;
    // True when no section holds an entry: nothing that a revert would put back.
    bool holdsNoEntry() const;
    // True when a section of VNet keys holds the key, or the file sizes the VNet's file.
    bool holdsVnet(const std::string& vnetFileName, const std::string& subVnetKey) const;
    // The VNets the record holds anything for, by name, in the order first met.
    std::vector<std::string> vnetNames() const;
    // True when the record holds the earlier route table of a subnet of the VNet (by its id).
    bool holdsSubnetTablesOf(const std::string& vnetId) const;
    // Versions without the propagation section recorded no advertisement entry for a gateway
    // that advertised nothing: for them a missing entry is an empty advertisement.
    bool missingAdvertisementIsEmpty() const { return !holds(RevertSection::Propagation); }

    RecordSection<long long> fileSizes;
    RecordSection<FileDigest> fileDigests;
    RecordSection<std::vector<std::string>> advertisements;
    // The lists below hold the items as the operations that restore them take them; a record
    // read back has each item checked for the keys those operations read.
    RecordSection<Value> localPeerings;
    RecordSection<Value> peeringPairs;
    RecordSection<Value> hubConnections;
    RecordSection<std::optional<std::string>> subnetTables;
    RecordSection<Value> propagation;
    RecordSection<GatewayNames> gatewayNames;

    bool operator==(const RevertRecord& o) const {
        return fileSizes == o.fileSizes && fileDigests == o.fileDigests && advertisements == o.advertisements &&
               localPeerings == o.localPeerings && peeringPairs == o.peeringPairs && hubConnections == o.hubConnections &&
               subnetTables == o.subnetTables && propagation == o.propagation && gatewayNames == o.gatewayNames &&
               order_ == o.order_ && otherSections_ == o.otherSections_;
    }

private:
    static RevertRecord read(const Value& json, bool requireSections);
    // The keys of toText's mapping before the trailing ones: the sections read or started with,
    // then those first filled since.
    std::vector<std::string> textKeys() const;
    // Section keys in the order read or created; sections of other versions as read.
    std::vector<std::string> order_;
    Value otherSections_ = Value::object();
    mutable size_t lastTextSize_ = 0;  // room to reserve for the next text
    // A number of its own for every record made, copied or assigned.
    struct Instance {
        std::uint64_t value = next();
        Instance() = default;
        Instance(const Instance&) : value(next()) {}
        Instance& operator=(const Instance&) {
            value = next();
            return *this;
        }
        static std::uint64_t next();
    };
    Instance instance_;
};

}  // namespace tq::arm::res
