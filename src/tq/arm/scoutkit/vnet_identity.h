#pragma once
// A VNet is known by its resource id, never by its name alone: two VNets of one name live in
// many estates (a cloned dev/prod layout). Azure compares ids without regard to letter case,
// and so do these.
#include <string>

#include "tq/arm/scoutkit.h"
#include "tq/core/Value.h"

namespace tq::arm::scoutkit {

// The key of a VNet id: lower case, without a trailing "/".
inline std::string vnetKey(std::string vnetId) {
    while (!vnetId.empty() && vnetId.back() == '/') vnetId.pop_back();
    return toLower(std::move(vnetId));
}

// The key of the VNet that holds a subnet: its id up to the VNet name. A subnet id too short to
// name a subnet is an IndexError, as idPart gives.
inline std::string vnetKeyOfSubnet(const std::string& subnetId) {
    (void)idPart(subnetId, Scoutkit::SUBNET_I);
    size_t cut = 0;
    for (long slash = 0; slash <= Scoutkit::VNET_I; ++slash) cut = subnetId.find('/', cut + (slash == 0 ? 0 : 1));
    return toLower(subnetId.substr(0, cut));
}

// The key of a VNet as the Azure listing gives it (its "id").
inline std::string vnetKeyOf(const Value& vnet) { return vnetKey(pyStr(at(vnet, "id"))); }

inline bool subnetInVnet(const std::string& subnetId, const std::string& vnetKey) { return vnetKeyOfSubnet(subnetId) == vnetKey; }

}  // namespace tq::arm::scoutkit
