// The fake cloud's simulated limits: Resource Manager read throttling per subscription and
// principal, and Resource Graph paging with $skipToken.
#include "CloudFixture.h"
#include "fakecloud/internal.h"
#include "tq/arm/scoutkit/graph_index.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceGraphClient.h"

using namespace tq::azure;
using tq::Value;
using tqtest::CloudTest;

// With a bucket of three reads refilled at one per second, four quick reads from one subscription
// leave 2, 1 and 0 reads remaining. The fourth read gets a 429 with Retry-After 1.
TEST_F(CloudTest, ReadsBeyondTheBucketAreThrottledPerSubscription) {
    cloud->options().armReadQuota = 3;
    cloud->options().armReadRefillPerSecond = 1;
    const std::string token = cred->getCSC()->getToken();
    tq::net::HttpOptions once;
    // No retries, so the 429 reaches the test instead of being waited out.
    once.maxRetries = 0;
    tq::net::HttpClient http(once);
    auto read = [&](const std::string& sub) {
        return http.get(cloud->url() + "/subscriptions/" + sub + "/resourcegroups?api-version=2021-04-01",
                        {{"Authorization", "Bearer " + token}});
    };
    std::vector<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        const auto r = read(tqtest::kSub);
        // Each answer is summed up as status, remaining reads and Retry-After, with - for a
        // missing header.
        seen.push_back(std::to_string(r.status) + " " + r.header("x-ms-ratelimit-remaining-subscription-reads").value_or("-") +
                       " " + r.header("retry-after").value_or("-"));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"200 2 -", "200 1 -", "200 0 -", "429 0 1"}));
    // Another subscription has its own bucket.
    EXPECT_NE(read("00000000-0000-0000-0000-0000000000ff").status, 429);
    // Only the fourth read of the first subscription was throttled.
    EXPECT_EQ(fakecloud::armReadsThrottled(*cloud), 1);
    // The ARM client waits as asked and gets its answer.
    EXPECT_EQ(NetworkManagementClient(cred->getCSC(), tqtest::kSub).virtual_networks().list_all().size(), 3u);
}

// One row per page makes two pages. resourcesAllPages sends the second request with the $skipToken
// the first answer gave, keeping the same result format.
TEST_F(CloudTest, GraphPagesFollowTheSkipTokenToTheEnd) {
    cloud->options().graphPageSize = 1;
    QueryRequest request{{tqtest::kSub}, tq::arm::scoutkit::kAllTaggedNicsQuery, {"objectArray"}};
    const QueryResponse all = ResourceGraphClient(cred->getCSC()).resourcesAllPages(request);
    ASSERT_EQ(all.data.size(), 2u);
    EXPECT_EQ(tq::idPart(all.data[0]["id"].get<std::string>(), -1), "gw-nic");
    EXPECT_EQ(tq::idPart(all.data[1]["subnetId"].get<std::string>(), -1), "nimbara-spoke-hagw");
    const auto requests = cloud->requests();
    std::vector<Value> options;
    // Only the Resource Graph request bodies are kept, in the order they were sent.
    for (const auto& r : requests)
        if (r.path.find("ResourceGraph") != std::string::npos) options.push_back(Value::parse(r.body)["options"]);
    EXPECT_EQ(options, (std::vector<Value>{{{"resultFormat", "objectArray"}},
                                           {{"resultFormat", "objectArray"}, {"$skipToken", "fake-skip-1"}}}));
    // A token the service never gave is refused.
    EXPECT_THROW(ResourceGraphClient(cred->getCSC()).resources(request, "made-up"), tq::AzureError);
}
