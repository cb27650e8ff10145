// The fake cloud's estate: lookups by id, type and parent stay right through writes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakecloud/Estate.h"

namespace {

using fakecloud::Estate;
using tq::Value;

// The group's id and the Microsoft.Network prefix that the resource ids below are built on.
const std::string kRg = "/subscriptions/s1/resourceGroups/rg1";
const std::string kNet = kRg + "/providers/Microsoft.Network/";

// The route table is named, not given by id; the rendered table below still lists the subnet ids
// that point at it.
Value subnet(const std::string& name, const std::string& routeTable) {
    Value s{{"name", name}, {"properties", {{"addressPrefix", "10.0.0.0/26"}}}};
    if (!routeTable.empty()) s["properties"]["routeTable"] = Value{{"name", routeTable}};
    return s;
}

Value vnet(const std::string& name, const Value& subnets) {
    return Value{{"type", "Microsoft.Network/virtualNetworks"}, {"name", name}, {"properties", {{"subnets", subnets}}}};
}

Value table(const std::string& name) { return Value{{"type", "Microsoft.Network/routeTables"}, {"name", name}}; }

// s2 holds a copy of rg1, so the same names exist in two subscriptions and lookups must keep them
// apart. rg2 exists only in s1.
Estate load() {
    Value rg1 = Value{{"name", "rg1"}, {"resources", Value::array({table("rt1"), table("rt2"),
                                                                    vnet("v1", Value::array({subnet("a", "rt1"), subnet("b", "rt1"),
                                                                                             subnet("c", "rt2")})),
                                                                    vnet("v2", Value::array({subnet("a", "rt1")}))})}};
    Value rg2 = Value{{"name", "rg2"}, {"resources", Value::array({table("rt0")})}};
    Estate e;
    e.load(Value{{"subscriptions", Value::array({Value{{"subscriptionId", "s1"}, {"resourceGroups", Value::array({rg1, rg2})}},
                                                 Value{{"subscriptionId", "s2"}, {"resourceGroups", Value::array({rg1})}}})}});
    return e;
}

std::vector<std::string> names(const std::vector<const Value*>& items) {
    std::vector<std::string> out;
    for (const Value* v : items) out.push_back((*v)["name"].get<std::string>());
    return out;
}

// Renders the route table and collects the ids of the subnets it lists; the table must exist,
// since find's result is dereferenced.
std::vector<std::string> subnetRefs(const Estate& e, const std::string& routeTable) {
    std::vector<std::string> out;
    const Value r = e.render(*e.find(kNet + "routeTables/" + routeTable));
    for (const auto& ref : r["properties"].value("subnets", Value::array())) out.push_back(ref["id"].get<std::string>());
    return out;
}

}  // namespace

TEST(FakeEstate, FindsByIdTypeAndParentIgnoringCase) {
    const Estate e = load();
    ASSERT_NE(e.find(kNet + "virtualNetworks/v1"), nullptr);
    // Case differences and a trailing slash still find the same stored resource.
    EXPECT_EQ(e.find("/SUBSCRIPTIONS/s1/resourcegroups/RG1/providers/microsoft.network/VIRTUALNETWORKS/V1/"),
              e.find(kNet + "virtualNetworks/v1"));
    EXPECT_EQ(e.find(kNet + "virtualNetworks/v3"), nullptr);
    EXPECT_NE(e.subscription("S1"), nullptr);
    EXPECT_EQ(e.subscription("s3"), nullptr);
    EXPECT_NE(e.resourceGroup("s1", "RG2"), nullptr);
    EXPECT_EQ(e.resourceGroup("s2", "rg2"), nullptr);

    // Lists keep creation order and stay within the subscription (and group) asked for.
    EXPECT_EQ(names(e.ofType("s1", "", "microsoft.network/ROUTETABLES")), (std::vector<std::string>{"rt1", "rt2", "rt0"}));
    EXPECT_EQ(names(e.ofType("s1", "rg2", "Microsoft.Network/routeTables")), (std::vector<std::string>{"rt0"}));
    EXPECT_EQ(names(e.ofType("s2", "", "Microsoft.Network/routeTables")), (std::vector<std::string>{"rt1", "rt2"}));
    EXPECT_TRUE(e.ofType("s1", "rg1", "Microsoft.Network/virtualHubs").empty());
    EXPECT_EQ(names(e.children(kNet + "VirtualNetworks/v1", "SUBNETS")), (std::vector<std::string>{"a", "b", "c"}));
    // "v1" is not a child type of the virtualNetworks path, so nothing is returned.
    EXPECT_TRUE(e.children(kNet + "virtualNetworks", "v1").empty());  // only direct children

    // A route table lists the subnets that point at it, in creation order, across VNets.
    EXPECT_EQ(subnetRefs(e, "rt1"), (std::vector<std::string>{kNet + "virtualNetworks/v1/subnets/a",
                                                               kNet + "virtualNetworks/v1/subnets/b",
                                                               kNet + "virtualNetworks/v2/subnets/a"}));
    const Value v1 = e.render(*e.find(kNet + "virtualNetworks/v1"));
    // Rendering a VNet embeds its three subnets.
    EXPECT_EQ(v1["properties"]["subnets"].size(), 3u);
}

