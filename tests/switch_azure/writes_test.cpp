// Writes on a live network: whole objects with one field changed, a write nobody waits for
// still lands, a second write to a resource waits for the first instead of meeting Azure's
// 409, and the dry-run gate refuses every change before it is sent.
#include <functional>

#include "SwitchCloud.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ManagementLockClient.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceGraphClient.h"

using namespace tq::azure;
using switchtest::SwitchCloudTest;
using tq::Value;

// Each case reads subnet a afresh and then clears the request log, so the log holds only the
// write. The first case attaches rt-copy by its full id. The second, given "", detaches it again,
// which works because the fake cloud keeps the first write, as the fresh read confirms.
TEST_F(SwitchCloudTest, SubnetMovesOrLeavesItsTableWithEverythingElseAsRead) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const std::string copyId = id(net.route_tables().get("rg-net", "rt-copy"));
    struct Case {
        const char* to;  // route table id, "" for none
        const char* expected;
    };
    for (const Case& c : {Case{copyId.c_str(), copyId.c_str()}, Case{"", ""}}) {
        Value subnet = net.subnets().get("rg-net", "vnet1", "a");
        cloud->clearRequests();
        Value after = net.subnets().set_route_table("rg-net", "vnet1", subnet, c.to);
        EXPECT_EQ(routeTableId(after), c.expected);
        EXPECT_EQ(routeTableId(net.subnets().get("rg-net", "vnet1", "a")), c.expected);
        // The body sent is the subnet as read, only its route table changed.
        Value sent;
        // Keeps the body of the last PUT in the log; if no PUT was sent, sent stays an empty Value
        // and the comparison below fails.
        for (const auto& r : cloud->requests())
            if (r.method == "PUT") sent = Value::parse(r.body);
        Value expected = subnet;
        // The expected body is the subnet as read with only properties.routeTable touched. It is
        // set to an object holding just the id, or, when the target is "" (its first character is
        // the terminator), the key is removed rather than written as null.
        if (*c.to) expected["properties"]["routeTable"] = Value{{"id", c.to}};
        else expected["properties"].erase("routeTable");
        EXPECT_EQ(sent, expected);
        // The prefix read before the write comes back unchanged, so fields the write did not name
        // survive it.
        EXPECT_EQ(subnetAddressPrefix(after), "10.1.0.0/24");
    }
}

// The write is started and its handle dropped, then the client's record of in-flight writes is
// cleared, so nothing ever polls. The fresh read still shows the change, and zero GETs on
// /operations/ prove it landed without a poll.
TEST_F(SwitchCloudTest, AWriteNobodyPollsStillLands) {
    cloud->options().lroPolls = 3;  // pollers would be told "InProgress" three times
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    Value rt = net.route_tables().get("rg-net", "rt-old");
    net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", rt, true);
    ArmClient::forgetInFlightForTests();  // as if the process that started it had gone
    Value now = net.route_tables().get("rg-net", "rt-old");
    EXPECT_EQ(attr(now, "disable_bgp_route_propagation"), true);
    EXPECT_EQ(attr(now, "routes"), attr(rt, "routes"));  // sent whole: the routes stay
    EXPECT_EQ(cloud->count("GET", "/operations/"), 0u);
    // Each PUT the fake logged must carry the outcome Succeeded, even though nothing ever asked
    // for its state.
    for (const auto& r : cloud->requests())
        if (r.method == "PUT") {
            EXPECT_EQ(r.outcome, "Succeeded");
        }
}

// A remembering client makes the second begin wait for the first write still running in the fake,
// then sends its own PUT and meets no 409. Once the record is forgotten, the second PUT arrives
// mid-write, gets 409 AnotherOperationInProgress and surfaces as AzureError.
TEST_F(SwitchCloudTest, ASecondWriteToATableWaitsForTheFirstInsteadOfMeetingAConflict) {
    // Each write takes a while in Azure; the first one is started and dropped.
    cloud->options().lroPolls = 0;
    // Each write runs for a second in the fake, so the second write, started right after the
    // first, finds it still running.
    cloud->options().lroDurationMs = 1000;
    cloud->options().pollRetryAfter = "1";
    struct Case {
        bool clientRemembers;  // false: as a client that forgets what it started would do
        size_t conflicts;
    };
    for (const Case& c : {Case{true, 0}, Case{false, 1}}) {
        SCOPED_TRACE(c.clientRemembers);
        cloud->clearRequests();
        ArmOptions o = fast();
        // No retries on 409, so the forgetful case cannot recover by retrying, and the conflict
        // count stays exactly one.
        o.conflictRetries = 0;
        NetworkManagementClient net(cred->getCSC(), cred->getSubId(), o);
        auto tables = net.route_tables();
        tables.begin_set_disable_bgp_route_propagation("rg-net", tables.get("rg-net", "rt-old"), true);
        if (!c.clientRemembers) ArmClient::forgetInFlightForTests();
        try {
            Value done = tables.begin_set_disable_bgp_route_propagation("rg-net", tables.get("rg-net", "rt-old"), false).result();
            EXPECT_TRUE(c.clientRemembers);
            EXPECT_EQ(attr(done, "disable_bgp_route_propagation"), false);
        } catch (const tq::AzureError& e) {
            EXPECT_FALSE(c.clientRemembers) << e.what();
            EXPECT_EQ(e.code, "AnotherOperationInProgress");
        }
        EXPECT_EQ(cloud->countStatus(409), c.conflicts);
        // Two PUTs reach the table in both cases: waiting delays the second write but does not
        // drop it.
        EXPECT_EQ(cloud->count("PUT", "/routeTables/rt-old"), 2u);
    }
}

