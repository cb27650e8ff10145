// Where the forward re-association puts each subnet, decided before anything moves.
#include "tq/arm/flipkit/subnet_moves.h"

#include "tq/arm/basekit.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"

namespace tq::arm {

namespace {

// The key of the mapping `map` that is `name` in any letter case, as spelt in `map`; "" when it
// has none. Azure's names and ids compare without case, and a subnet's reference may spell its
// table otherwise than the table and the records made from it do.
std::string keySpeltAnyCase(const Value& map, const std::string& name) {
    if (!map.is_object()) return "";
    if (has(map, name)) return name;
    const std::string lower = toLower(name);
    for (auto it = map.begin(); it != map.end(); ++it)
        if (toLower(it.key()) == lower) return it.key();
    return "";
}

// The subnet's table is the original the map's copy was made from. A table of the same name in
// another resource group is another table, with other routes.
bool isMappedOriginal(const Value& orgPathbookInfo, const std::string& rtbName, const std::string& rtbId) {
    if (!has(orgPathbookInfo, rtbName)) return false;
    return sameIdAnyCase(pyStr(get(at(orgPathbookInfo, rtbName), "id")), rtbId);
}

// A table that is already one of the VNet's new tables: a main table in the VNet's resource
// group, or a copy made for this VNet (a replica of a shared table among them).
bool isNewTableOfVnet(const azure::NetworkManagementClient& client, const Value& rtb_target_rtb_map,
                      const std::string& vnetName, const std::string& vnetRg, const std::string& prefix,
                      const std::string& rtbId) {
    const std::string name = rtbId.substr(rtbId.rfind('/') + 1);
    if (toLower(idPart(rtbId, Scoutkit::RG_I)) != toLower(vnetRg)) return false;
    if (sameIdAnyCase(name, prefix + "-main-1") || sameIdAnyCase(name, prefix + "-main-2")) return true;
    for (auto it = rtb_target_rtb_map.begin(); it != rtb_target_rtb_map.end(); ++it)
        if (it.value().is_string() && sameIdAnyCase(it.value().get<std::string>(), name)) return true;
    try {
        const Value tags = azure::tags(client.route_tables().get(vnetRg, name));
        return tags.is_object() && get(tags, "vnet") == Value(vnetName) && startsWith(pyStr(get(tags, "Org_RT", "")), "org_");
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace

bool sameIdAnyCase(const std::string& a, const std::string& b) { return toLower(a) == toLower(b); }

bool isReservedSubnetName(const std::string& name) {
    for (const auto& reserved : Common::AZURE_SUBNET)
        if (reserved.is_string() && reserved.get<std::string>() == name) return true;
    return false;
}

bool isSpokeGatewaySubnetName(const std::string& name) {
    for (const auto& part : Scoutkit::nimbaraSpokeSubnetNames)
        if (name.find(part) != std::string::npos) return true;
    return false;
}

SubnetMovePlanner::SubnetMovePlanner(const Value& yaml, const azure::NetworkManagementClient& client, const Value& vnet,
                                     const Value& rtb_target_rtb_map, const Value& orgPathbookInfo)
    : yaml_(yaml), client_(client), map_(rtb_target_rtb_map), org_(orgPathbookInfo) {
    vnetName_ = pyStr(at(vnet, "name"));
    vnetId_ = pyStr(at(vnet, "id"));
    vnetRg_ = idPart(vnetId_, Scoutkit::RG_I);
    const Value prefix = Common::getMainTablePrefix(vnetName_);
    prefix_ = prefix.is_null() ? vnetName_ : pyStr(prefix);
    if (const Value& suffix = at(yaml, "default_route_table"); !suffix.is_null()) defaultTable_ = vnetName_ + "-" + pyStr(suffix);
}

SubnetMove SubnetMovePlanner::plan(const Value& subnet) const {
    using Kind = SubnetMove::Kind;
    SubnetMove move;
    const auto decided = [&move](Kind kind) {
        move.kind = kind;
        return move;
    };
    const std::string name = pyStr(at(subnet, "name"));
    const std::string rtbId = azure::routeTableId(subnet);
    move.table = rtbId.substr(rtbId.rfind('/') + 1);
    if (isReservedSubnetName(name)) return decided(Kind::Reserved);
    // A revert leaves the spoke gateway's subnets alone too, so a move here could never be undone.
    if (isSpokeGatewaySubnetName(name)) return decided(Kind::SpokeGwSubnet);

    if (move.table.empty() || (!defaultTable_.empty() && move.table == defaultTable_)) {
        const Value migrate = at(yaml_, "migrate_non_associated_subnet");
        return decided(migrate.is_boolean() && !migrate.get<bool>() ? Kind::Unassociated : Kind::ToMainTable);
    }
    // The original as the map spells it, whatever the subnet's reference says.
    const std::string original = keySpeltAnyCase(map_, move.table);
    if (original.empty() || !isMappedOriginal(org_, original, rtbId)) {
        return decided(isNewTableOfVnet(client_, map_, vnetName_, vnetRg_, prefix_, rtbId) ? Kind::OnNewTable : Kind::NoCopy);
    }
    move.kind = Kind::ToCopy;
    move.copy = pyStr(at(map_, original));
    if (res::YamlContext::getSharedRouteTableReplication() <= 0) return move;
    // With replication each subnet of a shared table has its own copy, which discovery.json names.
    const auto discoveryInfo = Terraform::records().readDiscoveryInfo();
    const Value& groups = at(*discoveryInfo, "rtbSubnetGwGroupInfos");
    const std::string vnetKey = keySpeltAnyCase(groups, vnetId_);
    const std::string tableKey = vnetKey.empty() ? "" : keySpeltAnyCase(at(groups, vnetKey), original);
    if (tableKey.empty()) return decided(Kind::NoDiscoveryEntry);
    const Value& entries = at(at(groups, vnetKey), tableKey);
    if (!entries.is_array()) return move;
    for (const Value& entry : entries) {
        if (pyStr(get(entry, "subnetId")) == name) {
            move.copy = pyStr(at(entry, "rtbName"));
            break;
        }
    }
    return move;
}

}  // namespace tq::arm
