// While the read cache is on (a discovery run), the gateway-type test, spoke-gateway detection
// and the route-table walks answer from subscription-wide reads made once; what they log and
// return must be what the per-VNet reads give.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "cloud.h"
#include "fixtures.h"
#include "tq/arm/basekit.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ReadCache.h"

using namespace scoutkit_test;
using tq::azure::ReadCache;

namespace {

class SubscriptionWide : public CloudTest {
protected:
    void TearDown() override {
        ReadCache::enable(false);
        CloudTest::TearDown();
    }
    // A VNet as the questions read it (id and name).
    Value vnetAt(const std::string& rg, const std::string& name) {
        Value v = vnetObj(name, rg);
        v["id"] = vnetId(name, rg, kSub);
        return v;
    }
    // What the gateway-type test and spoke-gateway detection say about each VNet.
    Entries answers(const std::vector<Value>& vnets) {
        tq::log::LogCapture capture("tq.arm.scoutkit");
        Entries out;
        for (const auto& v : vnets) {
            for (const std::string& type : {Scoutkit::VPN, Scoutkit::ER})
                out.emplace_back(Level::DEBUG, Scoutkit::isVnetWithVng(*cred, v, type) ? "true" : "false");
            out.emplace_back(Level::DEBUG, Scoutkit::discoverSpokeGw(*cred, v) ? "true" : "false");
        }
        const Entries lines = capture.entries();
        out.insert(out.end(), lines.begin(), lines.end());
        return out;
    }
};

TEST_F(SubscriptionWide, GatewayAndSpokeAnswersMatchThePerVnetQueries) {
    const std::vector<Value> vnets = {vnetAt("rg-net", "vnet1"),      vnetAt("rg-net", "vnet2"),    vnetAt("rg-dup", "vnet1"),
                                      vnetAt("rg-2", "vnet-two-gw"),  vnetAt("rg-2", "vnet-lower"), vnetAt("rg-prod", "vnet-prod"),
                                      vnetAt("RG-PROD", "VNET-PROD"), vnetAt("rg-prod", "vnet-pro")};
    const Entries perVnet = answers(vnets);
    const size_t perVnetQueries = graphQueries().size();
    EXPECT_GT(perVnetQueries, vnets.size() * 4);

    // One row per page: the subscription-wide reads must follow $skipToken to the end.
    cloud->options().graphPageSize = 1;
    cloud->clearRequests();
    ReadCache::enable(true);
    EXPECT_EQ(answers(vnets), perVnet);
    std::set<std::string> distinct;
    for (const auto& q : graphQueries()) distinct.insert(q);
    EXPECT_EQ(distinct.size(), 3u);  // gateways, tagged interfaces, tagged machines: once each
    for (const auto& r : cloud->requests()) {
        if (r.path.find("ResourceGraph") != std::string::npos) {
            EXPECT_EQ(tq::Value::parse(r.body)["subscriptions"], Value::array({kSub}));
        }
    }

    // Asked again in the same run: nothing more is sent.
    const size_t sent = graphQueries().size();
    EXPECT_EQ(answers(vnets), perVnet);
    EXPECT_EQ(graphQueries().size(), sent);
}

TEST_F(SubscriptionWide, AWriteEmptiesTheAnswersAndTheNextQuestionAsksAgain) {
    ReadCache::enable(true);
    const Value v = vnetAt("rg-net", "vnet1");
    EXPECT_TRUE(Scoutkit::isVnetWithVng(*cred, v, Scoutkit::VPN));
    EXPECT_EQ(graphQueries().size(), 1u);
    EXPECT_TRUE(Scoutkit::isVnetWithVng(*cred, v, Scoutkit::VPN));
    EXPECT_EQ(graphQueries().size(), 1u);
    // Any changing call through the ARM client, even one Azure refuses.
    tq::azure::ArmClient::create(cred->getCSC())
        ->send("DELETE", std::string("/subscriptions/") + kSub +
                             "/resourceGroups/rg-net/providers/Microsoft.Network/routeTables/absent?api-version=2020-11-01");
    tq::log::LogCapture capture("tq.arm.scoutkit");
    EXPECT_TRUE(Scoutkit::isVnetWithVng(*cred, v, Scoutkit::VPN));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- vnet vnet1 has VNG - Vpn"}));
    EXPECT_EQ(graphQueries().size(), 2u);
}

TEST_F(SubscriptionWide, RouteTableWalksLogAndCopyWhatTheFullWalkDoes) {
    const auto saved = tq::arm::Common::AZURE_SUBNET;
    tq::arm::Common::AZURE_SUBNET = Value{"GatewaySubnet", "AzureFirewallSubnet"};
    tq::arm::res::YamlContext::setGlobalContext(Value{{"config", Value::object()}});
    tq::azure::NetworkManagementClient client(cred->getCSC(), kSub);
    const std::vector<Value> vnets = client.virtual_networks().list_all();
    const Value context = {{"default_route_table", "rt"},          {"copy_quad_zero_route", false},
                           {"filter_cidrs", Value::array()},        {"route_table_tags", Value::array()},
                           {"configure_private_subnet", false},     {"subnet_groups", nullptr},
                           {"subnet_in_subnet_groups", Value::array()}};
    auto walk = [&] {
        tq::log::LogCapture capture("tq.arm.scoutkit");
        std::vector<std::string> copies;
        for (const auto& v : vnets) {
            Scoutkit::discover_route_table_without_subnet_in_region(client, tq::pyStr(tq::at(v, "location")));
            for (const auto& [vnetName, books] : Scoutkit::discover_route_tables(*cred, context, v))
                for (const auto& [source, model] : books->rTables) copies.push_back(vnetName + ": " + source);
        }
        std::vector<std::string> lines = capture.messages();
        lines.insert(lines.end(), copies.begin(), copies.end());
        return lines;
    };
    const std::vector<std::string> full = walk();
    ASSERT_GT(vnets.size(), 5u);
    EXPECT_NE(std::find(full.begin(), full.end(), "vnet1: rt-web"), full.end());
    ReadCache::enable(true);
    EXPECT_EQ(walk(), full);
    tq::arm::Common::AZURE_SUBNET = saved;
}

}  // namespace
