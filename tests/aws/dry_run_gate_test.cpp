// The S3 client's write gate: in a dry run no request that changes a bucket leaves the
// process, whichever caller forgot its own check; reads and listings go through.
#include <gtest/gtest.h>

#include <cstdlib>

#include "DryRunLog.h"
#include "FakeS3.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/S3Store.h"
#include "tq/S3Client.h"
#include "tq/core/RunMode.h"

namespace {

class S3DryRunGate : public ::testing::Test {
protected:
    void SetUp() override {
        tqtest::startFakeS3(cloud, "AKIDGATE");
        cloud.state<fakecloud::S3Store>("s3").buckets["tq-backup"];
    }
    void TearDown() override {
        tq::RunMode::resetForTests();
        for (const char* v : {"AWS_ENDPOINT_URL", "AWS_ACCESS_KEY_ID", "AWS_SECRET_ACCESS_KEY"}) unsetenv(v);
    }
    fakecloud::FakeCloud cloud;
};

TEST_F(S3DryRunGate, NoChangingRequestLeavesTheProcess) {
    const tq::S3 s3 = tq::S3::fromEnvironment("tq-backup");
    tq::RunMode::decide({.dryRun = true});
    struct Case {
        const char* method;
        const char* key;
        const char* query;
    };
    for (const Case& c : {Case{"PUT", "acct/vnet-a.tf", ""}, Case{"PUT", "", ""}, Case{"DELETE", "acct/vnet-a.tf", ""},
                          Case{"POST", "", "delete"}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.key);
        EXPECT_THROW(s3.send(c.method, c.key, c.query, "x"), tq::net::DryRunRefusal);
    }
    EXPECT_TRUE(cloud.requests().empty());

    EXPECT_TRUE(s3.send("HEAD", "").ok());
    EXPECT_TRUE(s3.send("GET", "", "list-type=2").ok());
    EXPECT_EQ(cloud.requests().size(), 2u);
    EXPECT_EQ(tqtest::changesReceived(cloud), std::vector<std::string>{});

    // Outside a dry run the same upload arrives, as the request log shows.
    tq::RunMode::resetForTests();
    EXPECT_TRUE(s3.send("PUT", "acct/vnet-a.tf", "", "x").ok());
    EXPECT_EQ(tqtest::changesReceived(cloud), std::vector<std::string>{"PUT /s3/tq-backup/acct/vnet-a.tf"});
}

}  // namespace
