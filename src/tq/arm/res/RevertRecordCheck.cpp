// A revert record read back is checked whole before anything is changed or deleted: a section
// missing, a value of the wrong type, an entry without a key the revert reads, an entry filed
// under another VNet's key.
#include "tq/arm/res/RevertRecordCheck.h"

#include "tq/core/TextScan.h"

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

// "" when the VNet an entry belongs to is the one its key names (subscription id, ":" and VNet
// name); Azure compares both without letter case. Without a subscription id only the name is
// compared. An entry under another VNet's key would be restored in that VNet's pass, or not at all.
std::string otherVnetProblem(const std::string& key, const std::optional<std::string>& subscriptionId,
                             const std::string& vnetName) {
    const size_t colon = key.find(':');
    const std::string keyVnet = colon == std::string::npos ? key : key.substr(colon + 1);
    const std::string keySub = colon == std::string::npos ? "" : key.substr(0, colon);
    if (toLower(keyVnet) == toLower(vnetName) && (!subscriptionId || toLower(keySub) == toLower(*subscriptionId))) return "";
    return "it belongs to VNet " + Value((subscriptionId ? *subscriptionId + ":" : "") + vnetName).dump() +
           ", not to the one it is filed under";
}

std::optional<std::string> optionalText(const Value& entry, const std::string& k) {
    const Value v = get(entry, k);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}

std::string peeringPairProblem(const std::string& key, const Value& pair) {
    for (const char* side : {"local", "remote"}) {
        const std::string s = side;
        std::string problem = missingText(pair, {s + "SubscriptionId", s + "RgName", s + "VnetName", s + "PeeringName"});
        if (problem.empty()) problem = peeringEndProblem(pair, s + "Peering");
        if (!problem.empty()) return problem;
    }
    return otherVnetProblem(key, at(pair, "localSubscriptionId").get<std::string>(), at(pair, "localVnetName").get<std::string>());
}

std::string localPeeringProblem(const std::string& key, const Value& record) {
    std::string problem = missingText(record, {"localRgName", "localVnetName", "localPeeringName"});
    if (!problem.empty()) return problem;
    const Value peering = get(record, "localPeering");
    if (!peering.is_object()) return "'localPeering' is missing or not a mapping";
    if (!get(peering, "use_remote_gateways").is_boolean()) return "'localPeering' has no use_remote_gateways flag";
    // Records of earlier versions name no subscription.
    return otherVnetProblem(key, optionalText(record, "localSubscriptionId"), at(record, "localVnetName").get<std::string>());
}

std::string hubConnectionProblem(const std::string& key, const Value& item) {
    std::string problem = missingText(item, {"name", "subscriptionId", "resourceGroup", "virtualHubName"});
    if (problem.empty() && !get(item, "properties").is_object()) problem = "'properties' is missing or not a mapping";
    if (!problem.empty()) return problem;
    // The connection's VNet, where its settings name it by id.
    const Value remote = get(get(at(item, "properties"), "remoteVirtualNetwork", Value::object()), "id");
    if (!remote.is_string()) return "";
    const auto parts = scan::pathSegments(remote.get<std::string>(), {"subscriptions", "*", "resourceGroups", "*", "providers",
                                                                      "Microsoft.Network", "virtualNetworks", "*"});
    if (!parts) return "";
    return otherVnetProblem(key, (*parts)[0], (*parts)[2]);
}

// One table's flag as the forward run read it before its first change.
std::string propagationProblem(const std::string& key, const Value& rec) {
    std::string problem = missingText(rec, {"resource_group", "route_table_name"});
    if (!problem.empty()) return problem;
    if (!get(rec, "disable_bgp_route_propagation").is_boolean()) return "'disable_bgp_route_propagation' is missing or not a boolean";
    if (!has(rec, "vnet")) return "";
    if (!at(rec, "vnet").is_string()) return "'vnet' is " + typeName(at(rec, "vnet")) + ", not a text";
    return otherVnetProblem(key, std::nullopt, at(rec, "vnet").get<std::string>());
}

std::string cidrProblem(const std::string&, const Value& cidr) {
    return cidr.is_string() ? "" : "it is " + typeName(cidr) + ", not a text";
}

using ItemProblem = std::string (*)(const std::string& key, const Value& item);

// A section of keys to lists whose every item `itemProblem` accepts.
void checkListSection(const Value& section, const std::string& name, ItemProblem itemProblem) {
    for (const auto& [key, entry] : section.items()) {
        list(name, key, entry);
        long index = 0;
        for (const auto& item : entry) {
            if (const std::string problem = itemProblem(key, item); !problem.empty())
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
    const auto listSection = [&](RevertSection s, ItemProblem itemProblem) {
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
    if (checkSection(record, RevertSection::Propagation, false)) listSection(RevertSection::Propagation, propagationProblem);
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
    const Value kept = get(entry, "kept_sha256");
    if (!entry.is_object() || !kept.is_string() || kept.get<std::string>().size() != 64 ||
        !scan::allOf(kept.get<std::string>(), scan::isLowerHexDigit) ||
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
        if (const std::string problem = cidrProblem(key, cidr); !problem.empty()) damaged(place(section, key, index) + ": " + problem);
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
