// Subnet groups: fill in each configured group's subnet CIDR, report the missing subnets.
#include "tq/arm/scoutkit.h"
#include "tq/log/Logger.h"

namespace tq::arm {

// The cidr is cleared first, so a group whose subnet is missing, or whose name is not text, ends
// with a null cidr rather than an earlier value. The lookup is an exact match on the name.
bool Scoutkit::findCidrInSubnet(const Subnets::SubnetMap& subnetMap, Value& sgroup) {
    if (!sgroup.is_object()) throw TypeError("subnet group is not a mapping: " + pyStr(sgroup));
    sgroup["cidr"] = nullptr;
    const Value& name = at(sgroup, "subnet_name");
    if (!name.is_string()) return false;
    auto it = subnetMap.find(name.get<std::string>());
    if (it == subnetMap.end()) return false;
    sgroup["cidr"] = it->second->cidr_block;
    return true;
}

// Null groups return false without a line. Otherwise every group is filled in, each missing subnet
// is logged, and true means all were found.
bool Scoutkit::validateSubnetGroups(const Subnets::SubnetMap& subnetMap, Value& yaml) {
    auto& logger = log::getLogger(LOGGER_NAME);
    Value& groups = at(yaml, "subnet_groups");
    if (groups.is_null()) return false;
    if (!groups.is_array()) throw TypeError("subnet_groups is not a list: " + pyStr(groups));
    bool result = true;
    for (auto& group : groups) {
        if (!findCidrInSubnet(subnetMap, group)) {
            logger.error("**Error** subnet group - subnet " + pyStr(at(group, "subnet_name")) + " not found");
            result = false;
        }
    }
    return result;
}

}  // namespace tq::arm
