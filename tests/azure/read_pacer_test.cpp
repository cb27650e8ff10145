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