// Both reads happen before RunMode::decide turns the gate on. After that, every change, whether
// from typed clients or from the raw send and beginPost, must throw DryRunRefused naming its
// method, its path and the words dry run.
TEST_F(SwitchCloudTest, TheDryRunGateRefusesEveryChangeBeforeItIsSentAndLetsReadsThrough) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    ManagementLockClient locks(cred->getSPC(), cred->getSubId(), fast());
    const Value rt = net.route_tables().get("rg-net", "rt-old");
    const Value subnet = net.subnets().get("rg-net", "vnet1", "a");
    tq::RunMode::decide({.dryRun = true});
    EXPECT_TRUE(ArmClient::getDryRun());
    cloud->clearRequests();
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* names;  // method and path the refusal must name
    };
    // Only the first case spells out the whole path; the rest check the method and, for the raw
    // calls, the start of the path.
    std::vector<Case> cases = {
        {"route table write", [&] { net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", rt, true); },
         "PUT /subscriptions/00000000-0000-0000-0000-00000000000a/resourceGroups/rg-net/providers/Microsoft.Network/routeTables/rt-old"},
        {"subnet move", [&] { net.subnets().set_route_table("rg-net", "vnet1", subnet, ""); }, "PUT "},
        {"route table delete", [&] { net.route_tables().begin_delete("rg-net", "rt-old"); }, "DELETE "},
        {"lock delete",
         [&] { locks.management_locks().delete_at_resource_level("rg-net", "Microsoft.Network", "", "virtualNetworks", "vnet-cnd", "keep-first"); },
         "DELETE "},
        {"plain send", [&] { net.arm()->send("PATCH", "/subscriptions/x/resourceGroups/y/providers/Microsoft.Network/routeTables/z"); },
         "PATCH /subscriptions/x/"},
        {"post action", [&] { net.arm()->beginPost("/subscriptions/x/resourceGroups/y/providers/Microsoft.Network/virtualNetworkGateways/g/reset", "1"); },
         "POST /subscriptions/x/"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.call();
            // Reached only when the call returned, so a change that got past the gate fails its
            // case.
            ADD_FAILURE() << "expected a refusal";
        } catch (const DryRunRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.names), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("dry run"), std::string::npos);
        }
    }
    // Reads, read-only actions and queries still go out.
    EXPECT_EQ(name(net.route_tables().get("rg-net", "rt-old")), "rt-old");
    // A POST goes out when its action is read-only, as getLearnedRoutes is.
    EXPECT_NO_THROW(net.arm()->send(HttpMethod::Post, "/subscriptions/x/resourceGroups/y/providers/Microsoft.Network/virtualNetworkGateways/g/getLearnedRoutes?api-version=1"));
    EXPECT_EQ(locks.management_locks().list_at_resource_level("rg-net", "Microsoft.Network", "", "virtualNetworks", "vnet-cnd").size(), 2u);
    // No write reached the fake at all, and the reset action refused above was never sent.
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(cloud->count("POST", "/reset"), 0u);
}

// changesState judges a request by its method and, for POST, by its path. GET and HEAD change
// nothing whatever the case of the word, while PUT, PATCH and DELETE do. A POST changes state
// unless it is a Resource Graph query or a gateway's getLearnedRoutes or GetAdvertisedRoutes, and
// getLearnedRoutesX shows the action must match in full, not as a prefix.
TEST(HttpMethods, OnlyReadsAndReadOnlyActionsChangeNothing) {
    struct Case {
        const char* method;
        const char* path;
        bool changes;
    };
    for (const Case& c : {Case{"GET", "/subscriptions/s/providers/Microsoft.Network/routeTables", false},
                          Case{"head", "/x", false},
                          Case{"PUT", "/subscriptions/s/resourceGroups/g/providers/Microsoft.Network/routeTables/t", true},
                          Case{"PATCH", "/x", true},
                          Case{"DELETE", "/x", true},
                          Case{"POST", "/providers/Microsoft.ResourceGraph/resources?api-version=2021-03-01", false},
                          Case{"POST", "/subscriptions/s/resourceGroups/g/providers/Microsoft.Network/virtualNetworkGateways/v/getLearnedRoutes?api-version=1", false},
                          Case{"POST", "/subscriptions/s/resourceGroups/g/providers/Microsoft.Network/virtualNetworkGateways/v/GetAdvertisedRoutes", false},
                          Case{"POST", "/subscriptions/s/resourceGroups/g/providers/Microsoft.Network/virtualNetworkGateways/v/reset", true},
                          Case{"POST", "/subscriptions/s/resourceGroups/g/providers/Microsoft.Network/virtualNetworkGateways/getLearnedRoutesX", true}}) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        EXPECT_EQ(changesState(parseHttpMethod(c.method), c.path), c.changes);
    }
    // An unknown method word throws ValueError instead of being read as some other method.
    EXPECT_THROW(parseHttpMethod("BREW"), tq::ValueError);
}
