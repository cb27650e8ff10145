// Whole-object writes of route tables and subnets under the etag they were read with: a change
// someone else made between the read and the write is kept, not overwritten.
#include "SwitchCloud.h"
#include "fakecloud/internal.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/log/Capture.h"

using namespace tq::azure;
using switchtest::SwitchCloudTest;
using tq::Value;
using tq::arm::SwitchTraffic;

namespace {

std::string resourceId(const std::string& rest) {
    return "/subscriptions/" + std::string(switchtest::kSub) + "/resourceGroups/rg-net/providers/Microsoft.Network/" + rest;
}

// Another writer's change: the resource with `edit` applied and a new etag, as Azure keeps it.
std::function<void(fakecloud::Estate&)> otherWriter(const std::string& id, std::function<void(Value&)> edit) {
    return [id, edit](fakecloud::Estate& e) {
        Value* r = e.find(id);
        ASSERT_NE(r, nullptr) << id;
        edit(*r);
        (*r)["etag"] = fakecloud::newEtag();
    };
}

Value route(const char* name, const char* prefix) {
    return Value{{"name", name},
                 {"properties", {{"addressPrefix", prefix}, {"nextHopType", "VirtualAppliance"}, {"nextHopIpAddress", "10.0.0.5"}}}};
}

std::vector<std::string> routeNames(const Value& table) {
    std::vector<std::string> out;
    for (const auto& r : attr(table, "routes")) out.push_back(name(r));
    return out;
}

}  // namespace

TEST_F(SwitchCloudTest, ARouteAddedBetweenReadAndWriteSurvivesThePropagationChange) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    // Right after the switch-over reads rt-old, someone adds a route to it.
    cloud->addConcurrentChange({"GET", "/routeTables/rt-old$",
                                otherWriter(resourceId("routeTables/rt-old"),
                                            [](Value& t) { t["properties"]["routes"].push_back(route("fw", "10.8.0.0/16")); })});
    const Value rec = SwitchTraffic::setDisablePathbookPropagation(net, vnet("rg-net", "vnet1"), "rt-old", true);
    EXPECT_FALSE(rec.is_null());
    const Value after = net.route_tables().get("rg-net", "rt-old");
    EXPECT_EQ(routeNames(after), (std::vector<std::string>{"r1", "fw"}));
    EXPECT_EQ(attr(after, "disable_bgp_route_propagation"), true);
    // The first write carried the etag it read and was refused; the second went on what Azure then held.
    std::vector<int> puts;
    for (const auto& r : cloud->requests())
        if (r.method == "PUT") puts.push_back(r.status);
    ASSERT_EQ(puts.size(), 2u);
    EXPECT_EQ(puts[0], 412);
}

TEST_F(SwitchCloudTest, ASubnetChangedAfterItWasListedKeepsThatChangeWhenItMoves) {
    tq::arm::res::YamlContext::setGlobalContext(Value{{"config", {{"configure_shared_route_table_replication", 0}}}});
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const Value yaml = {{"default_route_table", nullptr},
                        {"subscriptionInfo", {{"alias", "prod"}}},
                        {"migrate_non_associated_subnet", false},
                        {"subnet_in_subnet_groups", Value::array({"a"})}};  // no Terraform record needed here
    const Value endpoints = Value::array({Value{{"service", "Microsoft.Storage"}}});
    const Value originals = {{"rt-old", net.route_tables().get("rg-net", "rt-old")}};
    cloud->addConcurrentChange({"GET", "/virtualNetworks/vnet1/subnets$",
                                otherWriter(resourceId("virtualNetworks/vnet1/subnets/a"),
                                            [&](Value& s) { s["properties"]["serviceEndpoints"] = endpoints; })});
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(yaml, false, net, vnet("rg-net", "vnet1"), Value{{"rt-old", "rt-copy"}},
                                                       originals));
    const Value a = net.subnets().get("rg-net", "vnet1", "a");
    EXPECT_EQ(routeTableId(a), id(net.route_tables().get("rg-net", "rt-copy")));
    EXPECT_EQ(attr(a, "service_endpoints"), endpoints);
    EXPECT_EQ(cloud->countStatus(412), 1u);
}

TEST_F(SwitchCloudTest, AWriteUnderAStaleEtagIsRefusedAndOneUnderTheCurrentEtagGoesThrough) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const Value read = net.route_tables().get("rg-net", "rt-unset");
    const std::string first = read["etag"].get<std::string>();
    EXPECT_FALSE(first.empty());
    net.route_tables().begin_create_or_update("rg-net", "rt-unset", read, first).result();
    const std::string second = net.route_tables().get("rg-net", "rt-unset")["etag"].get<std::string>();
    EXPECT_NE(second, first);  // each write gives a new etag
    try {
        net.route_tables().begin_create_or_update("rg-net", "rt-unset", read, first).result();
        FAIL() << "a write under a stale etag must be refused";
    } catch (const tq::AzureError& e) {
        EXPECT_EQ(e.status, 412);
        EXPECT_EQ(e.code, "PreconditionFailed");
    }
    EXPECT_EQ(net.route_tables().get("rg-net", "rt-unset")["etag"], second);  // nothing written
    // A table that changes before every write is given up on after a bounded number of tries.
    cloud->addConcurrentChange(
        {"GET", "/routeTables/rt-unset$", otherWriter(resourceId("routeTables/rt-unset"), [](Value&) {}), -1});
    EXPECT_THROW(net.route_tables().begin_set_disable_bgp_route_propagation("rg-net", read, true), tq::AzureError);
    EXPECT_EQ(cloud->countStatus(412), 1u + NetworkGroup::kEtagAttempts);
}

