// Which of a route table's subnet associations belong to one VNet (compared by the VNet's
// resource id: a namesake in another resource group is another VNet).
#include "tq/arm/scoutkit.h"
#include "tq/arm/scoutkit/vnet_identity.h"
#include "tq/azure/Attrs.h"

namespace tq::arm {

std::optional<std::string> Scoutkit::getSubnetUsedInVnet(const Value& rt, const Value& vnet) {
    const std::string key = scoutkit::vnetKeyOf(vnet);
    for (const auto& ref : azure::listRef(rt, "subnets")) {
        const std::string id = pyStr(at(ref, "id"));
        if (scoutkit::subnetInVnet(id, key)) return idPart(id, SUBNET_I);
    }
    return std::nullopt;
}

bool Scoutkit::isPathbookUsedInVnet(const Value& rt, const Value& vnet) {
    return getSubnetUsedInVnet(rt, vnet).has_value();
}

std::shared_ptr<SubnetGwInfoList> Scoutkit::getGwGroup2SubnetInfo(const Value& rt, const Value& vnet) {
    auto infos = std::make_shared<SubnetGwInfoList>();
    const std::string key = scoutkit::vnetKeyOf(vnet);
    int counter = 0;
    for (const auto& ref : azure::subnets(rt)) {
        const std::string id = pyStr(at(ref, "id"));
        if (!scoutkit::subnetInVnet(id, key)) continue;
        infos->push_back(std::make_shared<res::SubnetGwInfo>(idPart(id, SUBNET_I), std::to_string(counter % 2 + 1)));
        ++counter;
    }
    return infos;
}

}  // namespace tq::arm
