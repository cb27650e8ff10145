// A forward run that would leave a subnet of a VNet on a table of the old paths ends with status 1
// and keeps everything that subnet still routes through: the VNet's remote-gateway use, its
// peerings and its hub connections. What is known before the VNet's first change (a table
// discovery did not copy, a subnet moved after the apply, a namesake table of another resource
// group) refuses the VNet with nothing of it changed; a refused write leaves its re-association
// incomplete.
#include <gtest/gtest.h>

#include <algorithm>

#include "switch_program/SwitchRuns.h"

namespace {

using namespace switchtest;

class StrandedSubnet : public switchtest::AppliedDemoTest {};

Value& group(Value& estate, const std::string& rg) {
    for (auto& g : estate["subscriptions"][0]["resourceGroups"])
        if (g["name"] == rg) return g;
    estate["subscriptions"][0]["resourceGroups"].push_back(Value{{"name", rg}, {"location", "eastus"}, {"resources", Value::array()}});
    return estate["subscriptions"][0]["resourceGroups"].back();
}

Value& subnetOf(Value& estate, const std::string& vnet, const std::string& subnet) {
    for (auto& r : group(estate, switchtest::kRg)["resources"])
        if (r["name"] == vnet)
            for (auto& s : r["properties"]["subnets"])
                if (s["name"] == subnet) return s;
    throw std::runtime_error("no subnet " + subnet + " in " + vnet);
}

std::string tableId(const std::string& rg, const std::string& name) {
    return "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + rg + "/providers/Microsoft.Network/routeTables/" + name;
}

// Every subnet of a VNet with its route table's id, lower-cased ("" for none), as the fake has them.
std::map<std::string, std::string> tableIds(SwitchCase& c, const std::string& vnet) {
    std::lock_guard guard(c.cloud->mutex());
    std::map<std::string, std::string> out;
    for (const Value* stored : c.cloud->estate().children(SwitchCase::vnetId(vnet), "subnets")) {
        const Value s = c.cloud->estate().render(*stored);
        const Value rt = tq::get(tq::get(s, "properties"), "routeTable");
        out[s["name"].get<std::string>()] = rt.is_object() ? tq::toLower(rt["id"].get<std::string>()) : "";
    }
    return out;
}

// The VNet's peerings (name -> properties as the fake answers them) and those of the hub.
Value peeringsOf(SwitchCase& c, const std::string& vnetId) {
    std::lock_guard guard(c.cloud->mutex());
    Value out = Value::object();
    for (const Value* p : c.cloud->estate().children(vnetId, "virtualNetworkPeerings")) {
        Value props = c.cloud->estate().render(*p)["properties"];
        props.erase("peeringState");
        props.erase("peeringSyncLevel");
        props.erase("provisioningState");
        out[(*p)["name"].get<std::string>()] = props;
    }
    return out;
}

bool hubConnectionExists(SwitchCase& c) {
    std::lock_guard guard(c.cloud->mutex());
    return c.cloud->estate().find(switchtest::virtualHubId() + "/hubVirtualNetworkConnections/conn-data") != nullptr;
}

struct Stranding {
    const char* name;
    std::string vnet;
    std::string subnet;  // the subnet left on the old paths
    std::function<void(Value&)> edit;
    std::function<void(SwitchCase&)> arm;  // faults, once the fake serves
    // Known before the first change: the VNet is refused, and nothing changes.
    bool refusedBeforeChange = true;
};

TEST_F(StrandedSubnet, VnetKeepsItsRemoteGatewaysPeeringsAndHubConnections) {
    const std::vector<Stranding> cases = {
        {"table-not-copied", "spoke-app", "web",
         [](Value& estate) {
             auto& resources = group(estate, switchtest::kRg)["resources"];
             resources.erase(std::remove_if(resources.begin(), resources.end(),
                                            [](const Value& r) { return r["name"] == "spoke-app-rt-web"; }),
                             resources.end());
         },
         // A table discovery did not copy: discovery.json names no copy of it either (a copy
         // it names and the apply did not make refuses the VNet before it changes).
         [](SwitchCase& c) {
             const fs::path info = c.account() / "discovery.json";
             Value discovered = Value::parse(e2e::slurp(info));
             for (auto& [vnet, tables] : discovered["rtbSubnetGwGroupInfos"].items())
                 if (tq::toLower(vnet) == tq::toLower(SwitchCase::vnetId("spoke-app"))) tables.erase("rt-web");
             e2e::spit(info, discovered.dump(2));
         }},
        {"moved-after-apply", "spoke-app", "web",
         [](Value& estate) { subnetOf(estate, "spoke-app", "web")["properties"]["routeTable"] = Value{{"name", "rt-unused"}}; },
         nullptr},
        {"namesake-in-another-group", "spoke-app", "app-3",
         [](Value& estate) {
             group(estate, "rg-other")["resources"].push_back(
                 Value{{"type", "Microsoft.Network/routeTables"},
                       {"name", "rt-web"},
                       {"properties",
                        {{"routes", Value::array({Value{{"name", "to-firewall"},
                                                        {"properties",
                                                         {{"addressPrefix", "0.0.0.0/0"},
                                                          {"nextHopType", "VirtualAppliance"},
                                                          {"nextHopIpAddress", "10.9.9.9"}}}}})}}}});
             subnetOf(estate, "spoke-app", "app-3")["properties"]["routeTable"] = Value{{"id", tableId("rg-other", "rt-web")}};
         },
         nullptr},
        {"refused-write", "spoke-data", "data-1", nullptr,
         [](SwitchCase& c) {
             c.cloud->injectFault(switchtest::refusal("PUT", "/virtualNetworks/spoke-data/subnets/data-1$"));
         },
         false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SwitchCase c(std::string("stranded-") + k.name, k.edit);
        if (k.arm) k.arm(c);
        // Only the VNet in question, so that what stays is its own.
        Value vnets = Value::array();
        for (const auto& v : c.yaml["account_info"][0]["vnets"])
            if (v["vnet_name"] == k.vnet) vnets.push_back(v);
        c.yaml["account_info"][0]["vnets"] = vnets;
        const auto tables0 = tableIds(c, k.vnet);
        const Value peerings0 = peeringsOf(c, SwitchCase::vnetId(k.vnet));
        const Value hubPeerings0 = peeringsOf(c, switchtest::vnetIdOf("rg-hub", "hub-vnet"));
        ASSERT_FALSE(peerings0.empty());
        ASSERT_TRUE(hubConnectionExists(c));

        c.cloud->clearRequests();
        c.cloud->controller().clearRequests();
        const auto r = c.run({});
        EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;
        if (k.refusedBeforeChange) {
            const size_t at = r.log.find("**Error** " + k.vnet + ": subnet ");
            EXPECT_NE(at, std::string::npos) << r.log;
            const std::string line = at == std::string::npos ? "" : r.log.substr(at, r.log.find('\n', at) - at);
            EXPECT_TRUE(contains(line, "subnet " + k.subnet + " on route table ")) << line;
            EXPECT_TRUE(line.ends_with(k.vnet + " not switched, nothing changed")) << line;
            EXPECT_EQ(azureWrites(*c.cloud), std::vector<std::string>{});
            EXPECT_EQ(controllerChanges(*c.cloud), std::vector<std::string>{});
        } else {
            EXPECT_NE(r.log.find("**Error** subnet re-association of " + k.vnet + " incomplete"), std::string::npos) << r.log;
        }

        // The subnet stays on its table; no other subnet lost the table it had.
        const auto tables = tableIds(c, k.vnet);
        EXPECT_EQ(tables.at(k.subnet), tables0.at(k.subnet));
        for (const auto& [subnet, table] : tables0)
            if (!table.empty()) {
                EXPECT_FALSE(tables.at(subnet).empty()) << subnet;
            }
        // Remote-gateway use, peerings at both ends and the hub connection are as they were.
        EXPECT_EQ(peeringsOf(c, SwitchCase::vnetId(k.vnet)), peerings0);
        EXPECT_EQ(peeringsOf(c, switchtest::vnetIdOf("rg-hub", "hub-vnet")), hubPeerings0);
        EXPECT_TRUE(hubConnectionExists(c));
        // A VNet refused before any change leaves its account with nothing to revert: no record.
        if (k.refusedBeforeChange) {
            EXPECT_FALSE(fs::exists(c.revertRecord()));
            continue;
        }
        const Value record = Value::parse(e2e::slurp(c.revertRecord()));
        const std::string key = e2e::subId(1) + ":" + k.vnet;
        for (const char* section : {"peering_prop", "vhc_list", "peerings"})
            EXPECT_FALSE(record[section].contains(key)) << section << record.dump(1);
    }
}

}  // namespace
