// The ARM client and facades against the fake cloud: paging, retries, long-running writes,
// whole-object updates, encoding and errors.
#include <chrono>

#include "CloudFixture.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ManagementLockClient.h"
#include "tq/azure/NetworkManagementClient.h"

using namespace tq::azure;
using tq::Value;
using tqtest::CloudTest;

namespace {
// Keeps the items' order, so the tests below check listing order as well as which names appear.
std::vector<std::string> names(const std::vector<Value>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(name(i));
    return out;
}
}  // namespace

TEST_F(CloudTest, ListFollowsNextLinkAcrossThreePagesInOrder) {
    // One item per page means the three route tables take three GETs: the first to the collection
    // and two more through the next link, which the count below checks.
    cloud->options().pageSize = 1;
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    auto tables = net.route_tables().list_all();
    EXPECT_EQ(names(tables), (std::vector<std::string>{"rt-app", "rt-other", "rt-prod"}));
    EXPECT_EQ(cloud->count("GET", "/providers/Microsoft.Network/routeTables"), 3u);
    // Subnet references of a route table are the subnets that point at it, in Azure's order.
    auto refs = subnets(tables[0]);
    // rt-app is referenced by two subnets, and refs[1] checks their order as well as their number:
    // the second one is web.
    ASSERT_EQ(refs.size(), 2u);
    EXPECT_EQ(tq::idPart(id(refs[1]), 10), "web");
}

TEST_F(CloudTest, RetriesAfter429HonouringRetryAfter) {
    // One 429 answer that asks for a one-second wait. The last field limits the fault to a single
    // answer here, while -1 in the next test keeps it for every try. The second GET then succeeds,
    // which gives two requests.
    cloud->injectFault({"GET", "/virtualNetworks$", 429, "1", 1});
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    auto start = std::chrono::steady_clock::now();
    auto vnets = net.virtual_networks().list_all();
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(names(vnets), (std::vector<std::string>{"vnet-hub", "vnet-spoke", "vnet-prod"}));
    EXPECT_EQ(cloud->count("GET", "/virtualNetworks"), 2u);
    EXPECT_GE(waited, std::chrono::milliseconds(900));  // the asked-for second was waited
}

TEST_F(CloudTest, ServerErrorsEndInAnErrorOnceRetriesAreSpent) {
    // A 503 on every try, carrying ServerBusy as error code and try later as message. what() joins
    // them as "(code) message", and errorText puts the method, the full URL and "failed:" in
    // front.
    cloud->injectFault({"GET", "/routeTables/rt-app$", 503, "0", -1, "ServerBusy", "try later"});
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    try {
        net.route_tables().get("rg-net", "rt-app");
        FAIL() << "expected an error";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.status, 503);
        EXPECT_STREQ(e.what(), "(ServerBusy) try later");
        EXPECT_EQ(tq::errorText(e), "GET " + cloud->url() + "/subscriptions/" + tqtest::kSub +
                                        "/resourceGroups/rg-net/providers/Microsoft.Network/routeTables/rt-app failed: "
                                        "(ServerBusy) try later");
    }
    EXPECT_EQ(cloud->count("GET", "/routeTables/rt-app"), 5u);  // first try and four retries
}

TEST_F(CloudTest, MissingResourceIsANotFoundError) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    try {
        net.virtual_networks().get("rg-net", "nope");
        FAIL() << "expected an error";
    } catch (const tq::AzureError& e) {
        EXPECT_TRUE(e.notFound());
        EXPECT_EQ(e.code, "ResourceNotFound");
    }
}

