#pragma once
// A fake cloud for the switch-over's Azure writes: route tables with and without propagation,
// VNets with locks at every scope (resource, resource group, subscription), and a credential
// for each subscription. Extra routes can be added before the cloud starts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ArmIds.h"
#include "FakeCloudFixture.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/TokenCredential.h"

namespace switchtest {

inline constexpr const char* kSub = "00000000-0000-0000-0000-00000000000a";
inline constexpr const char* kFrozenSub = "00000000-0000-0000-0000-00000000000b";
inline constexpr const char* kSecretEnv = "TQ_TEST_SWITCH_SECRET";

using tqtest::vnetId;

inline tq::Value switchEstate() {
    return tq::Value::parse(R"json({
  "principals": [{"tenantId": "tenant-s", "clientId": "app-s", "secret": "sw1tch-Secret-77"}],
  "subscriptions": [
   {"subscriptionId": "00000000-0000-0000-0000-00000000000a", "tenantId": "tenant-s", "resourceGroups": [
     {"name": "rg-net", "location": "eastus", "resources": [
       {"type": "Microsoft.Network/routeTables", "name": "vnet1-main-1", "properties": {"disableBgpRoutePropagation": true, "routes": []}},
       {"type": "Microsoft.Network/routeTables", "name": "core-vnet1-main-1", "properties": {"disableBgpRoutePropagation": true, "routes": []}},
       {"type": "Microsoft.Network/routeTables", "name": "core-vnet1-main-2", "properties": {"disableBgpRoutePropagation": true, "routes": []}},
       {"type": "Microsoft.Network/routeTables", "name": "rt-old", "properties": {"disableBgpRoutePropagation": false, "routes": [
         {"name": "r1", "properties": {"addressPrefix": "10.9.0.0/16", "nextHopType": "VirtualAppliance", "nextHopIpAddress": "10.0.0.4"}}]}},
       {"type": "Microsoft.Network/routeTables", "name": "rt-copy", "tags": {"Org_RT": "rt-old"},
        "properties": {"disableBgpRoutePropagation": true, "routes": [
         {"name": "r1", "properties": {"addressPrefix": "10.9.0.0/16", "nextHopType": "VirtualAppliance", "nextHopIpAddress": "10.0.0.4"}}]}},
       {"type": "Microsoft.Network/routeTables", "name": "rt-unset", "properties": {"routes": []}},
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet1",
        "properties": {"addressSpace": {"addressPrefixes": ["10.1.0.0/16"]}, "subnets": [
          {"name": "a", "properties": {"addressPrefix": "10.1.0.0/24", "routeTable": {"name": "rt-old"}}},
          {"name": "b", "properties": {"addressPrefix": "10.1.1.0/24"}}]}},
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-free",
        "properties": {"addressSpace": {"addressPrefixes": ["10.2.0.0/16"]}, "subnets": [
          {"name": "w", "properties": {"addressPrefix": "10.2.0.0/24"}}, {"name": "d", "properties": {"addressPrefix": "10.2.1.0/24"}}]}},
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-cnd",
        "properties": {"addressSpace": {"addressPrefixes": ["10.3.0.0/16"]}, "subnets": [
          {"name": "w", "properties": {"addressPrefix": "10.3.0.0/24"}}, {"name": "d", "properties": {"addressPrefix": "10.3.1.0/24"}}]},
        "locks": [{"name": "keep-first", "level": "CanNotDelete", "notes": "owned by netops"}, {"name": "keep-second", "level": "CanNotDelete"}]},
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-ro",
        "properties": {"addressSpace": {"addressPrefixes": ["10.4.0.0/16"]}, "subnets": [
          {"name": "w", "properties": {"addressPrefix": "10.4.0.0/24"}}, {"name": "d", "properties": {"addressPrefix": "10.4.1.0/24"}}]},
        "locks": [{"name": "freeze", "level": "ReadOnly"}]},
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-bare",
        "properties": {"addressSpace": {"addressPrefixes": ["10.6.0.0/16"]}}}
     ]},
     {"name": "rg-locked", "location": "eastus", "locks": [{"name": "rg-keep", "level": "CanNotDelete"}], "resources": [
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-child",
        "properties": {"addressSpace": {"addressPrefixes": ["10.5.0.0/16"]}, "subnets": [
          {"name": "w", "properties": {"addressPrefix": "10.5.0.0/24"}}, {"name": "d", "properties": {"addressPrefix": "10.5.1.0/24"}}]},
        "locks": [{"name": "own", "level": "CanNotDelete"}]}
     ]}
   ]},
   {"subscriptionId": "00000000-0000-0000-0000-00000000000b", "tenantId": "tenant-s",
    "locks": [{"name": "sub-freeze", "level": "ReadOnly"}], "resourceGroups": [
     {"name": "rg-x", "location": "westus", "resources": [
       {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-s2",
        "properties": {"addressSpace": {"addressPrefixes": ["10.7.0.0/16"]}, "subnets": [
          {"name": "w", "properties": {"addressPrefix": "10.7.0.0/24"}}, {"name": "d", "properties": {"addressPrefix": "10.7.1.0/24"}}]}}
     ]}
   ]}
  ]
})json");
}

class SwitchCloudTest : public tqtest::FakeCloudFixture {
protected:
    void SetUp() override {
        tq::RunMode::resetForTests();
        tq::azure::ArmClient::forgetInFlightForTests();
        tq::arm::SwitchTraffic::resetForTests();
        startFakeCloud(switchEstate(), kSecretEnv, "sw1tch-Secret-77", [this](fakecloud::FakeCloud& c) { addRoutes(c); });
        cred = std::make_shared<tq::arm::res::AzureCredential>(kSub, "tenant-s", "app-s", kSecretEnv);
        frozenCred = std::make_shared<tq::arm::res::AzureCredential>(kFrozenSub, "tenant-s", "app-s", kSecretEnv);
    }
    void TearDown() override {
        tq::RunMode::resetForTests();
        tq::azure::ArmClient::forgetInFlightForTests();
        tq::arm::SwitchTraffic::resetForTests();
        tq::arm::res::YamlContext::resetForTests();
        stopFakeCloud();
    }
    // Routes a test needs besides the fake's own, added before it starts.
    virtual void addRoutes(fakecloud::FakeCloud&) {}

    // Fast polling and conflict retries for tests.
    static tq::azure::ArmOptions fast() {
        tq::azure::ArmOptions o;
        o.pollInterval = std::chrono::milliseconds(1);
        o.lroTimeout = std::chrono::seconds(20);
        o.conflictBackoff = std::chrono::milliseconds(1);
        o.failedOperationBackoff = std::chrono::milliseconds(1);
        return o;
    }
    // Requests that change something (PUT, PATCH, DELETE) in the request log.
    size_t writes() const {
        size_t n = 0;
        for (const auto& r : cloud->requests()) n += r.method == "PUT" || r.method == "PATCH" || r.method == "DELETE";
        return n;
    }
    tq::Value vnet(const std::string& rg, const std::string& name) const {
        return tq::Value{{"name", name}, {"id", vnetId(kSub, rg, name)}};
    }

    std::shared_ptr<tq::arm::res::AzureCredential> cred, frozenCred;
};

}  // namespace switchtest
