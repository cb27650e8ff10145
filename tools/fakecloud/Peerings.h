#pragma once
// How Azure keeps VNet peerings and hub connections consistent, for the network routes:
// both ends' states, what a peering write may ask for, and the peering a hub connection
// owns in its VNet.
#include <string>

#include "fakecloud/FakeCloud.h"

namespace fakecloud {

// Refuses a peering write as Azure does (HttpError): a remote VNet that does not exist, a
// subnet-level peering without subnets or with subnets its VNets do not have, a far end left
// Disconnected, or remote gateways asked for where the far end does not offer them, where the
// VNet has a gateway of its own, or by a second peering of the same VNet. Every setting of an
// accepted write is kept as sent.
void checkPeeringPut(const Estate& e, const std::string& vnetId, const std::string& peeringName, const Value& peering);
// Sets the state of a peering about to be stored and of the far end's peering back:
// Connected when both exist, else Initiated.
void linkPeering(Estate& e, Value& peering, const std::string& vnetId);
// A peering about to be removed: the far end's peering back goes Disconnected.
void unlinkPeering(Estate& e, const Value& peering, const std::string& vnetId);
// A VNet about to be removed: every peering that leads to it goes Disconnected.
void unlinkVnet(Estate& e, const std::string& vnetId);

// A hub connection write: its VNet must exist.
void checkHubConnectionPut(const Estate& e, const Value& connection);
// After a hub connection is stored: its VNet gets the peering to the hub's managed VNet (the
// one it had before, when the connection is made again).
void connectHubPeering(FakeCloud& cloud, const std::string& hubId, const Value& connection);
// Before a hub connection is removed: the VNet's peering to the hub goes with it.
void disconnectHubPeering(FakeCloud& cloud, const std::string& hubId, const Value& connection);
// The id of a hub's managed VNet ("HV_<hub>_<guid>", the guid fixed by the hub's id).
std::string hubManagedVnetId(const std::string& hubId);

}  // namespace fakecloud
