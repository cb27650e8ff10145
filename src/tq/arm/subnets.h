#pragma once
// One VNet's subnets, in the order Azure lists them.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tq/arm/subnet.h"

namespace tq::arm {

class Subnets {
public:
    using SubnetMap = std::map<std::string, std::shared_ptr<Subnet>>;

    explicit Subnets(std::string vnetName) : vnetName_(std::move(vnetName)) {}

    const std::string& getVnetName() const { return vnetName_; }
    // Keeps the model; a second subnet of the same name replaces the first in the map.
    void add(std::shared_ptr<Subnet> subnet);
    // Subnet name -> model.
    const SubnetMap& getSubnetMap() const { return map_; }
    // The models in the order they were added.
    const std::vector<std::shared_ptr<Subnet>>& getSubnets() const { return list_; }
    size_t size() const { return list_.size(); }

private:
    std::string vnetName_;
    std::vector<std::shared_ptr<Subnet>> list_;
    SubnetMap map_;
};

}  // namespace tq::arm
