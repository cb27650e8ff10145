// The per-run read cache of subscription listings and the Resource Graph pacing.
#include <gtest/gtest.h>

#include "CloudFixture.h"
#include "fakecloud/internal.h"
#include "tq/azure/GraphPacer.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ReadCache.h"
#include "tq/azure/ResourceGraphClient.h"

using namespace tqtest;

namespace {

// GET requests whose path ends with `suffix` (listings, not the items below them).
size_t listings(const fakecloud::FakeCloud& cloud, const std::string& suffix) {
    size_t n = 0;
    for (const auto& r : cloud.requests())
        if (r.method == "GET" && r.path.size() >= suffix.size() && r.path.compare(r.path.size() - suffix.size(), suffix.size(), suffix) == 0) ++n;
    return n;
}

// Writes an earlier test left under way would keep every listing out of the cache.
struct CacheOn {
    CacheOn() {
        tq::azure::ArmClient::forgetInFlightForTests();
        tq::azure::ReadCache::enable(true);
    }
    ~CacheOn() { tq::azure::ReadCache::enable(false); }
};

}  // namespace

TEST_F(CloudTest, SubscriptionListingsAreReadOncePerRunAndAgainAfterAWrite) {
    CacheOn on;
    tq::azure::NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(net.route_tables().list_all().size(), 3u);
        EXPECT_EQ(net.virtual_network_gateways().list("rg-net").size(), 1u);
        EXPECT_EQ(net.virtual_networks().list_all().size(), 3u);
    }
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 1u);
    EXPECT_EQ(listings(*cloud, "/resourceGroups/rg-net/providers/Microsoft.Network/virtualNetworkGateways"), 1u);
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/virtualNetworks"), 1u);

    // A write empties the cache: the next listing shows the change.
    tq::Value rt = net.route_tables().get("rg-net", "rt-other");
    net.route_tables().begin_create_or_update("rg-net", "rt-new", rt).result();
    EXPECT_EQ(net.route_tables().list_all().size(), 4u);
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 2u);
}

TEST_F(CloudTest, WithoutTheCacheEveryListingGoesToAzure) {
    tq::azure::ReadCache::enable(false);
    tq::azure::NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    net.route_tables().list_all();
    net.route_tables().list_all();
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 2u);
}

TEST_F(CloudTest, ResourceGraphQueriesArePacedByTheUserQuota) {
    cloud->options().graphQuota = 3;
    cloud->options().graphQuotaWindowMs = 400;
    tq::azure::GraphPacer::reset();
    tq::azure::ResourceGraphClient graph(cred->getCSC(), fast());
    tq::azure::QueryRequest q{{kSub}, 
                              "Resources | where type =~ 'Microsoft.Network/virtualNetworkGateways' | mv-expand ipconfig = "
                              "properties.ipConfigurations | where ipconfig.properties.subnet.id =~ '/subscriptions/x/subnets/GatewaySubnet' "
                              "| project properties.gatewayType", {"objectArray"}};
    for (int i = 0; i < 8; ++i) graph.resources(q);
    EXPECT_EQ(cloud->state<fakecloud::GraphQuota>("graph-quota").throttled, 0);
    EXPECT_GT(tq::azure::GraphPacer::waited().count(), 0);
    EXPECT_EQ(cloud->count("POST", "/providers/Microsoft.ResourceGraph/resources"), 8u);
}

TEST(GraphPacer, ReadsTheResetTime) {
    using std::chrono::milliseconds;
    EXPECT_EQ(tq::azure::GraphPacer::parseResetsAfter("00:00:04"), milliseconds(4000));
    EXPECT_EQ(tq::azure::GraphPacer::parseResetsAfter("00:01:00.5"), milliseconds(60500));
    EXPECT_EQ(tq::azure::GraphPacer::parseResetsAfter("soon"), std::nullopt);
}

TEST_F(CloudTest, ASharedListingComesFromTheSameCachedRead) {
    CacheOn on;
    tq::azure::NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const auto first = net.route_tables().list_all_shared();
    EXPECT_EQ(net.route_tables().list_all_shared(), first);  // handed out, not copied
    EXPECT_EQ(net.route_tables().list_all(), *first);
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 1u);

    // After a write the next listing is read afresh; one already held is left as it was.
    tq::Value rt = net.route_tables().get("rg-net", "rt-other");
    net.route_tables().begin_create_or_update("rg-net", "rt-new", rt).result();
    EXPECT_EQ(net.route_tables().list_all_shared()->size(), 4u);
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 2u);
}

// A listing read while a write of the run is still under way is not kept: it may show the
// resource as it was, and nothing would empty the cache once the write lands.
TEST_F(CloudTest, NoListingIsKeptWhileAWriteIsUnderWay) {
    CacheOn on;
    cloud->options().lroPolls = 2;
    tq::azure::NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    tq::Value rt = net.route_tables().get("rg-net", "rt-other");
    auto pending = net.route_tables().begin_create_or_update("rg-net", "rt-new", rt);
    net.route_tables().list_all();
    net.route_tables().list_all();
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 2u);
    pending.result();
    EXPECT_EQ(net.route_tables().list_all().size(), 4u);
    net.route_tables().list_all();
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 3u);
}
