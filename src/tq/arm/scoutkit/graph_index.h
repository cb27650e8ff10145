#pragma once
// Resource Graph answers for a whole subscription, asked once per run and kept in the read
// cache: the gateways with their gateway-subnet ids and types, and the system's tagged network
// interfaces and machines. While the read cache is on, the per-VNet questions of discovery
// (gateway type, spoke gateway) are answered from them, in the shape the per-VNet queries
// would have had (total_records and rows), so a run sends a few queries per subscription
// instead of several per VNet. A write through the ARM client empties the cache, and the
// next question asks Resource Graph again.
#include <string>

#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/ResourceGraphClient.h"

namespace tq::arm::scoutkit {

// True while the read cache is on: the functions below may be used.
bool subscriptionWideAnswers();

// Rows {"properties_gatewayType": type} of the gateways with an IP configuration in that
// subnet (ids compared without regard to letter case).
azure::QueryResponse gatewayTypeRows(const res::AzureCredential& cred, const std::string& gatewaySubnetId);
// Rows {"id": nic id} of the tagged network interfaces whose subnet id holds
// "/subscriptions/<sub>/resourceGroups/<rg>/providers/Microsoft.Network/virtualNetworks/<vnet>/subnets/<subnet>"
// as whole terms (the subnet name may be the beginning of a longer name at a term boundary).
azure::QueryResponse taggedNicRows(const res::AzureCredential& cred, const std::string& resourceGroup,
                                   const std::string& vnetName, const std::string& subnetName);
// Rows {"name": vm name} of the tagged machines that use that network interface.
azure::QueryResponse taggedVmRows(const res::AzureCredential& cred, const std::string& nicId);

// The subscription-wide query texts (exposed for the fake cloud's tests).
extern const char* const kAllGatewaysQuery;
extern const char* const kAllTaggedNicsQuery;
extern const char* const kAllTaggedVmsQuery;

}  // namespace tq::arm::scoutkit
