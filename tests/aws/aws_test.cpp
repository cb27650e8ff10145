// S3 copy of an account folder against the fake cloud's S3.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FakeS3.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/S3Store.h"
#include "tq/AwsXml.h"
#include "tq/aws.h"
#include "tq/log/Capture.h"
#include "tq/net/HttpClient.h"
#include "tq/net/SigV4.h"

namespace fs = std::filesystem;
using tq::Value;

namespace {

class S3Test : public ::testing::Test {
protected:
    void SetUp() override {
        tqtest::startFakeS3(cloud, "AKIDTEST");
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

TEST_F(S3Test, AFolderOfMoreThanOneListingPageRoundTrips) {
    ASSERT_EQ(tq::Aws::createBucketIfneeded(data), std::optional<bool>(true));
    // 1,200 files: two listing pages of the fake, as of S3 (1,000 keys a page); names that
    // need encoding in the continuation token.
    const fs::path folder = dir / "acct-1";
    for (int i = 0; i < 1200; ++i) std::ofstream(folder / ("vnet a+" + std::to_string(i) + ".tf")) << "# " << i << "\n";
    tq::Aws::uploadAllFiles("discovery", data, folder.string());
    ASSERT_EQ(store().buckets["tq-backup"].size(), 1202u);

    fs::remove_all(folder);
    cloud.clearRequests();
    tq::Aws::downloadAllFiles(data, folder.string());
    EXPECT_EQ(cloud.count("GET", "/s3/tq-backup") - 1202, 2u);  // two listing pages, then each object
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(folder)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1202u);
    std::ifstream last(folder / "vnet a+1199.tf");
    std::string line;
    std::getline(last, line);
    EXPECT_EQ(line, "# 1199");
    EXPECT_EQ(store().refused, 0);
}

TEST_F(S3Test, FakeS3RefusesWhatS3Refuses) {
    ASSERT_EQ(tq::Aws::createBucketIfneeded(data), std::optional<bool>(true));
    store().buckets["tq-backup"]["k"].body = "v";
    namespace sigv4 = tq::net::sigv4;
    const sigv4::Credentials good{"AKIDTEST", "not-a-real-secret", ""};
    const std::string base = cloud.url() + "/s3/tq-backup";
    struct Case {
        const char* name;
        sigv4::Credentials creds;
        std::function<void(tq::net::Request&)> after;  // a change after signing
        int status;
        const char* code;
    };
    const auto noChange = [](tq::net::Request&) {};
    const std::vector<Case> cases = {
        {"wrong secret", {"AKIDTEST", "another-secret", ""}, noChange, 403, "SignatureDoesNotMatch"},
        {"unknown key", {"AKIDOTHER", "not-a-real-secret", ""}, noChange, 403, "InvalidAccessKeyId"},
        {"query changed", good, [](tq::net::Request& r) { r.url += "x"; }, 403, "SignatureDoesNotMatch"},
        {"x-amz header not signed", good, [](tq::net::Request& r) { r.headers.emplace_back("x-amz-meta-a", "b"); },
         403, "AccessDenied"},
        {"no signature", good,
         [](tq::net::Request& r) {
             for (auto& [name, value] : r.headers)
                 if (name == "Authorization") value = "AWS secret";
         },
         403, "AccessDenied"},
        {"token with a long-term key", {"AKIDTEST", "not-a-real-secret", "token-nobody-issued"}, noChange, 400,
         "InvalidToken"},
    };
    for (const auto& c : cases) {
        tq::net::Request r;
        r.url = base + "?list-type=2&prefix=k";
        sigv4::sign(r, c.creds, "eu-west-1", "s3", sigv4::sha256Hex(""));
        c.after(r);
        const tq::net::Response res = tq::net::HttpClient::shared()->send(r);
        EXPECT_EQ(res.status, c.status) << c.name;
        const auto e = tq::awsxml::error(res.body);
        ASSERT_TRUE(e) << c.name << ": " << res.body;
        EXPECT_EQ(e->code, c.code) << c.name;
    }
    // A body that is not the one whose hash was signed.
    tq::net::Request put;
    put.method = "PUT";
    put.url = base + "/k";
    put.body = "changed";
    sigv4::sign(put, good, "eu-west-1", "s3", sigv4::sha256Hex("original"));
    const tq::net::Response res = tq::net::HttpClient::shared()->send(put);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(tq::awsxml::error(res.body)->code, "XAmzContentSHA256Mismatch");
    EXPECT_EQ(store().buckets["tq-backup"]["k"].body, "v");

    // The programs' own requests with a wrong secret: refused, and the failure says why.
    setenv("AWS_SECRET_ACCESS_KEY", "a-wrong-secret", 1);
    try {
        tq::Aws::downloadAllFiles(data, (dir / "acct-1").string());
        ADD_FAILURE() << "listing with a wrong secret";
    } catch (const tq::Error& e) {
        EXPECT_NE(std::string(e.what()).find("HTTP 403 (SignatureDoesNotMatch)"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("a-wrong-secret"), std::string::npos);
    }
}

TEST(AwsXml, AnswersAreReadAsXml) {
    // Entities, CDATA, a namespace and whitespace as XML has them; an error by code and message.
    const auto page = tq::awsxml::listPage(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ListBucketResult xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
        "<IsTruncated>true</IsTruncated><Contents><Key>a&amp;b&#x2F;&lt;c&gt;</Key></Contents>\n"
        "<Contents><Key><![CDATA[d</Key>e]]></Key></Contents><NextContinuationToken>t&amp;1</NextContinuationToken>"
        "</ListBucketResult>");
    EXPECT_EQ(page.keys, (std::vector<std::string>{"a&b/<c>", "d</Key>e"}));
    EXPECT_TRUE(page.truncated);
    EXPECT_EQ(page.nextToken, "t&1");

    const auto s3Error = tq::awsxml::error(
        "<?xml version=\"1.0\"?><Error><Code>NoSuchBucket</Code><Message>The bucket &quot;x&quot; is gone</Message></Error>");
    ASSERT_TRUE(s3Error);
    EXPECT_EQ(s3Error->code, "NoSuchBucket");
    EXPECT_EQ(s3Error->message, "The bucket \"x\" is gone");
    const auto stsError = tq::awsxml::error(
        "<ErrorResponse xmlns=\"https://sts.amazonaws.com/doc/2011-06-15/\"><Error><Type>Sender</Type>"
        "<Code>AccessDenied</Code><Message>not authorized</Message></Error></ErrorResponse>");
    ASSERT_TRUE(stsError);
    EXPECT_EQ(stsError->code, "AccessDenied");
    EXPECT_FALSE(tq::awsxml::error(""));
    EXPECT_FALSE(tq::awsxml::error("<html>proxy error</html>"));

    const auto creds = tq::awsxml::assumeRoleCredentials(
        "<AssumeRoleResponse><AssumeRoleResult><Credentials><AccessKeyId>ASIA1</AccessKeyId>"
        "<SecretAccessKey>s&amp;1</SecretAccessKey><SessionToken>t1</SessionToken></Credentials></AssumeRoleResult>"
        "</AssumeRoleResponse>");
    EXPECT_EQ(creds.secret, "s&1");

    // What is not the expected answer is an error, never an empty listing.
    for (const char* bad : {"", "not xml", "<Error><Code>x</Code></Error>", "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"})
        EXPECT_THROW(tq::awsxml::listPage(bad), tq::Error) << bad;
    EXPECT_THROW(tq::awsxml::assumeRoleCredentials("<AssumeRoleResponse/>"), tq::Error);
}
