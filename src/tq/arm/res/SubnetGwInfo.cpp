#include "tq/arm/res/SubnetGwInfo.h"

namespace tq::arm::res {

SubnetGwInfo::SubnetGwInfo(std::string subnetName, std::string gwGroup) : attrs_(Value::object()) {
    attrs_["subnetId"] = std::move(subnetName);
    attrs_["rtbName"] = gwGroup;
    attrs_["gwGroup"] = std::move(gwGroup);
}

std::string SubnetGwInfo::getSubnetId() const { return at(attrs_, "subnetId").get<std::string>(); }
std::string SubnetGwInfo::getGwGroup() const { return at(attrs_, "gwGroup").get<std::string>(); }
std::string SubnetGwInfo::getRtbName() const { return at(attrs_, "rtbName").get<std::string>(); }
void SubnetGwInfo::setRtbName(const std::string& rtbName) { attrs_["rtbName"] = rtbName; }
void SubnetGwInfo::set(const std::string& key, const Value& value) { attrs_[key] = value; }

}  // namespace tq::arm::res
