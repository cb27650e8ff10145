#pragma once
// Scoutkit: the Azure reads of discovery. A namespace of class-level operations over one
// subscription; it only reads Azure and reports through the logger "tq.arm.scoutkit".
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/subnets.h"
#include "tq/core/Value.h"

namespace tq::arm {

class Scoutkit {
public:
    using AzureCredential = res::AzureCredential;

    static inline const std::string LOGGER_NAME = "tq.arm.scoutkit";

    static inline const std::string VPN = "Vpn";
    static inline const std::string ER = "ExpressRoute";
    // Quota family -> size-name pattern, searched in this order; the first found wins.
    static inline const std::vector<std::pair<std::string, std::string>> iSizeDict = {
        {"standardBSFamily", R"(Standard_B\d+ms)"},
        {"standardBSFamily", R"(Standard_B\d+s)"},
        {"standardDv2Family", R"(Standard_D\d+_v2)"},
        {"standardDSv2Family", R"(Standard_DS\d+_v2)"},
        {"standardDv3Family", R"(Standard_D\d+_v3)"},
        {"standardDSv3Family", R"(Standard_D\d+s_v3)"},
        {"standardFSFamily", R"(Standard_F\d+s_v2)"},
        {"standardA0_A7Family", R"(Standard_A[0-7])"},
        {"standardDFamily", R"(Standard_D)"},
    };
    // Names (or name beginnings) of the subnets that hold our spoke gateways.
    static inline const std::vector<std::string> nimbaraSpokeSubnetNames = {"nimbara-spoke-gw", "nimbara-spoke-hagw",
                                                                            "nmb-gwhp-subnet-"};
    // Positions in a resource id split on "/".
    static constexpr long SUB_I = 2;
    static constexpr long RG_I = 4;
    static constexpr long NSG_I = 8;
    static constexpr long RT_I = 8;
    static constexpr long PEER_I = -1;
    static constexpr long VNET_I = 8;
    static constexpr long SUBNET_I = 10;
    static inline const std::string API_VERSION = "2020-11-01";

    // ---- vCPU quota
    // Quota family of a size by iSizeDict; None (nullopt) when no pattern is found or the
    // size is not text.
    static std::optional<std::string> getCpuFamily(const Value& iSize);

    // ---- subnet groups
    // Writes the CIDR of the group's subnet into the group under "cidr" (None when missing).
    static bool findCidrInSubnet(const Subnets::SubnetMap& subnetMap, Value& sgroup);
    static bool validateSubnetGroups(const Subnets::SubnetMap& subnetMap, Value& yaml);

    // ---- subnets
    static std::shared_ptr<Subnets> discoverSubnets(const Value& vnet, Value& yamlObj, bool disable_logging = false);

    // ---- route-table association
    static std::optional<std::string> getSubnetUsedInVnet(const Value& rt, const Value& vnet);
    static std::shared_ptr<SubnetGwInfoList> getGwGroup2SubnetInfo(const Value& rt, const Value& vnet);
    static bool isPathbookUsedInVnet(const Value& rt, const Value& vnet);
};

}  // namespace tq::arm
