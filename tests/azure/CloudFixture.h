#pragma once
// A fake cloud on loopback with a small estate, and the environment pointing the Azure layer
// at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "FakeCloudFixture.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/TokenCredential.h"

namespace tqtest {

inline constexpr const char* kSub = "00000000-0000-0000-0000-000000000001";
inline constexpr const char* kTenant = "tenant-1";
inline constexpr const char* kApp = "app-1";
inline constexpr const char* kSecret = "s3cret-Value-9f1c";
inline constexpr const char* kSecretEnv = "TQ_TEST_AZURE_SECRET";

inline tq::Value smallEstate() {
    return tq::Value::parse(R"json({
  "principals": [{"tenantId": "tenant-1", "clientId": "app-1", "secret": "s3cret-Value-9f1c"}],
  "subscriptions": [{
    "subscriptionId": "00000000-0000-0000-0000-000000000001", "displayName": "Contoso: Prod", "tenantId": "tenant-1",
    "resourceGroups": [
      {"name": "rg-net", "location": "eastus", "resources": [
        {"type": "Microsoft.Network/networkSecurityGroups", "name": "nsg-app", "properties": {}},
        {"type": "Microsoft.Network/routeTables", "name": "rt-app", "tags": {"team": "net"},
         "properties": {"disableBgpRoutePropagation": false, "routes": [
           {"name": "default", "properties": {"addressPrefix": "0.0.0.0/0", "nextHopType": "VirtualAppliance", "nextHopIpAddress": "10.0.0.4"}},
           {"name": "onprem", "properties": {"addressPrefix": "192.168.0.0/16", "nextHopType": "VirtualNetworkGateway"}}]}},
        {"type": "Microsoft.Network/routeTables", "name": "rt-other", "properties": {"routes": []}},
        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-hub",
         "properties": {"addressSpace": {"addressPrefixes": ["10.0.0.0/16"]},
           "subnets": [
             {"name": "app", "properties": {"addressPrefix": "10.0.1.0/24",
               "routeTable": {"name": "rt-app"}, "networkSecurityGroup": {"name": "nsg-app"},
               "delegations": [{"name": "d1", "properties": {"serviceName": "Microsoft.Web/serverFarms"}}],
               "serviceEndpoints": [{"service": "Microsoft.Storage", "locations": ["eastus"]}]}},
             {"name": "GatewaySubnet", "properties": {"addressPrefix": "10.0.255.0/27"}}],
           "virtualNetworkPeerings": [
             {"name": "hub-to-spoke", "properties": {"allowGatewayTransit": true, "useRemoteGateways": false,
               "remoteVirtualNetwork": {"name": "vnet-spoke"}}}]}},
        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-spoke",
         "properties": {"addressSpace": {"addressPrefixes": ["10.1.0.0/16"]},
           "subnets": [{"name": "web", "properties": {"addressPrefix": "10.1.0.0/24", "routeTable": {"name": "rt-app"}}}],
           "virtualNetworkPeerings": [
             {"name": "spoke-to-hub", "properties": {"useRemoteGateways": true, "remoteVirtualNetwork": {"name": "vnet-hub"}}}]}},
        {"type": "Microsoft.Network/virtualNetworkGateways", "name": "vng-hub",
         "properties": {"gatewayType": "Vpn", "ipConfigurations": [{"name": "ipc", "properties": {"subnet":
           {"id": "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg-net/providers/Microsoft.Network/virtualNetworks/vnet-hub/subnets/GatewaySubnet"}}}]},
         "learnedRoutes": [{"network": "192.168.0.0/16", "nextHop": "10.0.255.4", "origin": "EBgp"}]},
        {"type": "Microsoft.Network/virtualHubs", "name": "hub-1", "properties": {"addressPrefix": "10.100.0.0/24"},
         "hubVirtualNetworkConnections": [{"name": "conn-1", "properties": {"remoteVirtualNetwork": {"name": "vnet-spoke"}, "enableInternetSecurity": true}}]}
      ]},
      {"name": "rg (prod)", "location": "westus", "resources": [
        {"type": "Microsoft.Network/routeTables", "name": "rt-prod", "properties": {}},
        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-prod",
         "properties": {"addressSpace": {"addressPrefixes": ["10.2.0.0/16"]}},
         "locks": [{"name": "do not delete", "level": "CanNotDelete"}, {"name": "second", "level": "ReadOnly"}]},
        {"type": "Microsoft.Network/networkInterfaces", "name": "gw-nic", "tags": {"Nimbara-Created-Resource": "yes"},
         "properties": {"ipConfigurations": [{"name": "ipc", "properties": {"subnet":
           {"id": "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg (prod)/providers/Microsoft.Network/virtualNetworks/vnet-prod/subnets/nimbara-spoke-gw"}}}]}},
        {"type": "Microsoft.Network/networkInterfaces", "name": "hagw-nic", "tags": {"Nimbara-Created-Resource": "yes"},
         "properties": {"ipConfigurations": [{"name": "ipc", "properties": {"subnet":
           {"id": "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg (prod)/providers/Microsoft.Network/virtualNetworks/vnet-prod/subnets/nimbara-spoke-hagw"}}}]}},
        {"type": "Microsoft.Compute/virtualMachines", "name": "spoke-gw-vm", "tags": {"Nimbara-Created-Resource": "yes"},
         "properties": {"networkProfile": {"networkInterfaces": [
           {"id": "/subscriptions/00000000-0000-0000-0000-000000000001/resourceGroups/rg (prod)/providers/Microsoft.Network/networkInterfaces/gw-nic"}]}}}
      ]}
    ],
    "vmSizes": {"eastus": [{"name": "Standard_D2_v3", "numberOfCores": 2}, {"name": "Standard_DS3_v2", "numberOfCores": 4}]},
    "quotas": {"eastus": [
      {"name": "standardDSv2Family", "properties": {"limit": 20, "currentValue": 8, "unit": "Count"}},
      {"name": "cores", "properties": {"limit": 100, "currentValue": 40, "unit": "Count"}}]}
  }]
})json");
}

class CloudTest : public FakeCloudFixture {
protected:
    void SetUp() override {
        startFakeCloud(smallEstate(), kSecretEnv, kSecret);
        cred = std::make_shared<tq::arm::res::AzureCredential>(kSub, kTenant, kApp, kSecretEnv);
    }
    void TearDown() override { stopFakeCloud(); }
    // Fast polling for tests.
    static tq::azure::ArmOptions fast() {
        tq::azure::ArmOptions o;
        o.pollInterval = std::chrono::milliseconds(1);
        o.lroTimeout = std::chrono::seconds(20);
        return o;
    }
    std::shared_ptr<tq::arm::res::AzureCredential> cred;
};

}  // namespace tqtest
