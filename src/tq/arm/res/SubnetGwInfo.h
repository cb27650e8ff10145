#pragma once
// The gateway group of one subnet of a shared route table: which of the two copies of the
// table (one per spoke gateway) the subnet moves to.
#include <memory>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace tq::arm::res {

class SubnetGwInfo {
public:
    // subnetName: the subnet's name; gwGroup: "1" or "2".
    SubnetGwInfo(std::string subnetName, std::string gwGroup);

    std::string getSubnetId() const;
    std::string getGwGroup() const;
    // The name of the route-table copy the subnet moves to; the gateway group until the
    // discovery program names the copy.
    std::string getRtbName() const;
    void setRtbName(const std::string& rtbName);

    // Sets any further field of the record (kept in insertion order; an existing key keeps
    // its place).
    void set(const std::string& key, const Value& value);

    // The complete attribute record, as stored in the discovery-info record:
    // {"subnetId": ..., "rtbName": ..., "gwGroup": ...}.
    const Value& attributes() const { return attrs_; }

private:
    Value attrs_;
};

}  // namespace tq::arm::res

namespace tq::arm {
// The gateway-group records of one route table's subnets, shared by the discovery library,
// the route-table model and the discovery-info record.
using SubnetGwInfoList = std::vector<std::shared_ptr<res::SubnetGwInfo>>;
}  // namespace tq::arm
