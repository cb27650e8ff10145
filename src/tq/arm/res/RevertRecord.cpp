// The revert record's sections and their JSON form: the form a forward run writes, key for
// key, and sections of other versions kept where they were read.
#include "tq/arm/res/RevertRecord.h"

#include <algorithm>
#include <array>

#include "tq/arm/res/RevertRecordCheck.h"

namespace tq::arm::res {

namespace {

constexpr std::array kAllSections = {RevertSection::FileSizes,      RevertSection::Advertisements,
                                     RevertSection::LocalPeerings,  RevertSection::PeeringPairs,
                                     RevertSection::HubConnections, RevertSection::SubnetTables,
                                     RevertSection::Propagation,    RevertSection::FileDigests};

std::optional<RevertSection> sectionOf(const std::string& key) {
    for (const RevertSection s : kAllSections)
        if (sectionKey(s) == key) return s;
    return std::nullopt;
}

template <class T, class Out>
Value sectionJson(const RecordSection<T>& section, Out&& entryJson) {
    Value out = Value::object();
    for (const auto& [key, entry] : section) out[key] = entryJson(entry);
    return out;
}

}  // namespace

Value FileDigest::toJson() const {
    Value out = {{"kept_sha256", keptSha256}, {"appended", appended}};
    for (const auto& [k, v] : otherKeys.items()) out[k] = v;
    return out;
}

const std::string& sectionKey(RevertSection section) {
    static const std::array<std::string, 8> keys = {"vnetid-tf-size", "vnetid-tf-digest", "gw_adv_cidr",
                                                    "peering_prop",   "peerings",         "vhc_list",
                                                    "subnet_rtb",     "rtb_propagation"};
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
    const std::string& name = sectionKey(section);
    switch (section) {
        case RevertSection::FileSizes:
            fileSizes[key] = record_check::fileSize(name, key, entry);
            return;
        case RevertSection::FileDigests:
            fileDigests[key] = record_check::fileDigest(name, key, entry);
            return;
        case RevertSection::Advertisements:
            advertisements[key] = record_check::cidrs(name, key, entry);
            return;
        case RevertSection::LocalPeerings:
            localPeerings[key] = record_check::list(name, key, entry);
            return;
        case RevertSection::PeeringPairs:
            peeringPairs[key] = record_check::list(name, key, entry);
            return;
        case RevertSection::HubConnections:
            hubConnections[key] = record_check::list(name, key, entry);
            return;
        case RevertSection::SubnetTables:
            subnetTables[key] = record_check::routeTableId(name, key, entry);
            return;
        case RevertSection::Propagation:
            propagation[key] = entry;
            return;
    }
}

Value RevertRecord::toJson() const {
    const auto asIs = [](const Value& v) { return v; };
    const auto sectionValue = [&](RevertSection s) -> Value {
        switch (s) {
            case RevertSection::FileSizes:
                return sectionJson(fileSizes, [](long long size) { return Value(size); });
            case RevertSection::FileDigests:
                return sectionJson(fileDigests, [](const FileDigest& d) { return d.toJson(); });
            case RevertSection::Advertisements:
                return sectionJson(advertisements, [](const std::vector<std::string>& c) { return Value(c); });
            case RevertSection::LocalPeerings:
                return sectionJson(localPeerings, asIs);
            case RevertSection::PeeringPairs:
                return sectionJson(peeringPairs, asIs);
            case RevertSection::HubConnections:
                return sectionJson(hubConnections, asIs);
            case RevertSection::SubnetTables:
                return sectionJson(subnetTables, [](const std::optional<std::string>& id) { return id ? Value(*id) : Value(); });
            case RevertSection::Propagation:
                return sectionJson(propagation, asIs);
        }
        return Value::object();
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

bool RevertRecord::holds(RevertSection section) const {
    if (std::find(order_.begin(), order_.end(), sectionKey(section)) != order_.end()) return true;
    switch (section) {
        case RevertSection::FileSizes: return !fileSizes.empty();
        case RevertSection::FileDigests: return !fileDigests.empty();
        case RevertSection::Advertisements: return !advertisements.empty();
        case RevertSection::LocalPeerings: return !localPeerings.empty();
        case RevertSection::PeeringPairs: return !peeringPairs.empty();
        case RevertSection::HubConnections: return !hubConnections.empty();
        case RevertSection::SubnetTables: return !subnetTables.empty();
        case RevertSection::Propagation: return !propagation.empty();
    }
    return false;
}

bool RevertRecord::holdsVnet(const std::string& vnetFileName, const std::string& subVnetKey) const {
    return fileSizes.contains(vnetFileName) || localPeerings.contains(subVnetKey) || peeringPairs.contains(subVnetKey) ||
           hubConnections.contains(subVnetKey) || propagation.contains(subVnetKey);
}

}  // namespace tq::arm::res
