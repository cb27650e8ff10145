/*
 * Keeps the list and the name map in step: a repeated name takes the old model's place in the
 * list, so size() counts distinct names.
 */
#include "tq/arm/subnets.h"

#include <algorithm>

namespace tq::arm {

void Subnets::add(std::shared_ptr<Subnet> subnet) {
    const std::string name = subnet->getName();
    auto it = map_.find(name);
    if (it != map_.end()) {
        std::replace(list_.begin(), list_.end(), it->second, subnet);
        it->second = std::move(subnet);
        return;
    }
    map_.emplace(name, subnet);
    list_.push_back(std::move(subnet));
}

}  // namespace tq::arm
