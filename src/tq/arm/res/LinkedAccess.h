#pragma once
// Writes that link two subscriptions (a peering and its far VNet, a hub connection and its
// VNet): Azure authorises the caller at its own end and, for the linked VNet,
// `Microsoft.Network/virtualNetworks/peer/action`; across Azure AD tenants that second check
// is made with the far tenant's token, sent in x-ms-authorization-auxiliary.
#include <string>

#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/NetworkManagementClient.h"

namespace tq::arm::res {

inline constexpr const char* kPeeringWriteAction = "Microsoft.Network/virtualNetworks/virtualNetworkPeerings/write";
inline constexpr const char* kPeerAction = "Microsoft.Network/virtualNetworks/peer/action";
inline constexpr const char* kHubConnectionWriteAction =
    "Microsoft.Network/virtualHubs/hubVirtualNetworkConnections/write";

bool sameTenant(const AzureCredential& a, const AzureCredential& b);

// Options for a client that acts with `actor` on writes linking to `linked`'s subscription: in
// another tenant, `linked`'s token goes along as auxiliary.
azure::ArmOptions linkedOptions(const AzureCredential& actor, const AzureCredential& linked, azure::ArmOptions base = {});

// A network client of subscription `subId` (its YAML credential) for writes that link to a
// resource of `linkedSubId`. KeyError when the YAML has no credential for either.
azure::NetworkManagementClient linkedNetworkClient(const std::string& subId, const std::string& linkedSubId,
                                                   azure::ArmOptions base = {});

// Why a peering between the two VNets could not be made again, each end by its own
// subscription's YAML credential: "" when Azure's permissions API says both ends may be
// written and peered with the other. A permission that cannot be read counts as missing.
std::string peeringRecreateProblem(const std::string& localVnetId, const std::string& remoteVnetId);

// Why a hub connection from the hub to the VNet could not be made again by the hub
// subscription's YAML credential: "" when it may write the hub's connections and peer with
// the VNet (across tenants: the VNet's tenant's principal may, and the two credentials are one
// application). A permission that cannot be read counts as missing.
std::string hubConnectionRecreateProblem(const std::string& hubId, const std::string& vnetId);

}  // namespace tq::arm::res