TEST(FakeEstate, WritesAreSeenByTheNextRead) {
    Estate e = load();
    const std::string a = kNet + "virtualNetworks/v1/subnets/a";

    // Re-pointing a subnet moves it between the route tables' lists; it keeps its place.
    Value moved = *e.find(a);
    // The new id differs in case from the stored table's, yet the subnet moves to rt2. It lands
    // ahead of c because the lists keep creation order.
    moved["properties"]["routeTable"]["id"] = kNet + "ROUTETABLES/RT2";
    e.upsert(moved);
    EXPECT_EQ(subnetRefs(e, "rt1"), (std::vector<std::string>{kNet + "virtualNetworks/v1/subnets/b",
                                                               kNet + "virtualNetworks/v2/subnets/a"}));
    EXPECT_EQ(subnetRefs(e, "rt2"), (std::vector<std::string>{a, kNet + "virtualNetworks/v1/subnets/c"}));
    EXPECT_EQ(names(e.children(kNet + "virtualNetworks/v1", "subnets")), (std::vector<std::string>{"a", "b", "c"}));

    // Removing subnets one by one while holding the list leaves the others readable.
    for (const Value* s : e.children(kNet + "virtualNetworks/v1", "subnets")) {
        if ((*s)["name"] == "b") continue;
        EXPECT_TRUE(e.remove((*s)["id"].get<std::string>()));
    }
    EXPECT_EQ(names(e.children(kNet + "virtualNetworks/v1", "subnets")), (std::vector<std::string>{"b"}));
    // rt2 is left empty because both a and c were removed.
    EXPECT_TRUE(subnetRefs(e, "rt2").empty());

    // A removed VNet takes its subnets along; a new one goes to the end of the lists.
    EXPECT_TRUE(e.remove(kNet + "VirtualNetworks/V1"));
    // A second remove of the same VNet returns false.
    EXPECT_FALSE(e.remove(kNet + "virtualNetworks/v1"));
    EXPECT_EQ(e.find(kNet + "virtualNetworks/v1/subnets/b"), nullptr);
    EXPECT_EQ(subnetRefs(e, "rt1"), (std::vector<std::string>{kNet + "virtualNetworks/v2/subnets/a"}));
    e.upsert(Value{{"name", "v1"}, {"id", kNet + "virtualNetworks/v1"}, {"type", "Microsoft.Network/virtualNetworks"}});
    // The re-created v1 comes after v2, and none of the old subnets come back.
    EXPECT_EQ(names(e.ofType("s1", "rg1", "Microsoft.Network/virtualNetworks")), (std::vector<std::string>{"v2", "v1"}));
    EXPECT_TRUE(e.children(kNet + "virtualNetworks/v1", "subnets").empty());
}