// Azure gives a resource a new etag when it accepts a write, even one whose operation then
// fails: a write sent again, after a RetryableError or after its answer was lost, reads the
// resource again and makes only its change, so that it goes through and keeps what another
// writer did in between.
TEST_F(SwitchCloudTest, AWriteSentAgainGoesOnWhatAzureThenHolds) {
    struct Fault {
        const char* what;
        std::function<void(const std::string& path)> inject;
        std::vector<int> puts;  // the statuses of the PUTs, 200 for any success
        // Another writer changes the resource between the accepted write and its resend (a
        // lost answer's resend goes while the write is still under way: nobody else may write).
        bool otherWriter;
    };
    const std::vector<Fault> faults = {
        {"operation failed with RetryableError",
         [this](const std::string& path) {
             cloud->setLroRule({"PUT", path, fakecloud::LroOutcome::Fail, 1, "RetryableError", "try again"});
         },
         {200, 200},
         true},
        {"answer lost",
         [this](const std::string& path) {
             cloud->injectFault({"PUT", path, 500, "0", 1, "InternalServerError", "answer lost", true});
         },
         {500, 412, 200},
         false},
    };
    struct Case {
        const char* what;
        const char* path;  // the resource the write goes to, below rg-net
        std::function<void(NetworkManagementClient&)> write;
        std::function<void(const Value& after, bool otherWriter)> check;
    };
    const Value endpoints = Value::array({Value{{"service", "Microsoft.Storage"}}});
    auto addRoute = [](Value& t) { t["properties"]["routes"].push_back(route("fw", "10.8.0.0/16")); };
    auto tableChecked = [](bool disabled) {
        return [disabled](const Value& t, bool otherWriter) {
            const std::vector<std::string> routes = otherWriter ? std::vector<std::string>{"r1", "fw"} : std::vector<std::string>{"r1"};
            EXPECT_EQ(routeNames(t), routes);
            EXPECT_EQ(attr(t, "disable_bgp_route_propagation"), disabled);
        };
    };
    const std::vector<Case> cases = {
        {"propagation pass", "routeTables/rt-old",
         [this](NetworkManagementClient& net) {
             SwitchTraffic::setDisablePathbookPropagation(net, vnet("rg-net", "vnet1"), "rt-old", true);
             EXPECT_EQ(ArmClient::awaitInFlight(), 0);
         },
         tableChecked(true)},
        {"recorded propagation restore", "routeTables/rt-old",
         [](NetworkManagementClient& net) {
             const Value recorded = Value::array({Value{{"vnet", "vnet1"},
                                                        {"resource_group", "rg-net"},
                                                        {"route_table_name", "rt-old"},
                                                        {"disable_bgp_route_propagation", true}}});
             EXPECT_EQ(SwitchTraffic::restoreRecordedPathbookPropagation(net, recorded), 0);
         },
         tableChecked(true)},
        {"subnet move", "virtualNetworks/vnet1/subnets/a",
         [](NetworkManagementClient& net) {
             const Value a = net.subnets().get("rg-net", "vnet1", "a");
             net.subnets().set_route_table("rg-net", "vnet1", a, id(net.route_tables().get("rg-net", "rt-copy")));
         },
         [&](const Value& s, bool otherWriter) {
             EXPECT_EQ(routeTableId(s), resourceId("routeTables/rt-copy"));
             EXPECT_EQ(attr(s, "service_endpoints"), otherWriter ? endpoints : Value());
         }},
    };
    for (const Fault& f : faults)
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(f.what) + ", " + c.what);
            cloud->clearFaults();
            cloud->clearRequests();
            const std::string path = std::string("/") + c.path + "$";
            Value saved;
            {
                std::lock_guard g(cloud->mutex());
                saved = *cloud->estate().find(resourceId(c.path));
            }
            f.inject(path);
            const bool table = std::string(c.path).starts_with("routeTables/");
            if (f.otherWriter)
                cloud->addConcurrentChange({"PUT", path, otherWriter(resourceId(c.path), [&](Value& r) {
                                                if (table) addRoute(r);
                                                else r["properties"]["serviceEndpoints"] = endpoints;
                                            })});
            NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
            c.write(net);
            const std::string rest = c.path;
            c.check(table ? net.route_tables().get("rg-net", rest.substr(rest.rfind('/') + 1))
                          : net.subnets().get("rg-net", "vnet1", "a"),
                    f.otherWriter);
            std::vector<int> puts;
            for (const auto& r : cloud->requests())
                if (r.method == "PUT") puts.push_back(r.status < 300 ? 200 : r.status);
            EXPECT_EQ(puts, f.puts);
            // Back as it was for the next case.
            std::lock_guard g(cloud->mutex());
            *cloud->estate().find(resourceId(c.path)) = saved;
        }
}

TEST_F(SwitchCloudTest, TheFakeGivesANewEtagToEveryAcceptedWriteEvenOneThatFails) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    const Value read = net.route_tables().get("rg-net", "rt-unset");
    cloud->setLroRule({"PUT", "/routeTables/rt-unset$", fakecloud::LroOutcome::Fail, 1, "Conflict", "failed"});
    EXPECT_THROW(net.route_tables().begin_create_or_update("rg-net", "rt-unset", read, read["etag"]).result(), tq::AzureError);
    const Value now = net.route_tables().get("rg-net", "rt-unset");
    EXPECT_NE(now["etag"], read["etag"]);
    EXPECT_EQ(now["properties"], read["properties"]);  // the change itself was not made
}
