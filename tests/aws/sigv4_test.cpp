// SigV4 as AWS documents it, checked against the examples of the S3 documentation.
#include <gtest/gtest.h>

#include <chrono>

#include "tq/net/SigV4.h"

namespace sigv4 = tq::net::sigv4;

namespace {

constexpr const char* kKeyId = "AKIAIOSFODNN7EXAMPLE";
constexpr const char* kSecret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";

std::string authorizationOf(const tq::net::Request& r) {
    for (const auto& [name, value] : r.headers)
        if (name == "Authorization") return value;
    return "";
}

}  // namespace

TEST(SigV4, CanonicalQueryIsSortedAndEncodedWhateverTheOrderWritten) {
    struct Case {
        const char* raw;
        const char* canonical;
    };
    const Case cases[] = {
        {"prefix=J&max-keys=2", "max-keys=2&prefix=J"},
        {"list-type=2&prefix=acct%2F&continuation-token=a%20b", "continuation-token=a%20b&list-type=2&prefix=acct%2F"},
        {"prefix=a/b c~&acl", "acl=&prefix=a%2Fb%20c~"},  // "/" and blanks encoded, "~" kept
        {"b=2&a=3&a=1", "a=1&a=3&b=2"},                    // one name: sorted by value
        {"k=%7e%2a", "k=~%2A"},                            // one encoding, upper-case hex
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sigv4::canonicalQuery(c.raw), c.canonical) << c.raw;
    EXPECT_EQ(sigv4::canonicalPath("/bucket/a%20b/c~d%2a"), "/bucket/a%20b/c~d%2A");
    EXPECT_EQ(sigv4::canonicalPath(""), "/");
}

TEST(SigV4, SignsTheDocumentedS3Examples) {
    // 2013-05-24T00:00:00Z, the time of the documented examples.
    const auto when = std::chrono::system_clock::from_time_t(1369353600);
    const std::string emptyHash = sigv4::sha256Hex("");
    EXPECT_EQ(emptyHash, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    // GET Object with a Range header (its canonical request as documented).
    sigv4::Parts parts{"GET", "/test.txt", "", {{"Host", "examplebucket.s3.amazonaws.com"}, {"Range", "bytes=0-9"},
                                                {"x-amz-content-sha256", emptyHash}, {"x-amz-date", "20130524T000000Z"}},
                       emptyHash};
    EXPECT_EQ(sigv4::signature(parts, kSecret, "20130524T000000Z", "us-east-1", "s3"),
              "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");

    // GET Bucket (list objects), its query written in the other order.
    tq::net::Request list;
    list.url = "https://examplebucket.s3.amazonaws.com/?prefix=J&max-keys=2";
    sigv4::sign(list, {kKeyId, kSecret, ""}, "us-east-1", "s3", emptyHash, when);
    EXPECT_EQ(authorizationOf(list),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;x-amz-content-sha256;x-amz-date, "
              "Signature=34b48302e7b5fa45bde8084f4b7868a86f0a534bc59db6670ed5711ef69dc6f7");

    const auto parsed = sigv4::Authorization::parse(authorizationOf(list));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->keyId, kKeyId);
    EXPECT_EQ(parsed->service, "s3");
    EXPECT_EQ(parsed->signedHeaders, (std::vector<std::string>{"host", "x-amz-content-sha256", "x-amz-date"}));
    EXPECT_FALSE(sigv4::Authorization::parse("AWS4-HMAC-SHA256 Credential=x, Signature=00"));
}

// The Authorization header the fake S3 reads: its one form, parts of any length, never a crash.
TEST(SigV4, AnAuthorizationHeaderIsReadInItsOneForm) {
    const std::string sig(64, 'a');
    const std::string good = "AWS4-HMAC-SHA256 Credential=AKID/20130524/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-date, "
                             "Signature=" + sig;
    const std::string tight = "AWS4-HMAC-SHA256 Credential=AKID/20130524/us-east-1/s3/aws4_request,SignedHeaders=host,"
                              "Signature=" + sig;
    const std::string longKey(200000, 'K');
    const std::vector<std::pair<std::string, bool>> cases = {
        {good, true},
        {tight, true},
        {good + " ", false},
        {good.substr(0, good.size() - 1), false},
        {good.substr(0, good.size() - 1) + "A", false},
        {"AWS4-HMAC-SHA256 Credential=AKID/2013052/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=" + sig, false},
        {"AWS4-HMAC-SHA256 Credential=AKID/201305240/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=" + sig, false},
        {"AWS4-HMAC-SHA256 Credential=AK ID/20130524/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=" + sig, false},
        {"AWS4-HMAC-SHA256 Credential=AKID/20130524/us-east-1/s3/aws4_request, SignedHeaders=Host, Signature=" + sig, false},
        {"AWS4-HMAC-SHA256 Credential=AKID/20130524/us-east-1/s3/aws4_request,  SignedHeaders=host, Signature=" + sig, false},
        {"AWS4-HMAC-SHA256 Credential=" + longKey + "/20130524/us-east-1/s3/aws4_request, SignedHeaders=host, Signature=" + sig,
         true},
        {"AWS4-HMAC-SHA256 Credential=" + longKey, false},
        {"AWS4-HMAC-SHA256 Credential=AKID/20130524/us-east-1/s3/aws4_request, SignedHeaders=" + std::string(200000, 'h') +
             ", Signature=" + sig,
         true},
    };
    for (const auto& [header, ok] : cases) EXPECT_EQ(sigv4::Authorization::parse(header).has_value(), ok) << header.substr(0, 120);
    const auto parsed = sigv4::Authorization::parse(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->keyId, "AKID");
    EXPECT_EQ(parsed->date, "20130524");
    EXPECT_EQ(parsed->region, "us-east-1");
    EXPECT_EQ(parsed->service, "s3");
    EXPECT_EQ(parsed->signedHeaders, (std::vector<std::string>{"host", "x-amz-date"}));
    EXPECT_EQ(parsed->signature, sig);
}
