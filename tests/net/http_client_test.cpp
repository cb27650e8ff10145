// HTTP client rules that need no peer, and transport failures against a closed port.
#include <gtest/gtest.h>

#include "tq/azure/ArmClient.h"
#include "tq/net/HttpClient.h"

using namespace tq::net;

TEST(HttpClient, RetryAfterValues) {
    using std::chrono::milliseconds;
    EXPECT_EQ(parseRetryAfter("0"), milliseconds(0));
    EXPECT_EQ(parseRetryAfter("7"), milliseconds(7000));
    EXPECT_EQ(parseRetryAfter("Wed, 21 Oct 2015 07:28:00 GMT"), milliseconds(0));  // in the past
    EXPECT_GT(parseRetryAfter("Fri, 01 Jan 2100 00:00:00 GMT").value(), milliseconds(1000));
    EXPECT_EQ(parseRetryAfter(""), std::nullopt);
    EXPECT_EQ(parseRetryAfter("soon"), std::nullopt);
}

TEST(HttpClient, EncodingAndPaths) {
    EXPECT_EQ(urlEncode("rg (prod)/a&b=c~d"), "rg%20%28prod%29%2Fa%26b%3Dc~d");
    EXPECT_EQ(formEncode({{"scope", "https://x/.default"}, {"k", "a b"}}), "scope=https%3A%2F%2Fx%2F.default&k=a%20b");
    EXPECT_EQ(tq::azure::armPath({"subscriptions", "s", "", "locks", "do not delete"}),
              "/subscriptions/s/locks/do%20not%20delete");
    EXPECT_EQ(tq::azure::armSubPath("/parent/a b//type"), "/parent/a%20b/type");
    EXPECT_EQ(tq::azure::armSubPath(""), "");
}

TEST(HttpClient, HostsAndLoopback) {
    struct Case {
        const char* url;
        const char* host;
        bool loopback;
    };
    for (const Case& c : {Case{"http://127.0.0.1:8080/x", "127.0.0.1", true},
                          Case{"https://user:pw@Management.Azure.com/x?y", "management.azure.com", false},
                          Case{"http://[::1]:9/", "::1", true}, Case{"http://localhost", "localhost", true},
                          Case{"http://127.evil.example/", "127.evil.example", false},
                          Case{"http://127.0.0.9/", "127.0.0.9", true}}) {
        EXPECT_EQ(urlHost(c.url), c.host) << c.url;
        EXPECT_EQ(isLoopbackHost(c.host), c.loopback) << c.url;
    }
}

TEST(HttpClient, PlainHttpToARemoteHostIsRefusedBeforeSending) {
    HttpClient http;
    EXPECT_THROW(http.get("http://management.example.com/x"), tq::ValueError);
    EXPECT_THROW(http.get("ftp://127.0.0.1/x"), tq::ValueError);
    EXPECT_EQ(http.stats().requests, 0);
}

TEST(HttpClient, UnreachablePeerEndsInATransportErrorWithoutTheQuery) {
    HttpOptions o;
    o.maxRetries = 2;
    o.firstBackoff = std::chrono::milliseconds(1);
    HttpClient http(o);
    try {
        http.get("http://127.0.0.1:1/path?sig=SECRET");  // nothing listens on port 1
        FAIL() << "expected an error";
    } catch (const TransportError& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("GET http://127.0.0.1:1/path"), std::string::npos) << what;
        EXPECT_EQ(what.find("SECRET"), std::string::npos) << what;
    }
    EXPECT_EQ(http.stats().requests, 3);  // first try and two retries
}
