// The revert record's sections and their JSON form: the form a forward run writes, key for
// key, and sections of other versions kept where they were read.
#include "tq/arm/res/RevertRecord.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>

#include "tq/arm/res/RevertRecordCheck.h"
#include "tq/core/ValueIdentity.h"

namespace tq::arm::res {

namespace {

constexpr std::array kAllSections = {RevertSection::FileSizes,      RevertSection::Advertisements,
                                     RevertSection::LocalPeerings,  RevertSection::PeeringPairs,
                                     RevertSection::HubConnections, RevertSection::SubnetTables,
                                     RevertSection::Propagation,    RevertSection::GatewayNames,
                                     RevertSection::FileDigests};

std::optional<RevertSection> sectionOf(const std::string& key) {
    for (const RevertSection s : kAllSections)
        if (sectionKey(s) == key) return s;
    return std::nullopt;
}

Value entryJson(long long size) { return Value(size); }
Value entryJson(const FileDigest& digest) { return digest.toJson(); }
Value entryJson(const std::vector<std::string>& cidrs) { return Value(cidrs); }
Value entryJson(const Value& items) { return items; }
Value entryJson(const std::optional<std::string>& tableId) { return tableId ? Value(*tableId) : Value(); }
Value entryJson(const GatewayNames& names) { return names.toJson(); }

Value asIs(const std::string&, const std::string&, const Value& entry) { return entry; }

// f(the record's member for the section, what makes one of its entries from JSON).
template <class Record, class F>
decltype(auto) withSection(Record& record, RevertSection section, F&& f) {
    switch (section) {
        case RevertSection::FileSizes: return f(record.fileSizes, record_check::fileSize);
        case RevertSection::FileDigests: return f(record.fileDigests, record_check::fileDigest);
        case RevertSection::Advertisements: return f(record.advertisements, record_check::cidrs);
        case RevertSection::LocalPeerings: return f(record.localPeerings, record_check::list);
        case RevertSection::PeeringPairs: return f(record.peeringPairs, record_check::list);
        case RevertSection::HubConnections: return f(record.hubConnections, record_check::list);
        case RevertSection::SubnetTables: return f(record.subnetTables, record_check::routeTableId);
        case RevertSection::Propagation: return f(record.propagation, asIs);
        case RevertSection::GatewayNames: return f(record.gatewayNames, record_check::gatewayNames);
    }
    throw std::logic_error("no such revert record section");
}

}  // namespace

Value FileDigest::toJson() const {
    Value out = {{"kept_sha256", keptSha256}, {"appended", appended}};
    for (const auto& [k, v] : otherKeys.items()) out[k] = v;
    return out;
}

Value GatewayNames::toJson() const { return Value{{"spoke_gw", spokeGw}, {"transit_gw", transitGw}}; }

const std::string& sectionKey(RevertSection section) {
    static const std::array<std::string, 9> keys = {"vnetid-tf-size", "vnetid-tf-digest", "gw_adv_cidr",
                                                    "peering_prop",   "peerings",         "vhc_list",
                                                    "subnet_rtb",     "rtb_propagation",  "gw_attachment"};
    return keys.at(static_cast<size_t>(section));
}

RevertRecord RevertRecord::fresh() {
    RevertRecord record;
    for (const RevertSection s : kAllSections)
        if (s != RevertSection::FileDigests) record.order_.push_back(sectionKey(s));
    return record;
}

RevertRecord RevertRecord::parse(const Value& json) { return read(json, true); }

RevertRecord RevertRecord::fromJson(const Value& json) { return read(json, false); }

RevertRecord RevertRecord::read(const Value& json, bool requireSections) {
    record_check::checkRecord(json, requireSections);
    RevertRecord record;
    for (const auto& [key, section] : json.items()) {
        record.order_.push_back(key);
        const auto known = sectionOf(key);
        if (!known) {
            record.otherSections_[key] = section;
            continue;
        }
        for (const auto& [entryKey, entry] : section.items()) record.put(*known, entryKey, entry);
    }
    return record;
}

void RevertRecord::put(RevertSection section, const std::string& key, const Value& entry) {
    withSection(*this, section, [&](auto& entries, auto fromJson) { entries[key] = fromJson(sectionKey(section), key, entry); });
}

Value RevertRecord::toJson() const {
    const auto sectionValue = [&](RevertSection s) {
        return withSection(*this, s, [](const auto& entries, auto) {
            Value out = Value::object();
            for (const auto& [key, entry] : entries) out[key] = entryJson(entry);
            return out;
        });
    };
    Value out = Value::object();
    for (const std::string& key : order_) {
        const auto known = sectionOf(key);
        out[key] = known ? sectionValue(*known) : otherSections_.at(key);
    }
    // A section first filled in this run follows the ones read (the digests of a fresh record).
    for (const RevertSection s : kAllSections) {
        if (holds(s) && !out.contains(sectionKey(s))) out[sectionKey(s)] = sectionValue(s);
    }
    return out;
}

namespace {

// The JSON text of a value that stands `depth` levels deep in a record written with an indent
// of two: its own lines moved right (JSON text holds no newline but those between lines).
std::string indentedDump(const Value& value, size_t depth) {
    const std::string text = value.dump(2);
    const std::string shift(2 * depth, ' ');
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (const char c : text) {
        out += c;
        if (c == '\n') out += shift;
    }
    return out;
}

}  // namespace

std::vector<std::string> RevertRecord::textKeys() const {
    std::vector<std::string> keys = order_;
    for (const RevertSection s : kAllSections)
        if (holds(s) && std::find(keys.begin(), keys.end(), sectionKey(s)) == keys.end()) keys.push_back(sectionKey(s));
    return keys;
}

std::string RevertRecord::valueSha256(const Value& trailing) const {
    MappingDigest digest;
    for (const std::string& key : textKeys()) {
        if (const auto known = sectionOf(key))
            withSection(*this, *known, [&](const auto& entries, auto) {
                digest.addMapping(key, entries.digests([](const auto& entry) { return canonicalSha256(entryJson(entry)); }));
            });
        else
            digest.add(key, otherSections_.at(key));
    }
    for (const auto& [key, value] : trailing.items()) digest.add(key, value);
    return digest.sha256();
}

std::string RevertRecord::toText(const Value& trailing) const {
    const std::vector<std::string> keys = textKeys();
    const size_t count = keys.size() + trailing.size();
    if (count == 0) return "{}\n";
    std::string out;
    out.reserve(lastTextSize_ + lastTextSize_ / 8 + 4096);
    out += "{\n";
    size_t written = 0;
    for (const std::string& key : keys) {
        out += "  ";
        out += Value(key).dump();
        out += ": ";
        if (const auto known = sectionOf(key))
            withSection(*this, *known, [&](const auto& entries, auto) {
                // An entry stands two levels deep: "    <key>: <value>".
                out += entries.text([](const std::string& entryKey, const auto& entry) {
                    return "    " + Value(entryKey).dump() + ": " + indentedDump(entryJson(entry), 2);
                });
            });
        else
            out += indentedDump(otherSections_.at(key), 1);
        out += ++written < count ? ",\n" : "\n";
    }
    for (const auto& [key, value] : trailing.items()) {
        out += "  " + Value(key).dump() + ": " + indentedDump(value, 1);
        out += ++written < count ? ",\n" : "\n";
    }
    out += "}\n";
    lastTextSize_ = out.size();
    return out;
}

std::optional<std::vector<Value>> RevertRecord::takeChanges() const {
    std::vector<Value> out;
    bool emptied = false;
    for (const RevertSection s : kAllSections) {
        withSection(*this, s, [&](const auto& entries, auto) {
            emptied |= entries.takeEmptied();
            entries.takeUnsaved([&](const std::string& key, const auto& entry) {
                out.push_back(Value{{"section", sectionKey(s)}, {"key", key}, {"entry", entryJson(entry)}});
            });
        });
    }
    if (emptied) return std::nullopt;
    return out;
}

void RevertRecord::markStored() const {
    for (const RevertSection s : kAllSections) withSection(*this, s, [](const auto& entries, auto) { entries.markSaved(); });
}

std::uint64_t RevertRecord::Instance::next() {
    static std::atomic<std::uint64_t> counter{0};
    return ++counter;
}

bool RevertRecord::holds(RevertSection section) const {
    if (std::find(order_.begin(), order_.end(), sectionKey(section)) != order_.end()) return true;
    return withSection(*this, section, [](const auto& entries, auto) { return !entries.empty(); });
}

bool RevertRecord::holdsNoEntry() const {
    for (const RevertSection s : kAllSections)
        if (!withSection(*this, s, [](const auto& entries, auto) { return entries.empty(); })) return false;
    // A section of another version counts by what it holds.
    for (const auto& [key, section] : otherSections_.items())
        if (!section.empty()) return false;
    return true;
}

bool RevertRecord::holdsVnet(const std::string& vnetFileName, const std::string& subVnetKey) const {
    return fileSizes.contains(vnetFileName) || localPeerings.contains(subVnetKey) || peeringPairs.contains(subVnetKey) ||
           hubConnections.contains(subVnetKey) || propagation.contains(subVnetKey) || gatewayNames.contains(subVnetKey);
}

std::vector<std::string> RevertRecord::vnetNames() const {
    std::vector<std::string> out;
    const auto add = [&out](const std::string& name) {
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
    };
    const std::string tf = ".tf";
    for (const auto& [file, size] : fileSizes)
        if (file.size() > tf.size() && file.ends_with(tf)) add(file.substr(0, file.size() - tf.size()));
    // "<subscription id>:<vnet>"
    const auto afterColon = [](const std::string& key) {
        const size_t colon = key.find(':');
        return colon == std::string::npos ? std::string() : key.substr(colon + 1);
    };
    for (const auto& [key, entry] : localPeerings) add(afterColon(key));
    for (const auto& [key, entry] : peeringPairs) add(afterColon(key));
    for (const auto& [key, entry] : hubConnections) add(afterColon(key));
    for (const auto& [key, entry] : propagation) add(afterColon(key));
    for (const auto& [key, entry] : gatewayNames) add(afterColon(key));
    // ".../virtualNetworks/<vnet>/subnets/<subnet>"
    const std::string vnets = "/virtualnetworks/";
    for (const auto& [subnetId, table] : subnetTables) {
        const std::string lower = toLower(subnetId);
        const size_t at = lower.find(vnets);
        if (at == std::string::npos) continue;
        const size_t from = at + vnets.size();
        add(subnetId.substr(from, subnetId.find('/', from) - from));
    }
    return out;
}

bool RevertRecord::holdsSubnetTablesOf(const std::string& vnetId) const {
    const std::string subnetsOf = toLower(vnetId) + "/subnets/";
    for (const auto& [subnetId, table] : subnetTables)
        if (toLower(subnetId).starts_with(subnetsOf)) return true;
    return false;
}

}  // namespace tq::arm::res