// Runs one update of rt-other under each outcome the fake can give a long-running PUT: success,
// failure with the rule's code and message, and an operation that never ends.
TEST_F(CloudTest, LongRunningWriteOutcomes) {
    struct Case {
        fakecloud::LroOutcome outcome;
        const char* expectedError;  // nullptr: succeeds
    };
    for (const Case& c : {Case{fakecloud::LroOutcome::Succeed, nullptr},
                          Case{fakecloud::LroOutcome::Fail, "(Conflict) another operation is in progress"},
                          Case{fakecloud::LroOutcome::Never, "OperationTimedOut"}}) {
        // Each case installs its own rule, so faults left by the previous iteration are cleared
        // first.
        cloud->clearFaults();
        cloud->options().lroPolls = 2;
        // The rule matches only PUTs to rt-other. Its code and message are what the Fail case
        // expects to read back as "(Conflict) another operation is in progress".
        cloud->setLroRule({"PUT", "/routeTables/rt-other$", c.outcome, -1, "Conflict", "another operation is in progress"});
        NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
        Value rt = net.route_tables().get("rg-net", "rt-other");
        const Value before = attr(rt, "disable_bgp_route_propagation");
        // Flips the flag so every case asks for a real change: a missing or false value gives
        // true, and true gives false. Without the flip, the unchanged-table check at the end would
        // pass even if a failed write had been applied.
        const bool wanted = !(before == true);
        setAttr(rt, "disable_bgp_route_propagation", wanted);
        Poller p = net.route_tables().begin_create_or_update("rg-net", "rt-other", rt);
        // Every outcome starts with 200, so failure and timeout only show up while polling.
        EXPECT_EQ(p.initialStatus(), 200);
        if (!c.expectedError) {
            Value done = p.result();
            EXPECT_EQ(provisioningState(done), "Succeeded");
            EXPECT_EQ(attr(done, "disable_bgp_route_propagation"), wanted);
            continue;
        }
        try {
            // Bounds the wait at 300 ms. Within it, the Never case must end in OperationTimedOut
            // rather than poll on, and the Fail case ends with the Conflict text.
            p.result(std::chrono::milliseconds(300));
            FAIL() << "expected " << c.expectedError;
        } catch (const tq::AzureError& e) {
            // Matches a substring, so the check holds even if the thrown text wraps the code or
            // message in more words.
            EXPECT_NE(std::string(e.what()).find(c.expectedError), std::string::npos) << e.what();
        }
        // A write that did not succeed leaves the table as it was.
        EXPECT_EQ(attr(net.route_tables().get("rg-net", "rt-other"), "disable_bgp_route_propagation"), before);
    }
}

TEST_F(CloudTest, SubnetUpdateSendsTheWholeObjectAndKeepsUnrelatedFields) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    Value vnet = net.virtual_networks().get("rg-net", "vnet-hub");
    Value subnet = subnets(vnet).at(0);
    // Copied before the change, so the expected body below is built from exactly what was read.
    const Value before = subnet;
    Value ref = Value::object();
    ref["id"] = id(net.route_tables().get("rg-net", "rt-other"));
    setAttr(subnet, "route_table", ref);
    // Clears the earlier GETs from the log so the loop below sees only this update's traffic. If
    // several PUTs went out, the last one is kept.
    cloud->clearRequests();
    net.subnets().begin_create_or_update("rg-net", "vnet-hub", "app", subnet).result();

    // What went out is the object as read with only the route table changed.
    Value sent;
    for (const auto& r : cloud->requests())
        if (r.method == "PUT") sent = Value::parse(r.body);
    Value expected = before;
    expected["properties"]["routeTable"] = ref;
    // Compares the whole object, so any field the client dropped, renamed or added would make the
    // two bodies differ.
    EXPECT_EQ(sent, expected);

    // Reads the subnet back so the stored result is checked, not just the request: the new route
    // table, and the unchanged NSG, delegations and service endpoints.
    Value after = net.subnets().get("rg-net", "vnet-hub", "app");
    EXPECT_EQ(routeTableId(after), id(ref));
    EXPECT_EQ(networkSecurityGroupId(after), networkSecurityGroupId(before));
    EXPECT_EQ(attr(after, "delegations"), attr(before, "delegations"));
    EXPECT_EQ(attr(after, "service_endpoints"), attr(before, "service_endpoints"));
}

