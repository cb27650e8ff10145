#include <gtest/gtest.h>

#include "tq/core/IpNetwork.h"

using tq::IpNetwork;

TEST(IpNetwork, ParsesTheAcceptedFormsToTheirCanonicalText) {
    struct Case {
        const char* text;
        int version;
        const char* canonical;
    };
    const Case cases[] = {
        {"10.0.0.0/8", 4, "10.0.0.0/8"},
        {"10.3.0.5", 4, "10.3.0.5/32"},
        {"10.0.0.0/255.0.0.0", 4, "10.0.0.0/8"},        // netmask
        {"10.0.0.0/0.255.255.255", 4, "10.0.0.0/8"},    // host mask
        {"10.1.2.3/255.255.255.255", 4, "10.1.2.3/32"},
        {"0.0.0.0/0.0.0.0", 4, "0.0.0.0/0"},
        {"10.0.0.0/08", 4, "10.0.0.0/8"},               // leading zero in the prefix length
        {"0.0.0.0/0", 4, "0.0.0.0/0"},
        {"2001:DB8::/32", 6, "2001:db8::/32"},
        {"::1", 6, "::1/128"},
        {"::/0", 6, "::/0"},
        {"2001:db8:0:0:1:0:0:1", 6, "2001:db8::1:0:0:1/128"},
        {"2001:0db8:0000:0001:0000:0000:0000:0000/64", 6, "2001:db8:0:1::/64"},
        {"::ffff:10.0.0.0/104", 6, "::ffff:a00:0/104"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        IpNetwork n = IpNetwork::parse(c.text);
        EXPECT_EQ(n.version(), c.version);
        EXPECT_EQ(n.str(), c.canonical);
    }
}

TEST(IpNetwork, RefusesEverythingElseWithValueError) {
    const char* cases[] = {
        "", " 10.0.0.0/8", "10.0.0.0/8 ", "10.0.0.0 /8", "10.0.0.0/ 8", "10.0.0.0/8\n",
        "10.0.0.0/33", "10.0.0.0/", "10.0.0.0/+8", "10.0.0.0/-1", "10.0.0.0/8/8",
        "10.1.2.3/8", "10.2.0.1/16", "10.20.1.0/8",                       // host bits set
        "010.0.0.0/8", "10.0.0/8", "10.0.0.0.0/8", "256.0.0.0/8", "10..0.0/8",
        "10.0.0.0/255.0.255.0", "AzureCloud", "Internet",
        "2001:db8::/129", "2001:db8::1/64", "fe80::1%eth0", "2001:db8::/255.0.0.0",
        "1:2:3:4:5:6:7:8:9", "2001:db8:::/48", "12345::/16",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        EXPECT_THROW(IpNetwork::parse(text), tq::ValueError);
        EXPECT_FALSE(IpNetwork::tryParse(text).has_value());
    }
}

TEST(IpNetwork, HostBitsErrorNamesTheText) {
    try {
        IpNetwork::parse("10.2.0.1/16");
        FAIL();
    } catch (const tq::ValueError& e) {
        EXPECT_STREQ(e.what(), "10.2.0.1/16 has host bits set");
    }
}

TEST(IpNetwork, FirstAndLastAddress) {
    EXPECT_EQ(IpNetwork::parse("10.20.0.0/16").networkAddress(), "10.20.0.0");
    EXPECT_EQ(IpNetwork::parse("10.20.0.0/16").broadcastAddress(), "10.20.255.255");
    EXPECT_EQ(IpNetwork::parse("2001:db8::/32").broadcastAddress(), "2001:db8:ffff:ffff:ffff:ffff:ffff:ffff");
    EXPECT_EQ(IpNetwork::parse("10.0.0.1").broadcastAddress(), "10.0.0.1");
}

TEST(IpNetwork, Containment) {
    struct Case {
        const char* a;
        const char* b;
        bool inside;
    };
    const Case cases[] = {
        {"10.1.0.0/16", "10.0.0.0/8", true},
        {"10.0.0.0/8", "10.1.0.0/16", false},
        {"10.0.0.0/8", "10.0.0.0/8", true},
        {"11.0.0.0/8", "10.0.0.0/8", false},
        {"10.255.255.255", "10.0.0.0/8", true},
        {"192.168.1.0/24", "0.0.0.0/0", true},
        {"2001:db8:1::/48", "2001:db8::/32", true},
        {"2001:db9::/32", "2001:db8::/32", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " in " + c.b);
        EXPECT_EQ(IpNetwork::parse(c.a).isSubnetOf(IpNetwork::parse(c.b)), c.inside);
    }
}

TEST(IpNetwork, ContainmentAcrossVersionsIsATypeError) {
    try {
        IpNetwork::parse("2001:db8::/32").isSubnetOf(IpNetwork::parse("10.0.0.0/8"));
        FAIL();
    } catch (const tq::TypeError& e) {
        EXPECT_STREQ(e.what(), "2001:db8::/32 and 10.0.0.0/8 are not of the same version");
    }
}
