// Resource Manager reads paced by the reads Azure says are left in the subscription's bucket.
#include "CloudFixture.h"
#include "fakecloud/internal.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ReadPacer.h"

using namespace tq::azure;
using tqtest::CloudTest;

TEST_F(CloudTest, ReadsArePacedBeforeTheSubscriptionsReadBucketRunsDry) {
    // A bucket of 20 reads refilled at 100 a second: 80 reads in a row would draw 429s.
    cloud->options().armReadQuota = 20;
    cloud->options().armReadRefillPerSecond = 100;
    ReadPacer::reset();
    ReadPacer::configure({100, 25});
    NetworkManagementClient net(cred->getCSC(), tqtest::kSub);
    for (int i = 0; i < 80; ++i) net.route_tables().get("rg-net", "rt-app");
    EXPECT_EQ(fakecloud::armReadsThrottled(*cloud), 0);
    EXPECT_GT(ReadPacer::waited().count(), 0);
    ReadPacer::reset();
}

TEST(ReadPacer, OnlyReadsUnderASubscriptionDrawOnItsBucket) {
    struct Case {
        const char* method;
        const char* url;
        const char* bucket;
    };
    for (const Case& c : {Case{"GET", "https://management.azure.com/subscriptions/ABC/resourceGroups/x?api-version=1", "abc\np"},
                          Case{"GET", "/subscriptions/abc/providers/Microsoft.Network/routeTables", "abc\np"},
                          Case{"PUT", "https://management.azure.com/subscriptions/abc/resourceGroups/x", ""},
                          Case{"GET", "https://management.azure.com/subscriptions?api-version=1", ""},
                          Case{"POST", "https://management.azure.com/providers/Microsoft.ResourceGraph/resources", ""}}) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(ReadPacer::bucketOf(c.method, c.url, "p"), c.bucket);
    }
}

TEST(ReadPacer, PacesOnTheSmallestOfTheReadCountsAnAnswerHolds) {
    const std::string sub = "x-ms-ratelimit-remaining-subscription-reads";
    const std::string global = "x-ms-ratelimit-remaining-subscription-global-reads";
    const std::string tenant = "x-ms-ratelimit-remaining-tenant-reads";
    struct Case {
        const char* what;
        tq::net::Headers headers;
        bool waits;
    };
    const std::vector<Case> cases = {
        {"plenty everywhere", {{sub, "11999"}, {global, "2999"}, {tenant, "11000"}}, false},
        {"subscription bucket dry", {{sub, "0"}, {global, "2999"}}, true},
        {"shared bucket dry", {{sub, "11999"}, {global, "0"}}, true},
        {"tenant bucket dry", {{sub, "11999"}, {tenant, "0"}}, true},
        {"only the shared count, dry", {{global, "0"}}, true},
        {"an unreadable count is passed over", {{sub, "11999"}, {global, "none"}, {tenant, "-1"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ReadPacer::reset();
        ReadPacer::configure({25, 25});
        ReadPacer::setSleep([](std::chrono::milliseconds) {});
        const std::string bucket = ReadPacer::bucketOf("GET", "/subscriptions/abc/resourceGroups", "p");
        // A first answer shows how large the buckets are.
        tq::net::Response full;
        full.headers = {{sub, "12000"}, {global, "3000"}, {tenant, "12000"}};
        ReadPacer::beforeRead(bucket);
        ReadPacer::afterRead(bucket, &full);
        tq::net::Response answer;
        answer.headers = c.headers;
        ReadPacer::beforeRead(bucket);
        ReadPacer::afterRead(bucket, &answer);
        ReadPacer::beforeRead(bucket);
        ReadPacer::afterRead(bucket, nullptr);
        EXPECT_EQ(ReadPacer::waited().count() > 0, c.waits);
    }
    ReadPacer::reset();
}
