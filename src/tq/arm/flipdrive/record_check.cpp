// The revert record as a revert run reads it back: checked whole before anything changes, and
// its VNet keys made to agree with the account's subscription id as the YAML writes it.
#include <algorithm>
#include <cctype>
#include <regex>

#include "tq/arm/flipdrive/Run.h"

namespace tq::arm::flipdrive {

namespace {

// Where in the record a value sits, for the one line that names what is wrong.
std::string place(const std::string& section, const std::string& key, long index = -1) {
    std::string out = section + "[" + Value(key).dump() + "]";
    if (index >= 0) out += "[" + std::to_string(index) + "]";
    return out;
}

std::string typeName(const Value& v) {
    if (v.is_object()) return "a mapping";
    if (v.is_array()) return "a list";
    if (v.is_string()) return "a text";
    if (v.is_boolean()) return "a boolean";
    if (v.is_null()) return "null";
    return "a number";
}

// "" when `entry` is a mapping and every key names a text in it.
std::string missingText(const Value& entry, std::initializer_list<std::string> keys) {
    if (!entry.is_object()) return "it is " + typeName(entry) + ", not a mapping";
    for (const std::string& k : keys) {
        if (!has(entry, k)) return "'" + k + "' is missing";
        if (!at(entry, k).is_string()) return "'" + k + "' is " + typeName(at(entry, k)) + ", not a text";
    }
    return "";
}

// One end of a peering as peering::properties records it.
std::string peeringEndProblem(const Value& entry, const std::string& key) {
    if (!has(entry, key)) return "'" + key + "' is missing";
    const Value& end = at(entry, key);
    if (!end.is_object()) return "'" + key + "' is " + typeName(end) + ", not a mapping";
    const Value remote = get(end, "remote_virtual_network");
    if (!remote.is_object() || !get(remote, "id").is_string())
        return "'" + key + "' has no remote_virtual_network with an id";
    return "";
}

std::string peeringPairProblem(const Value& pair) {
    for (const char* side : {"local", "remote"}) {
        const std::string s = side;
        std::string problem = missingText(pair, {s + "SubscriptionId", s + "RgName", s + "VnetName", s + "PeeringName"});
        if (problem.empty()) problem = peeringEndProblem(pair, s + "Peering");
        if (!problem.empty()) return problem;
    }
    return "";
}

std::string localPeeringProblem(const Value& record) {
    std::string problem = missingText(record, {"localRgName", "localVnetName", "localPeeringName"});
    if (!problem.empty()) return problem;
    const Value peering = get(record, "localPeering");
    if (!peering.is_object()) return "'localPeering' is missing or not a mapping";
    if (!get(peering, "use_remote_gateways").is_boolean()) return "'localPeering' has no use_remote_gateways flag";
    return "";
}

std::string hubConnectionProblem(const Value& item) {
    std::string problem = missingText(item, {"name", "subscriptionId", "resourceGroup", "virtualHubName"});
    if (problem.empty() && !get(item, "properties").is_object()) problem = "'properties' is missing or not a mapping";
    return problem;
}

std::string cidrProblem(const Value& cidr) { return cidr.is_string() ? "" : "it is " + typeName(cidr) + ", not a text"; }

// A section of VNet keys to lists whose every item `itemProblem` accepts.
std::string listSectionProblem(const Value& record, const std::string& section,
                               std::string (*itemProblem)(const Value&)) {
    for (const auto& [key, list] : at(record, section).items()) {
        if (!list.is_array()) return place(section, key) + " is " + typeName(list) + ", not a list";
        long index = 0;
        for (const auto& item : list) {
            if (const std::string problem = itemProblem(item); !problem.empty())
                return place(section, key, index) + ": " + problem;
            ++index;
        }
    }
    return "";
}

std::string fileSectionsProblem(const Value& record) {
    for (const auto& [file, size] : at(record, "vnetid-tf-size").items()) {
        if (!isPyInt(size) || size.is_boolean() || size.get<long long>() < 0)
            return place("vnetid-tf-size", file) + " is " + typeName(size) + ", not a file size";
    }
    if (!has(record, "vnetid-tf-digest")) return "";  // a record of an earlier version
    const Value& digests = at(record, "vnetid-tf-digest");
    if (!digests.is_object()) return "section 'vnetid-tf-digest' is " + typeName(digests) + ", not a mapping";
    static const std::regex hex("[0-9a-f]{64}");
    for (const auto& [file, entry] : digests.items()) {
        const Value kept = get(entry, "kept_sha256");
        if (!entry.is_object() || !kept.is_string() || !std::regex_match(kept.get<std::string>(), hex) ||
            !get(entry, "appended").is_string())
            return place("vnetid-tf-digest", file) + " is not a digest and appended text";
        if (!has(at(record, "vnetid-tf-size"), file)) return place("vnetid-tf-digest", file) + " has no size beside it";
    }
    return "";
}

const char* const kSections[] = {"vnetid-tf-size", "gw_adv_cidr", "peering_prop", "peerings", "vhc_list"};

}  // namespace

std::string revertRecordProblem(const Value& record) {
    if (!record.is_object()) return "the record is " + typeName(record) + ", not a mapping";
    for (const char* section : kSections) {
        if (!has(record, section)) return "section '" + std::string(section) + "' is missing";
        if (!at(record, section).is_object())
            return "section '" + std::string(section) + "' is " + typeName(at(record, section)) + ", not a mapping";
    }
    std::string problem = fileSectionsProblem(record);
    if (problem.empty()) problem = listSectionProblem(record, "gw_adv_cidr", cidrProblem);
    if (problem.empty()) problem = listSectionProblem(record, "peering_prop", localPeeringProblem);
    if (problem.empty()) problem = listSectionProblem(record, "peerings", peeringPairProblem);
    if (problem.empty()) problem = listSectionProblem(record, "vhc_list", hubConnectionProblem);
    return problem;
}

std::string canonicalVnetKey(const std::string& key, const std::string& subscriptionId) {
    const size_t colon = key.find(':');
    if (colon == std::string::npos || colon != subscriptionId.size()) return key;
    const bool sameId = std::equal(subscriptionId.begin(), subscriptionId.end(), key.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return sameId ? subscriptionId + key.substr(colon) : key;
}

void canonicalizeVnetKeys(Value& record, const std::string& subscriptionId) {
    for (const char* section : {"peering_prop", "peerings", "vhc_list"}) {
        Value& entries = record[section];
        Value canonical = Value::object();
        // The key the account writes first, so its entries lead when two spellings meet.
        for (const bool own : {true, false}) {
            for (const auto& [key, list] : entries.items()) {
                const std::string wanted = canonicalVnetKey(key, subscriptionId);
                if ((key == wanted) != own) continue;
                if (!has(canonical, wanted)) {
                    canonical[wanted] = list;
                    continue;
                }
                for (const auto& item : list) {
                    Value& merged = canonical[wanted];
                    if (std::find(merged.begin(), merged.end(), item) == merged.end()) merged.push_back(item);
                }
            }
        }
        entries = canonical;
    }
}

}  // namespace tq::arm::flipdrive
