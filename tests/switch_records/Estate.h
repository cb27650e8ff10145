#pragma once
// A fake cloud on loopback holding one VNet as a switch-over finds it after discovery's
// Terraform was applied: originals, tagged copies, main tables; and the environment pointing
// the Azure layer at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "FakeCloudFixture.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/TokenCredential.h"

namespace switch_records_test {

inline constexpr const char* kSub = "00000000-0000-0000-0000-0000000000c1";
inline constexpr const char* kSecretEnv = "TQ_TEST_SWITCH_RECORDS_SECRET";
inline constexpr const char* kSecret = "Sw1tch-records-secret";

inline std::string vnetId(const std::string& rg, const std::string& vnet) {
    return std::string("/subscriptions/") + kSub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualNetworks/" + vnet;
}

inline tq::Value copyTags(const std::string& vnet, const std::string& origin) {
    return tq::Value{{"Name", "x"}, {"Org_RT", origin}, {"vnet", vnet}};
}

// rg-net: vnet-a whose subnets use rt-web (copied to rt-web-new), rt-db (copied twice, as
// replicas), no table, and GatewaySubnet on rt-web; vnet-a's main tables; a table whose Org_RT
// lacks "org_"; a copy of a table that is gone; a copy for another VNet.
// rg-other: a namesake of a main table and a copy staged from there.
// rg-west (westus, listed last): a namesake of rt-web that vnet-b uses.
inline tq::Value estate(bool switched) {
    using tq::Value;
    auto table = [](const std::string& name, const Value& tags = nullptr) {
        Value t = {{"type", "Microsoft.Network/routeTables"}, {"name", name}, {"properties", {{"routes", Value::array()}}}};
        if (!tags.is_null()) t["tags"] = tags;
        return t;
    };
    auto subnet = [](const std::string& name, const std::string& prefix, const Value& rt) {
        Value props = {{"addressPrefix", prefix}};
        if (!rt.is_null()) props["routeTable"] = rt;
        return Value{{"name", name}, {"properties", props}};
    };
    auto ref = [](const std::string& name, const std::string& rg = "rg-net") {
        return Value{{"name", name}, {"resourceGroup", rg}};
    };
    const Value web = switched ? ref("rt-web-new") : ref("rt-web");
    const Value db = switched ? ref("rt-db-new-2", "rg-other") : ref("rt-db");
    const Value plain = switched ? ref("rt-gone-new") : Value(nullptr);
    Value vnetA = {{"type", "Microsoft.Network/virtualNetworks"},
                   {"name", "vnet-a"},
                   {"properties",
                    {{"addressSpace", {{"addressPrefixes", {"10.1.0.0/16", "fd00:1::/64"}}}},
                     {"subnets",
                      {subnet("web", "10.1.1.0/24", web), subnet("db", "10.1.2.0/24", db), subnet("plain", "10.1.3.0/24", plain),
                       subnet("GatewaySubnet", "10.1.255.0/27", ref("rt-web"))}}}}};
    Value vnetB = {{"type", "Microsoft.Network/virtualNetworks"},
                   {"name", "vnet-b"},
                   {"properties", {{"addressSpace", {{"addressPrefixes", {"10.2.0.0/16"}}}},
                                   {"subnets", {subnet("app", "10.2.1.0/24", ref("rt-b")),
                                                subnet("web", "10.2.2.0/24", ref("rt-web", "rg-west"))}}}}};
    Value net = Value::array();
    for (const Value& r :
         {table("rt-web"), table("vnet-a-main-1", Value{{"vnet", "other"}}), table("rt-web-new", copyTags("vnet-a", "org_rt-web")),
          table("rt-db"), table("rt-bad", copyTags("vnet-a", "rt-db")), table("rt-gone-new", copyTags("vnet-a", "org_rt-gone")),
          table("rt-b"), table("rt-b-new", copyTags("vnet-b", "org_rt-b")), table("vnet-a-main-2"),
          table("rt-db-new-1", copyTags("vnet-a", "org_rt-db"))})
        net.push_back(r);
    net.push_back(vnetA);
    net.push_back(vnetB);
    Value other = Value::array();
    other.push_back(table("vnet-a-main-1", Value{{"vnet", "vnet-a"}}));
    other.push_back(table("rt-db-new-2", copyTags("vnet-a", "org_rt-db")));
    Value principals = Value::array();
    principals.push_back(Value{{"tenantId", "tenant-c"}, {"clientId", "app-c"}, {"secret", kSecret}});
    Value groups = Value::array();
    groups.push_back(Value{{"name", "rg-net"}, {"location", "eastus"}, {"resources", net}});
    groups.push_back(Value{{"name", "rg-other"}, {"location", "eastus"}, {"resources", other}});
    groups.push_back(Value{{"name", "rg-west"}, {"location", "westus"}, {"resources", Value::array({table("rt-web")})}});
    Value subs = Value::array();
    subs.push_back(Value{{"subscriptionId", kSub}, {"displayName", "switch"}, {"tenantId", "tenant-c"}, {"resourceGroups", groups}});
    return Value{{"principals", principals}, {"subscriptions", subs}};
}

class SwitchEstateTest : public tqtest::FakeCloudFixture {
protected:
    void start(bool switched) {
        startFakeCloud(estate(switched), kSecretEnv, kSecret);
        cred = std::make_shared<tq::arm::res::AzureCredential>(kSub, "tenant-c", "app-c", kSecretEnv);
        client = std::make_unique<tq::azure::NetworkManagementClient>(cred->getCSC(), cred->getSubId());
        vnet = client->virtual_networks().get("rg-net", "vnet-a");
        tq::arm::res::YamlContext::resetForTests();
    }
    void TearDown() override {
        stopFakeCloud();
        tq::arm::res::YamlContext::resetForTests();
    }
    std::shared_ptr<tq::arm::res::AzureCredential> cred;
    std::unique_ptr<tq::azure::NetworkManagementClient> client;
    tq::Value vnet;
};

}  // namespace switch_records_test
