#pragma once
// A fake cloud with its controller served over HTTPS, and the client set up to trust it.
//
// Reuse from another test area:
//   auto cloud = std::make_unique<fakecloud::FakeCloud>(estateWithControllerSection);
//   cloud->start(); cloud->pointAzureHere();
//   tqtest::serveController(*cloud);            // certificate, HTTPS port, CURL_CA_BUNDLE
//   ... YAML nimbara.controller_ip = cloud->controllerAddress() ...
//   tqtest::forgetController();                 // before cloud->stop(): drops the client's connections
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "fakecloud/ControllerState.h"
#include "FakeCloudFixture.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/nimbara.h"
#include "tq/core/Errors.h"
#include "tq/azure/TokenCredential.h"

namespace tqtest {

// The text of the error `call` throws, or "(no error)".
inline std::string errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const tq::Error& e) {
        return e.what();
    }
    return "(no error)";
}

inline constexpr const char* kCtrlUser = "admin";
inline constexpr const char* kCtrlPassword = "Ctrl-pa55word-7c1e";
inline constexpr const char* kCtrlSub = "00000000-0000-0000-0000-0000000000c1";
inline constexpr const char* kCtrlTenant = "tenant-c";
inline constexpr const char* kCtrlApp = "app-c";
inline constexpr const char* kCtrlSecret = "azure-secret-c-41f0";
inline constexpr const char* kCtrlSecretEnv = "TQ_TEST_CTRL_AZURE_SECRET";

// One certificate per test process (made with the openssl program).
inline const fakecloud::TlsFiles& controllerTls() {
    static const fakecloud::TlsFiles files = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "tq-ctrl-tls-XXXXXX").string();
        if (!mkdtemp(dir.data())) throw std::runtime_error("cannot make a folder for the test certificate");
        return fakecloud::makeTestCertificate(dir);
    }();
    return files;
}

// Starts the cloud's controller on HTTPS and makes the controller client trust its certificate.
inline void serveController(fakecloud::FakeCloud& cloud) {
    const auto& tls = controllerTls();
    cloud.startController(tls.cert, tls.key);
    setenv("CURL_CA_BUNDLE", tls.cert.c_str(), 1);
    tq::arm::Nimbara::resetForTests();
}

// Drops the client's pooled connections and settings; call before stopping the cloud.
inline void forgetController() {
    tq::arm::Nimbara::resetForTests();
    unsetenv("CURL_CA_BUNDLE");
}

// An Azure side with a spoke VNet (subnets web, db), a transit VNet, two route tables, and a
// controller that knows the spoke and transit gateways.
inline tq::Value controllerEstate() {
    return tq::Value::parse(R"json({
  "principals": [{"tenantId": "tenant-c", "clientId": "app-c", "secret": "azure-secret-c-41f0"}],
  "subscriptions": [{
    "subscriptionId": "00000000-0000-0000-0000-0000000000c1", "displayName": "Ctrl", "tenantId": "tenant-c",
    "resourceGroups": [
      {"name": "rg-spoke", "location": "eastus", "resources": [
        {"type": "Microsoft.Network/routeTables", "name": "rt-new-a", "properties": {"routes": []}},
        {"type": "Microsoft.Network/routeTables", "name": "rt-new-b", "properties": {"routes": []}},
        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-spoke",
         "properties": {"addressSpace": {"addressPrefixes": ["10.1.0.0/16", "10.9.0.0/24"]},
           "subnets": [{"name": "web", "properties": {"addressPrefix": "10.1.0.0/24"}},
                       {"name": "db", "properties": {"addressPrefix": "10.1.1.0/24"}}]}},
        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-other",
         "properties": {"addressSpace": {"addressPrefixes": ["10.2.0.0/16"]}}}]},
      {"name": "rg-transit", "location": "eastus", "resources": [
        {"type": "Microsoft.Network/virtualNetworks", "name": "vnet-transit",
         "properties": {"addressSpace": {"addressPrefixes": ["10.100.0.0/23"]}}}]}
    ]}],
  "controller": {
    "username": "admin", "password": "Ctrl-pa55word-7c1e",
    "accounts": [{"account_name": "acct-c", "arm_subscription_id": "00000000-0000-0000-0000-0000000000c1",
                  "arm_application_id": "app-c", "arm_directory_id": "tenant-c"}],
    "gateways": [
      {"gw_name": "spoke-gw", "gw_type": "spoke", "vpc_id": "vnet-spoke:rg-spoke", "account_name": "acct-c",
       "vpc_region": "eastus", "ha_gw_name": null},
      {"gw_name": "other-gw", "gw_type": "spoke", "vpc_id": "vnet-other:rg-spoke", "account_name": "acct-c",
       "vpc_region": "eastus"},
      {"gw_name": "transit-gw", "gw_type": "transit", "vpc_id": "vnet-transit:rg-transit", "account_name": "acct-c",
       "vpc_region": "eastus"},
      {"gw_name": "peer-transit-gw", "gw_type": "transit", "vpc_id": "vnet-transit:rg-transit", "account_name": "acct-c",
       "vpc_region": "eastus"}],
    "attachments": [{"spoke_gw": "other-gw", "transit_gw": "transit-gw", "route_table_list": []}],
    "advertised_cidrs": {"other-gw": ["10.2.0.0/17"]},
    "security_domains": {"prod": [], "dev": ["other-gw"]},
    "transit_peerings": [{"transit_gw1": "transit-gw", "transit_gw2": "peer-transit-gw"}]
  }
})json");
}

// One-shot faults of one action.
inline fakecloud::ControllerFault dropOnce(const std::string& action) {
    fakecloud::ControllerFault f;
    f.action = action;
    f.drop = true;
    f.times = 1;
    return f;
}
inline fakecloud::ControllerFault statusOnce(const std::string& action, int status) {
    fakecloud::ControllerFault f;
    f.action = action;
    f.status = status;
    f.times = 1;
    return f;
}
inline fakecloud::ControllerFault refuseOnce(const std::string& action, const std::string& reason) {
    fakecloud::ControllerFault f;
    f.action = action;
    f.reason = reason;
    f.times = 1;
    return f;
}

class ControllerTest : public FakeCloudFixture {
protected:
    void SetUp() override { startCloud(controllerEstate()); }
    void startCloud(const tq::Value& estate) {
        startFakeCloud(estate, kCtrlSecretEnv, kCtrlSecret);
        serveController(*cloud);
    }
    void TearDown() override {
        forgetController();
        stopFakeCloud();
    }
    std::string api() const { return "https://" + cloud->controllerAddress() + "/v1/api"; }
    std::string login() { return tq::arm::Nimbara::getCid(cloud->controllerAddress(), kCtrlUser, kCtrlPassword); }
    fakecloud::FakeController& ctrl() { return cloud->controller(); }
    // Actions of the request log, in order.
    std::vector<std::string> actions() const {
        std::vector<std::string> out;
        for (const auto& r : cloud->controller().requests()) out.push_back(r.action);
        return out;
    }
};

}  // namespace tqtest
