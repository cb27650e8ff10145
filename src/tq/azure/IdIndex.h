#pragma once
// Positions of the parts of an Azure resource id split on "/" (idPart), e.g.
//   /subscriptions/<SUB_I>/resourceGroups/<RG_I>/providers/Microsoft.Network/virtualNetworks/<VNET_I>/subnets/<SUBNET_I>

namespace tq::azure {

struct IdIndex {
    static constexpr long SUB_I = 2;
    static constexpr long RG_I = 4;
    // The resource's own name, for a top-level resource (VNet, route table, NSG, public IP).
    static constexpr long NSG_I = 8;
    static constexpr long RT_I = 8;
    static constexpr long VNET_I = 8;
    static constexpr long IP_I = 8;
    static constexpr long SUBNET_I = 10;
    // The last part: a peering's name in a peering's id.
    static constexpr long PEER_I = -1;
};

}  // namespace tq::azure
