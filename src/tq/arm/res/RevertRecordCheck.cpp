// A revert record read back is checked whole before anything is changed or deleted: a section
// missing, a value of the wrong type, an entry without a key the revert reads.
#include "tq/arm/res/RevertRecordCheck.h"

#include <regex>

namespace tq::arm::res::record_check {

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

[[noreturn]] void damaged(const std::string& line) { throw RevertRecordError(line); }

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

// A section of keys to lists whose every item `itemProblem` accepts.
void checkListSection(const Value& section, const std::string& name, std::string (*itemProblem)(const Value&)) {
    for (const auto& [key, entry] : section.items()) {
        list(name, key, entry);
        long index = 0;
        for (const auto& item : entry) {
            if (const std::string problem = itemProblem(item); !problem.empty())
                damaged(place(name, key, index) + ": " + problem);
            ++index;
        }
    }
}

void checkFileSections(const Value& record) {
    const std::string& sizesKey = sectionKey(RevertSection::FileSizes);
    const Value sizes = get(record, sizesKey, Value::object());
    for (const auto& [file, size] : sizes.items()) fileSize(sizesKey, file, size);
    const std::string& digestsKey = sectionKey(RevertSection::FileDigests);
    if (!has(record, digestsKey)) return;  // a record of an earlier version
    const Value& digests = at(record, digestsKey);
    if (!digests.is_object()) damaged("section '" + digestsKey + "' is " + typeName(digests) + ", not a mapping");
    for (const auto& [file, entry] : digests.items()) {
        fileDigest(digestsKey, file, entry);
        if (!has(sizes, file)) damaged(place(digestsKey, file) + " has no size beside it");
    }
}

// A section present must be a mapping; one the revert cannot do without must be present.
bool checkSection(const Value& record, RevertSection section, bool required) {
    const std::string& key = sectionKey(section);
    if (!has(record, key)) {
        if (required) damaged("section '" + key + "' is missing");
        return false;
    }
    if (!at(record, key).is_object()) damaged("section '" + key + "' is " + typeName(at(record, key)) + ", not a mapping");
    return true;
}

}  // namespace

void checkRecord(const Value& record, bool requireSections) {
    if (!record.is_object()) damaged("the record is " + typeName(record) + ", not a mapping");
    for (const RevertSection s : {RevertSection::FileSizes, RevertSection::Advertisements, RevertSection::LocalPeerings,
                                  RevertSection::PeeringPairs, RevertSection::HubConnections}) {
        checkSection(record, s, requireSections);
    }
    checkFileSections(record);
    const auto listSection = [&](RevertSection s, std::string (*itemProblem)(const Value&)) {
        if (has(record, sectionKey(s))) checkListSection(at(record, sectionKey(s)), sectionKey(s), itemProblem);
    };
    listSection(RevertSection::Advertisements, cidrProblem);
    listSection(RevertSection::LocalPeerings, localPeeringProblem);
    listSection(RevertSection::PeeringPairs, peeringPairProblem);
    listSection(RevertSection::HubConnections, hubConnectionProblem);
    // Sections of later versions: a record of an earlier one goes without them.
    if (checkSection(record, RevertSection::SubnetTables, false)) {
        for (const auto& [subnet, table] : at(record, sectionKey(RevertSection::SubnetTables)).items())
            routeTableId(sectionKey(RevertSection::SubnetTables), subnet, table);
    }
    checkSection(record, RevertSection::Propagation, false);
    if (checkSection(record, RevertSection::GatewayNames, false)) {
        for (const auto& [vnetKey, names] : at(record, sectionKey(RevertSection::GatewayNames)).items())
            gatewayNames(sectionKey(RevertSection::GatewayNames), vnetKey, names);
    }
}

long long fileSize(const std::string& section, const std::string& key, const Value& entry) {
    if (!isPyInt(entry) || entry.is_boolean() || entry.get<long long>() < 0)
        damaged(place(section, key) + " is " + typeName(entry) + ", not a file size");
    return entry.get<long long>();
}

FileDigest fileDigest(const std::string& section, const std::string& key, const Value& entry) {
    static const std::regex hex("[0-9a-f]{64}");
    const Value kept = get(entry, "kept_sha256");
    if (!entry.is_object() || !kept.is_string() || !std::regex_match(kept.get<std::string>(), hex) ||
        !get(entry, "appended").is_string())
        damaged(place(section, key) + " is not a digest and appended text");
    FileDigest digest{kept.get<std::string>(), at(entry, "appended").get<std::string>()};
    for (const auto& [k, v] : entry.items())
        if (k != "kept_sha256" && k != "appended") digest.otherKeys[k] = v;
    return digest;
}

std::vector<std::string> cidrs(const std::string& section, const std::string& key, const Value& entry) {
    list(section, key, entry);
    std::vector<std::string> out;
    long index = 0;
    for (const auto& cidr : entry) {
        if (const std::string problem = cidrProblem(cidr); !problem.empty()) damaged(place(section, key, index) + ": " + problem);
        out.push_back(cidr.get<std::string>());
        ++index;
    }
    return out;
}

Value list(const std::string& section, const std::string& key, const Value& entry) {
    if (!entry.is_array()) damaged(place(section, key) + " is " + typeName(entry) + ", not a list");
    return entry;
}

std::optional<std::string> routeTableId(const std::string& section, const std::string& key, const Value& entry) {
    if (entry.is_null()) return std::nullopt;
    if (!entry.is_string()) damaged(place(section, key) + " is " + typeName(entry) + ", not a route table id");
    return entry.get<std::string>();
}

GatewayNames gatewayNames(const std::string& section, const std::string& key, const Value& entry) {
    if (const std::string problem = missingText(entry, {"spoke_gw", "transit_gw"}); !problem.empty())
        damaged(place(section, key) + ": " + problem);
    return GatewayNames{at(entry, "spoke_gw").get<std::string>(), at(entry, "transit_gw").get<std::string>()};
}

}  // namespace tq::arm::res::record_check
