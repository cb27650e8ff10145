#pragma once
// The account's revert record in memory: one typed section for each kind of thing a revert
// puts back. On disk it is revert.json; toJson writes the sections under the keys, in the order
// and with the sections of other versions that the record was read with.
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

// Entries by key, in the order they were added (the order on disk).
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
    // The entry under key, added at the end when new.
    T& operator[](const std::string& key) {
        for (auto& e : entries_)
            if (e.first == key) return e.second;
        return entries_.emplace_back(key, T{}).second;
    }
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }
    bool operator==(const RecordSection&) const = default;

private:
    std::vector<Entry> entries_;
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

    // Sets one entry from JSON as the operations hand it over; throws RevertRecordError when
    // it is not of the section's type.
    void put(RevertSection section, const std::string& key, const Value& entry);
    // True when the record was read or started with the section, or has filled it since.
    bool holds(RevertSection section) const;
    // True when a section of VNet keys holds the key, or the file sizes the VNet's file.
    bool holdsVnet(const std::string& vnetFileName, const std::string& subVnetKey) const;
    // The VNets the record holds anything for, by name, in the order first met.
    std::vector<std::string> vnetNames() const;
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

    bool operator==(const RevertRecord&) const = default;

private:
    static RevertRecord read(const Value& json, bool requireSections);
    // Section keys in the order read or created; sections of other versions as read.
    std::vector<std::string> order_;
    Value otherSections_ = Value::object();
};

}  // namespace tq::arm::res