// Only the stored result is checked here: the routes and tags from the read survive a change to
// one flag.
TEST_F(CloudTest, RouteTableUpdateKeepsItsRoutes) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    Value rt = net.route_tables().get("rg-net", "rt-app");
    Value routesBefore = attr(rt, "routes");
    setAttr(rt, "disable_bgp_route_propagation", true);
    net.route_tables().begin_create_or_update("rg-net", "rt-app", rt).result();
    Value after = net.route_tables().get("rg-net", "rt-app");
    EXPECT_EQ(attr(after, "routes"), routesBefore);
    EXPECT_EQ(tags(after), tags(rt));
    EXPECT_EQ(attr(after, "disable_bgp_route_propagation"), true);
}

// Spaces and parentheses in names become %20, %28 and %29. The empty parent path adds no segment
// between the provider namespace and the resource type, and the resource group segment of the lock
// path is spelt resourcegroups.
TEST_F(CloudTest, NamesArePercentEncodedAndAnEmptyParentPathAddsNoSegment) {
    ManagementLockClient locks(cred->getSPC(), cred->getSubId());
    auto ops = locks.management_locks();
    auto listed = ops.list_at_resource_level("rg (prod)", "Microsoft.Network", "", "virtualNetworks", "vnet-prod");
    ASSERT_EQ(names(listed), (std::vector<std::string>{"do not delete", "second"}));
    // Deletes the first listed lock, do not delete, by its name as read; the client does the
    // encoding.
    ops.delete_at_resource_level("rg (prod)", "Microsoft.Network", "", "virtualNetworks", "vnet-prod", name(listed[0]));

    std::string target;
    for (const auto& r : cloud->requests())
        if (r.method == "DELETE") target = r.target;
    EXPECT_EQ(target, std::string("/subscriptions/") + tqtest::kSub +
                          "/resourcegroups/rg%20%28prod%29/providers/Microsoft.Network/virtualNetworks/vnet-prod"
                          "/providers/Microsoft.Authorization/locks/do%20not%20delete");
    // Only the other lock remains, which shows the encoded path reached the intended lock.
    EXPECT_EQ(names(ops.list_at_resource_level("rg (prod)", "Microsoft.Network", "", "virtualNetworks", "vnet-prod")),
              std::vector<std::string>{"second"});
}

// Deleting one side of a peering answers 202 first, and the client then polls the operation's
// status until the delete is done.
TEST_F(CloudTest, PeeringDeleteIsPolledThroughLocation) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    auto peerings = net.virtual_network_peerings();
    EXPECT_EQ(attr(peerings.get("rg-net", "vnet-hub", "hub-to-spoke"), "peering_state"), "Connected");
    Poller p = peerings.begin_delete("rg-net", "vnet-hub", "hub-to-spoke");
    EXPECT_EQ(p.initialStatus(), 202);
    // A finished delete has no body, so result() gives null.
    EXPECT_EQ(p.result(), nullptr);
    EXPECT_TRUE(peerings.list("rg-net", "vnet-hub").empty());
    // The spoke's own peering stays but turns Disconnected once its partner is gone.
    EXPECT_EQ(attr(peerings.get("rg-net", "vnet-spoke", "spoke-to-hub"), "peering_state"), "Disconnected");
    // At least two status polls were made before the delete reported done.
    EXPECT_GE(cloud->count("GET", "/operationResults/"), 2u);
}

TEST_F(CloudTest, ALinkToAnotherHostIsNotFollowedWithTheToken) {
    cloud->options().pageSize = 1;
    ArmOptions o = fast();
    o.endpoint = "http://localhost:" + std::to_string(cloud->port());  // the fake links to 127.0.0.1
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), o);
    try {
        net.route_tables().list_all();
        FAIL() << "expected an error";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.code, "UntrustedLink");
    }
    // Only the first page was requested; the second was never fetched.
    EXPECT_EQ(cloud->count("GET", "/routeTables"), 1u);
}
