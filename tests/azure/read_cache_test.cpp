// The per-run read cache of subscription listings and the Resource Graph pacing.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "CloudFixture.h"
#include "fakecloud/internal.h"
#include "tq/azure/GraphPacer.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ReadCache.h"
#include "tq/azure/ResourceGraphClient.h"
#include "tq/azure/Attrs.h"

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

    // A write is seen in the next listing: the table it made is read and added, and the one its
    // body names (it was copied from rt-other) read again; the rest is kept.
    tq::Value rt = net.route_tables().get("rg-net", "rt-other");
    net.route_tables().begin_create_or_update("rg-net", "rt-new", rt).result();
    EXPECT_EQ(net.route_tables().list_all().size(), 4u);
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 1u);
    EXPECT_EQ(tq::azure::ReadCache::itemsReadAgain(), 2);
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

    // After a write the next listing shows it; one already held is left as it was.
    tq::Value rt = net.route_tables().get("rg-net", "rt-other");
    net.route_tables().begin_create_or_update("rg-net", "rt-new", rt).result();
    EXPECT_EQ(net.route_tables().list_all_shared()->size(), 4u);
    EXPECT_EQ(first->size(), 3u);
    EXPECT_EQ(listings(*cloud, "/providers/Microsoft.Network/routeTables"), 1u);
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

namespace {

// A listing as Azure gives it now, past the cache: id (lower-cased) -> item.
std::map<std::string, tq::Value> freshListing(const tq::azure::ArmClient& arm, const std::string& path) {
    std::map<std::string, tq::Value> out;
    const tq::Value body = tq::Value::parse(arm.sendChecked(tq::azure::HttpMethod::Get, path + "?api-version=2020-11-01").body);
    for (const auto& item : body["value"]) out[tq::toLower(item["id"].get<std::string>())] = item;
    return out;
}

std::map<std::string, tq::Value> keptListing(const tq::azure::ArmClient& arm, const std::string& path) {
    std::map<std::string, tq::Value> out;
    for (const auto& item : arm.list(path, "2020-11-01")) out[tq::toLower(item["id"].get<std::string>())] = item;
    return out;
}

}  // namespace

// The run's view of a listing is kept across its own writes, and after every write it is what
// Azure holds: the written item, the tables a subnet leaves and joins, a peering's far end, a
// table made or deleted, a hub connection's VNet. Only a write of a kind whose effects are not
// known reads the listings again whole.
TEST_F(CloudTest, AKeptListingIsNeverOlderThanTheRunsLastWrite) {
    CacheOn on;
    tq::azure::NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const auto arm = net.arm();
    const std::string sub = std::string("/subscriptions/") + kSub;
    const std::string rg = sub + "/resourceGroups/rg-net/providers/Microsoft.Network";
    const std::vector<std::string> watched = {sub + "/providers/Microsoft.Network/routeTables",
                                              sub + "/providers/Microsoft.Network/virtualNetworks",
                                              rg + "/virtualNetworks/vnet-hub/virtualNetworkPeerings",
                                              rg + "/virtualNetworks/vnet-spoke/virtualNetworkPeerings",
                                              rg + "/virtualHubs/hub-1/hubVirtualNetworkConnections"};
    auto wholeReads = [&] {
        size_t n = 0;
        for (const auto& path : watched) n += listings(*cloud, path.substr(path.rfind("/providers/")));
        return n;
    };
    for (const auto& path : watched) keptListing(*arm, path);
    const size_t readsBefore = wholeReads();

    struct Step {
        const char* what;
        std::function<void()> write;
        size_t readAgainWhole;  // listings read again whole after it
    };
    const std::vector<Step> steps = {
        {"a table's propagation changed",
         [&] { net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", net.route_tables().get("rg-net", "rt-app"), true).result(); },
         0},
        {"a subnet moved to another table",
         [&] {
             const tq::Value web = net.subnets().get("rg-net", "vnet-spoke", "web");
             net.subnets().set_route_table("rg-net", "vnet-spoke", web, tq::azure::id(net.route_tables().get("rg-net", "rt-other")));
         },
         0},
        {"tables made",
         [&] {
             for (const char* name : {"rt-new", "rt-new-2"})
                 net.route_tables().begin_create_or_update("rg-net", name, tq::Value{{"location", "eastus"}}).result();
         },
         0},
        {"tables deleted",
         [&] {
             for (const char* name : {"rt-new", "rt-new-2"}) net.route_tables().begin_delete("rg-net", name).result();
         },
         0},
        {"a write not waited for", [&] {
             net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", net.route_tables().get("rg-net", "rt-other"), true);
         },
         0},
        {"a write let go",
         [&] {
             net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", net.route_tables().get("rg-net", "rt-app"), false).release();
             EXPECT_EQ(tq::azure::ArmClient::awaitInFlight(), 0);
         },
         0},
        {"a peering deleted", [&] { net.virtual_network_peerings().begin_delete("rg-net", "vnet-spoke", "spoke-to-hub").result(); },
         0},
        {"a hub connection deleted", [&] { net.hub_virtual_network_connections().begin_delete("rg-net", "hub-1", "conn-1").result(); },
         1},
        {"a write of another kind",
         [&] { arm->beginPut(rg + "/networkSecurityGroups/nsg-new", "2020-11-01", tq::Value{{"location", "eastus"}}).result(); },
         watched.size()},
    };
    size_t expectedWholeReads = readsBefore;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        step.write();
        for (const auto& path : watched) EXPECT_EQ(keptListing(*arm, path), freshListing(*arm, path)) << path;
        expectedWholeReads += step.readAgainWhole;
        // The fresh listings above are read past the cache, one per watched listing.
        expectedWholeReads += watched.size();
        EXPECT_EQ(wholeReads(), expectedWholeReads);
    }
}

