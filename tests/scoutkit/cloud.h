/*
 * Builds the fake estate served to the discovery tests and the CloudTest fixture that runs it.
 * estate() assembles subscriptions, resource groups, resources, VM sizes and quotas into one
 * Value, using local builder lambdas. SetUp hands that Value to startFakeCloud with the secret's
 * variable name, then creates an AzureCredential that is given only that name. After fetching a
 * token, SetUp clears the request log, so requestLines and graphQueries see only the test's own
 * calls. TearDown stops the cloud and resets the YAML context.
 */
#pragma once
// The fake cloud on loopback with a small estate for the discovery reads, and the
// environment pointing the Azure layer at it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "FakeCloudFixture.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/TokenCredential.h"
#include "tq/log/Capture.h"
#include "tq/log/Logger.h"

namespace scoutkit_test {

using tq::Value;
using tq::arm::Scoutkit;
using tq::log::Level;
// What a LogCapture holds: level and message of each entry.
using Entries = std::vector<std::pair<Level, std::string>>;

// The subscription holding the estate and the one the credential is made for. gwSubnet and the
// interface and machine ids are built in it.
inline constexpr const char* kSub = "00000000-0000-0000-0000-0000000000aa";
inline constexpr const char* kTenant = "tenant-a";
inline constexpr const char* kApp = "app-a";
// Passed to startFakeCloud together with kSecretEnv. The credential itself receives only
// kSecretEnv.
inline constexpr const char* kSecret = "Sc0ut-secret-7e2b";
inline constexpr const char* kSecretEnv = "TQ_TEST_SCOUTKIT_SECRET";

// The full id of a VNet's GatewaySubnet in kSub. Gateway ipConfigurations point at these ids, and
// the gateway-type queries compare against them.
inline std::string gwSubnet(const std::string& rg, const std::string& vnet) {
    return std::string("/subscriptions/") + kSub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualNetworks/" +
           vnet + "/subnets/GatewaySubnet";
}

// rg-net: vnet1 (with a VPN gateway), vnet2, vnet-hub and the route tables that serve them;
// rg-dup: namesakes of vnet1 and rt-web; rg-west: a VNet in another region.
inline tq::Value estate() {
    using tq::Value;
    auto rtRef = [](const std::string& name) { return Value{{"routeTable", {{"name", name}}}}; };
    // The keys of extra are merged into properties after addressPrefix, so a routeTable reference
    // sits beside the prefix.
    auto subnet = [](const std::string& name, const std::string& prefix, const Value& extra = Value::object()) {
        Value props = {{"addressPrefix", prefix}};
        for (auto it = extra.begin(); it != extra.end(); ++it) props[it.key()] = it.value();
        return Value{{"name", name}, {"properties", props}};
    };
    // A null ip leaves nextHopIpAddress out, as for the VnetLocal and Internet hops.
    auto route = [](const std::string& name, const std::string& prefix, const std::string& type, const Value& ip) {
        Value props = {{"addressPrefix", prefix}, {"nextHopType", type}};
        if (!ip.is_null()) props["nextHopIpAddress"] = ip;
        return Value{{"name", name}, {"properties", props}};
    };
    // Tags are set only when given; rt-web is the only tagged table.
    auto table = [](const std::string& name, const Value& props, const Value& tags = nullptr) {
        Value t = {{"type", "Microsoft.Network/routeTables"}, {"name", name}};
        if (!tags.is_null()) t["tags"] = tags;
        t["properties"] = props;
        return t;
    };
    // Peerings default to an empty array, so every VNet carries the key.
    auto vnet = [](const std::string& name, const Value& prefixes, const Value& subnets,
                   const Value& peerings = Value::array()) {
        return Value{{"type", "Microsoft.Network/virtualNetworks"},
                     {"name", name},
                     {"properties",
                      {{"addressSpace", {{"addressPrefixes", prefixes}}}, {"subnets", subnets}, {"virtualNetworkPeerings", peerings}}}};
    };
    // Creates one ipConfiguration per subnet id, named ipc0, ipc1 and so on. An empty list gives a
    // gateway with no ipConfigurations.
    auto gateway = [](const std::string& name, const std::string& type, const std::vector<std::string>& subnetIds) {
        Value ipcs = Value::array();
        for (size_t i = 0; i < subnetIds.size(); ++i)
            ipcs.push_back(Value{{"name", "ipc" + std::to_string(i)}, {"properties", {{"subnet", {{"id", subnetIds[i]}}}}}});
        return Value{{"type", "Microsoft.Network/virtualNetworkGateways"},
                     {"name", name},
                     {"properties", {{"gatewayType", type}, {"ipConfigurations", ipcs}}}};
    };
    const Value noRoutes = {{"routes", Value::array()}};
    // Two default routes go to different appliance addresses. The last route's prefix is not a
    // CIDR.
    const Value webRoutes = Value::array({
        route("r1", "10.20.0.0/16", "VirtualAppliance", "10.0.0.4"),
        route("r2", "0.0.0.0/0", "VirtualAppliance", "10.0.0.4"),
        route("r3", "0.0.0.0/0", "VirtualAppliance", "10.0.0.5"),
        route("r4", "10.0.0.0/8", "VnetLocal", nullptr),
        route("r5", "AzureCloud.EastUS2EUAP.Storage", "Internet", nullptr),
    });
    // This peering target is given only by id, in another subscription and group, while to-hub
    // names its remote VNet by name.
    const std::string remoteVnet =
        "/subscriptions/00000000-0000-0000-0000-0000000000bb/resourceGroups/rg-remote/providers/Microsoft.Network/"
        "virtualNetworks/vnet-remote";

    // rt-web serves vnet1's web and app subnets and vnet2's x. rt-gw serves vnet1's gwx and
    // vnet-hub's GatewaySubnet. rt-idle serves no subnet, and vnet2 has no address prefixes.
    Value rgNet = Value::array({
        table("rt-web", {{"disableBgpRoutePropagation", false}, {"routes", webRoutes}}, {{"Name", "web"}, {"team", "net"}}),
        table("rt-app", {{"disableBgpRoutePropagation", true}, {"routes", Value::array()}}),
        table("org_rt", noRoutes),
        table("vnet1-rt", noRoutes),
        table("rt-gw", noRoutes),
        table("rt-idle", noRoutes),
        table("rt-vnet2", noRoutes),
        vnet("vnet1", {"10.1.0.0/16", "10.9.0.0/16"},
             Value::array({subnet("web", "10.1.1.0/24", rtRef("rt-web")), subnet("app", "10.1.2.0/24", rtRef("rt-web")),
                           subnet("db", "10.1.3.0/24", rtRef("rt-app")), subnet("old", "10.1.4.0/24", rtRef("org_rt")),
                           subnet("def", "10.1.5.0/24", rtRef("vnet1-rt")), subnet("gwx", "10.1.6.0/24", rtRef("rt-gw")),
                           subnet("GatewaySubnet", "10.1.255.0/27")}),
             Value::array({Value{{"name", "to-hub"}, {"properties", {{"remoteVirtualNetwork", {{"name", "vnet-hub"}}}}}},
                           Value{{"name", "nb-peer-transit"},
                                 {"properties", {{"remoteVirtualNetwork", {{"id", remoteVnet}}}}}}})),
        vnet("vnet2", Value::array(), Value::array({subnet("x", "10.2.1.0/24", rtRef("rt-web")), subnet("y", "10.2.2.0/24", rtRef("rt-vnet2"))})),
        vnet("vnet-hub", {"10.0.0.0/16"}, Value::array({subnet("GatewaySubnet", "10.0.255.0/27", rtRef("rt-gw"))})),
        gateway("vng1", "Vpn", {gwSubnet("rg-net", "vnet1")}),
    });
    // Reuses the names vnet1 and rt-web, so lookups must also check the resource group. Its
    // gateway lists the same subnet twice.
    Value rgDup = Value::array({
        table("rt-web", noRoutes),
        vnet("vnet1", {"10.5.0.0/16"}, Value::array({subnet("s9", "10.5.1.0/24", rtRef("rt-web"))})),
        gateway("vng-dup", "ExpressRoute", {gwSubnet("rg-dup", "vnet1"), gwSubnet("rg-dup", "vnet1")}),
    });
    // The only VNet in another region has a single IPv6 prefix and no subnets.
    Value rgWest = Value::array({
        table("rt-west-idle", noRoutes),
        vnet("vnet-w", {"fd00:1234:5678:9abc:def0::/80"}, Value::array()),
    });
    // vnet-two-gw has two gateways, ExpressRoute first and then Vpn. vng-lc's type is lowercase
    // "vpn", which the tests expect not to match "Vpn".
    Value rg2 = Value::array({gateway("vng-er", "ExpressRoute", {gwSubnet("rg-2", "vnet-two-gw")}),
                              gateway("vng-vpn", "Vpn", {gwSubnet("rg-2", "vnet-two-gw")}),
                              gateway("vng-lc", "vpn", {gwSubnet("rg-2", "vnet-lower")})});
    // Each tagged interface has one ipConfiguration on the named subnet of vnet-prod in rg-prod.
    auto nic = [](const std::string& name, const std::string& subnetName) {
        const std::string subnetId = std::string("/subscriptions/") + kSub +
                                     "/resourceGroups/rg-prod/providers/Microsoft.Network/virtualNetworks/vnet-prod/subnets/" +
                                     subnetName;
        return Value{{"type", "Microsoft.Network/networkInterfaces"},
                     {"name", name},
                     {"tags", {{"Nimbara-Created-Resource", "true"}}},
                     {"properties", {{"ipConfigurations", {{{"name", "ipc"}, {"properties", {{"subnet", {{"id", subnetId}}}}}}}}}}};
    };
    // The machine refers to its interface by full id in rg-prod. Only machines with tagged set
    // carry the tag.
    auto vm = [](const std::string& name, const std::string& nicName, bool tagged) {
        Value v = {{"type", "Microsoft.Compute/virtualMachines"}, {"name", name}};
        if (tagged) v["tags"] = Value{{"Nimbara-Created-Resource", "true"}};
        v["properties"] = {{"networkProfile",
                            {{"networkInterfaces",
                              {{{"id", std::string("/subscriptions/") + kSub +
                                           "/resourceGroups/rg-prod/providers/Microsoft.Network/networkInterfaces/" + nicName}}}}}}};
        return v;
    };
    // vnet-prod: an untagged machine behind the primary gateway subnet's interface, our HA
    // gateway machine behind the HA subnet's.
    Value rgProd = Value::array({
        vnet("vnet-prod", {"10.7.0.0/16"}, Value::array()),
        nic("gw-nic", "nimbara-spoke-gw"),
        vm("gw-vm", "gw-nic", false),
        nic("ha-nic", "nimbara-spoke-hagw"),
        vm("gw-ha-vm", "ha-nic", true),
        nic("hp-nic", "nmb-gwhp-subnet-"),
        vm("hp-vm", "hp-nic", true),
    });
    // A gateway with learnedRoutes but no ipConfigurations, placed in a group whose name contains
    // a space and parentheses.
    Value learned = gateway("vng-x", "Vpn", {});
    learned["learnedRoutes"] = Value::array({Value{{"network", "192.168.0.0/16"}, {"nextHop", "10.0.255.4"}, {"origin", "EBgp"}}});
    Value rgX = Value::array({learned});
    // Standard_DS3_v2 is listed twice with different core counts.
    Value sizes = Value::array({Value{{"name", "Standard_D2_v3"}, {"numberOfCores", 2}},
                                Value{{"name", "Standard_DS3_v2"}, {"numberOfCores", 4}},
                                Value{{"name", "Standard_DS3_v2"}, {"numberOfCores", 99}},
                                Value{{"name", "Standard_A8"}, {"numberOfCores", 8}}});
    auto q = [](const std::string& name, const Value& limit, const Value& inUse) {
        return Value{{"name", name}, {"properties", {{"limit", limit}, {"currentValue", inUse}, {"unit", "Count"}}}};
    };
    // westus gives limit and usage as text. Free cores: r-equal has 8 in total and 8 in the
    // family, r-total-short has 7 in total against 100 in the family, and r-both-short has 7 in
    // both, with the family row listed first.
    Value quotas = {
        {"eastus", {q("standardDSv2Family", 20, 8), q("cores", 100, 40)}},
        {"westus", {q("standardDSv2Family", "30", "2")}},
        {"r-equal", {q("cores", 8, 0), q("standardDSv2Family", 10, 2)}},
        {"r-total-short", {q("cores", 10, 3), q("standardDSv2Family", 100, 0)}},
        {"r-both-short", {q("standardDSv2Family", 9, 2), q("cores", 10, 3)}},
    };
    // The principal's tenant and client match the credential made in SetUp. The second
    // subscription has no resource groups.
    return Value{
        {"principals", {{{"tenantId", kTenant}, {"clientId", kApp}, {"secret", kSecret}}}},
        {"subscriptions",
         {{{"subscriptionId", kSub},
           {"displayName", "Scout: Test"},
           {"tenantId", kTenant},
           {"resourceGroups",
            {{{"name", "rg-net"}, {"location", "eastus"}, {"resources", rgNet}},
             {{"name", "rg-dup"}, {"location", "eastus"}, {"resources", rgDup}},
             {{"name", "rg-2"}, {"location", "eastus"}, {"resources", rg2}},
             {{"name", "rg-prod"}, {"location", "eastus"}, {"resources", rgProd}},
             {{"name", "rg-west"}, {"location", "westus"}, {"resources", rgWest}},
             {{"name", "rg (x)"}, {"location", "westus"}, {"resources", rgX}}}},
           {"vmSizes", {{"eastus", sizes}, {"westus", sizes}}},
           {"quotas", quotas}},
          {{"subscriptionId", "00000000-0000-0000-0000-0000000000cc"},
           {"displayName", "Empty"},
           {"tenantId", kTenant},
           {"resourceGroups", Value::array()}}}},
    };
}

class CloudTest : public tqtest::FakeCloudFixture {
protected:
    void SetUp() override {
        // Sets long-running operations to finish after one poll and gives the poll retry-after
        // value "0".
        startFakeCloud(estate(), kSecretEnv, kSecret, [](fakecloud::FakeCloud& c) {
            c.options().lroPolls = 1;
            c.options().pollRetryAfter = "0";
        });
        // The credential receives the variable's name, not the secret itself.
        cred = std::make_shared<tq::arm::res::AzureCredential>(kSub, kTenant, kApp, kSecretEnv);
        // The token request is not what the tests look at.
        cred->getCSC()->getToken();
        // Each test starts with an empty request log.
        cloud->clearRequests();
    }
    void TearDown() override {
        stopFakeCloud();
        // Resets the YAML context after the cloud stops, so its state does not carry into the next
        // test.
        tq::arm::res::YamlContext::resetForTests();
    }
    // The Azure object of a VNet as the listing returns it.
    tq::Value vnet(const std::string& rg, const std::string& name) {
        // The lookup is keyed by full id in kSub, so the two vnet1 namesakes stay distinct. A
        // missing VNet throws instead of returning an empty object.
        auto* stored = cloud->estate().find(std::string("/subscriptions/") + kSub + "/resourceGroups/" + rg +
                                            "/providers/Microsoft.Network/virtualNetworks/" + name);
        if (!stored) throw std::runtime_error("no VNet " + name);
        return cloud->estate().render(*stored);
    }
    // "METHOD path" of each request since the last clearRequests().
    std::vector<std::string> requestLines() const {
        std::vector<std::string> out;
        for (const auto& r : cloud->requests()) out.push_back(r.method + " " + r.path);
        return out;
    }
    std::vector<std::string> graphQueries() const {
        std::vector<std::string> out;
        for (const auto& r : cloud->requests())
            if (r.path.find("Microsoft.ResourceGraph") != std::string::npos)
                out.push_back(tq::Value::parse(r.body)["query"].get<std::string>());
        return out;
    }
    // Created anew in each SetUp for kSub, kTenant and kApp.
    std::shared_ptr<tq::arm::res::AzureCredential> cred;
};

}  // namespace scoutkit_test
