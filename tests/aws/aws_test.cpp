// S3 copy of an account folder against the fake cloud's S3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "fakecloud/FakeCloud.h"
#include "fakecloud/S3Store.h"
#include "tq/aws.h"
#include "tq/log/Capture.h"

namespace fs = std::filesystem;
using tq::Value;

namespace {

class S3Test : public ::testing::Test {
protected:
    void SetUp() override {
        cloud.options().s3AccessKeyId = "AKIDTEST";
        cloud.start();
        setenv("AWS_ENDPOINT_URL", (cloud.url() + "/s3").c_str(), 1);
        setenv("AWS_ACCESS_KEY_ID", "AKIDTEST", 1);
        setenv("AWS_SECRET_ACCESS_KEY", "not-a-real-secret", 1);
        unsetenv("AWS_SESSION_TOKEN");
        dir = fs::temp_directory_path() / ("tq-s3-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "acct-1" / "tmp");
        std::ofstream(dir / "acct-1" / "vnet-a.tf") << "module \"vnet-a\" {}\n";
        std::ofstream(dir / "acct-1" / "tmp" / "in.yaml") << "label: AZURE\n";
        tq::Aws::resetForTests();
    }
    void TearDown() override {
        fs::remove_all(dir);
        unsetenv("AWS_ENDPOINT_URL");
        unsetenv("AWS_ACCESS_KEY_ID");
        unsetenv("AWS_SECRET_ACCESS_KEY");
    }
    fakecloud::S3Store& store() { return cloud.state<fakecloud::S3Store>("s3"); }

    fakecloud::FakeCloud cloud;
    fs::path dir;
    const Value data = {{"aws", {{"bucket", "tq-backup"}, {"region", "eu-west-1"}, {"prefix", "runs/"}}}};
};

}  // namespace

TEST_F(S3Test, BucketIsCreatedOnceAndFolderUploadedUnderStableKeys) {
    EXPECT_EQ(tq::Aws::createBucketIfneeded(data), std::optional<bool>(true));
    EXPECT_EQ(tq::Aws::createBucketIfneeded(data), std::optional<bool>(true));
    EXPECT_EQ(cloud.count("PUT", "/s3/tq-backup"), 1u);  // created once, found the second time

    tq::Aws::uploadAllFiles("discovery", data, (dir / "acct-1").string());
    const auto& objects = store().buckets["tq-backup"];
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects.at("runs/acct-1/vnet-a.tf").body, "module \"vnet-a\" {}\n");
    EXPECT_EQ(objects.at("runs/acct-1/tmp/in.yaml").metadata.at("x-amz-meta-tq-run"), "discovery");

    // The same keys serve a later download and delete of that folder.
    fs::remove_all(dir / "acct-1");
    tq::Aws::downloadAllFiles(data, (dir / "acct-1").string());
    EXPECT_TRUE(fs::exists(dir / "acct-1" / "tmp" / "in.yaml"));
    tq::Aws::deleteBucketObj(data, (dir / "acct-1").string(), "tmp/in.yaml");
    EXPECT_EQ(store().buckets["tq-backup"].count("runs/acct-1/tmp/in.yaml"), 0u);
    EXPECT_EQ(store().refused, 0);
}

TEST_F(S3Test, WithoutSettingsOrWithBadCredentialsTheFailureIsClear) {
    EXPECT_EQ(tq::Aws::createBucketIfneeded(Value{{"label", "AZURE"}}), std::nullopt);  // nothing to ensure
    try {
        tq::Aws::uploadAllFiles("discovery", Value{{"label", "AZURE"}}, (dir / "acct-1").string());
        FAIL() << "upload without an aws section";
    } catch (const tq::ValueError& e) {
        EXPECT_NE(std::string(e.what()).find("'aws' section"), std::string::npos);
    }

    setenv("AWS_ACCESS_KEY_ID", "SOMEONE-ELSE", 1);
    tq::log::LogCapture capture("tq.aws");
    EXPECT_EQ(tq::Aws::createBucketIfneeded(data), std::optional<bool>(false));
    ASSERT_FALSE(capture.messages().empty());
    for (const auto& m : capture.messages()) EXPECT_EQ(m.find("not-a-real-secret"), std::string::npos) << m;
    EXPECT_GT(store().refused, 0);
}

TEST_F(S3Test, DownloadNeverWritesOutsideTheFolder) {
    ASSERT_EQ(tq::Aws::createBucketIfneeded(data), std::optional<bool>(true));
    store().buckets["tq-backup"]["runs/acct-1/../escaped.tf"].body = "x";
    store().buckets["tq-backup"]["runs/acct-1/ok.tf"].body = "y";
    tq::Aws::downloadAllFiles(data, (dir / "acct-1").string());
    EXPECT_TRUE(fs::exists(dir / "acct-1" / "ok.tf"));
    EXPECT_FALSE(fs::exists(dir / "escaped.tf"));
}