// A write whose caller let it go is followed to its end, but the table is not read again for
// it: its answer, with the state its operation ended in, is what the kept listing holds.
TEST_F(CloudTest, AWriteLetGoIsNotReadAgainOnceItsOperationSucceeded) {
    CacheOn on;
    cloud->options().lroPolls = 1;
    tq::azure::NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const auto arm = net.arm();
    const std::string tables = std::string("/subscriptions/") + kSub + "/providers/Microsoft.Network/routeTables";
    keptListing(*arm, tables);
    const tq::Value rt = net.route_tables().get("rg-net", "rt-app");
    const size_t readsBefore = cloud->count("GET", "/routeTables/rt-app");
    net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", rt, true).release();
    EXPECT_EQ(tq::azure::ArmClient::awaitInFlight(), 0);
    EXPECT_EQ(cloud->count("GET", "/routeTables/rt-app"), readsBefore);
    EXPECT_EQ(keptListing(*arm, tables), freshListing(*arm, tables));

    // Held on to, the same write reads the table it leaves.
    const tq::Value now = net.route_tables().get("rg-net", "rt-app");
    const tq::Value done = net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", now, false).result();
    EXPECT_EQ(cloud->count("GET", "/routeTables/rt-app"), readsBefore + 2);
    EXPECT_EQ(tq::azure::attr(done, "disable_bgp_route_propagation"), false);
}

// A write's body is searched for the ids it names without being parsed: the same ids as the
// parsed body gives, escapes and letter case included.
TEST(ReadCacheIds, AWritesBodyNamesTheSameIdsReadAsTextAsParsed) {
    const std::string sub = "/subscriptions/S1/resourceGroups/rg/providers/Microsoft.Network";
    const std::vector<tq::Value> bodies = {
        tq::Value::object(),
        tq::Value{{"properties", {{"routeTable", {{"id", sub + "/routeTables/rt-a"}}}}}},
        tq::Value{{"id", sub + "/routeTables/t"},
                  {"properties",
                   {{"routes", tq::Value::array({tq::Value{{"id", sub + "/routeTables/t/routes/r1"}, {"name", "r1"}},
                                                 tq::Value{{"id", "/SUBSCRIPTIONS/s1/x/"}, {"note", "/subscriptionsX"}}})},
                    {"subnets", tq::Value::array({tq::Value{{"id", sub + "/virtualNetworks/v/subnets/\u00e9"}}})}}}},
        tq::Value{{"tags", {{"quoted", "say \"/subscriptions/fake\" here"}, {"path", sub + "/routeTables/with\\slash"}}},
                  {"remote", {{"id", sub + "/virtualNetworks/far"}}}},
        tq::Value{{"short", "/subscriptions/"}, {"list", tq::Value::array({"/subscriptions/a", 3, nullptr})}},
    };
    for (const auto& body : bodies) {
        auto fromText = tq::azure::ReadCache::idsInText(body.dump());
        auto fromTree = tq::azure::ReadCache::idsIn(body);
        std::sort(fromText.begin(), fromText.end());
        std::sort(fromTree.begin(), fromTree.end());
        EXPECT_EQ(fromText, fromTree) << body.dump();
    }
}

// The listings read through the cache, by their path alone, in any letter case; paths of any
// length are answered.
TEST(ReadCacheListings, OnlyTheListingsArePassedThroughTheCache) {
    const std::string sub = "/subscriptions/s";
    const std::string rg = sub + "/resourceGroups/rg";
    const std::string longName(200000, 'n');
    const std::vector<std::pair<std::string, bool>> cases = {
        {sub + "/providers/Microsoft.Network/routeTables", true},
        {sub + "/providers/microsoft.network/VIRTUALNETWORKS", true},
        {sub + "/providers/Microsoft.Network/virtualHubs", true},
        {rg + "/providers/Microsoft.Network/virtualNetworks/v/virtualNetworkPeerings", true},
        {rg + "/providers/Microsoft.Network/virtualHubs/h/hubVirtualNetworkConnections", true},
        {sub + "/resourcegroups", true},
        {sub + "/resourceGroups", true},
        {rg + "/providers/Microsoft.Network/virtualNetworkGateways", true},
        {sub + "/providers/Microsoft.Compute/locations/eastus/vmSizes", true},
        {sub + "/providers/Microsoft.Capacity/resourceProviders/Microsoft.Compute/locations/eastus/serviceLimits", true},
        {sub + "/providers/Microsoft.Network/routeTables/rt", false},
        {rg + "/providers/Microsoft.Network/virtualNetworks/v", false},
        {rg + "/providers/Microsoft.Network/virtualNetworks//virtualNetworkPeerings", false},
        {"/subscriptions//providers/Microsoft.Network/routeTables", false},
        {sub + "/providers/Microsoft.Network/routeTables/", false},
        {"subscriptions/s/providers/Microsoft.Network/routeTables", false},
        {"/subscriptions/" + longName + "/resourceGroups/" + longName + "/providers/Microsoft.Network/virtualNetworks/" + longName +
             "/virtualNetworkPeerings",
         true},
        {"/subscriptions/" + longName + "/providers/Microsoft.Network/" + longName, false},
    };
    for (const auto& [path, listing] : cases) EXPECT_EQ(tq::azure::ReadCache::cacheable(path), listing) << path.substr(0, 120);
}
