// The remaining facades against the fake: Resource Graph, compute sizes, quota, resource
// groups, hubs and their connections, learned routes; and the attribute accessors.
#include "CloudFixture.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/AzureReservationAPI.h"
#include "tq/azure/ComputeManagementClient.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceGraphClient.h"
#include "tq/azure/ResourceManagementClient.h"

using namespace tq::azure;
using tq::Value;
using tqtest::CloudTest;

namespace {
// The %s is filled with a GatewaySubnet id. The projected properties.gatewayType comes back as the
// column properties_gatewayType.
const std::string kVngQuery =
    "Resources | where type =~ 'Microsoft.Network/virtualNetworkGateways' | mvexpand nics=properties.networkProfile | "
    "mvexpand ipconfig=properties.ipConfigurations | where ipconfig.properties.subnet.id =~ '%s' | project "
    "properties.gatewayType";

// Subscriptions, query text and options. objectArray is the result format the checks below read
// rows in, and the request body is checked for it.
QueryRequest request(const std::string& query) {
    return QueryRequest{{tqtest::kSub}, query, QueryRequestOptions{"objectArray"}};
}
}  // namespace

TEST_F(CloudTest, ResourceGraphAnswersTheGatewayTypeQuery) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId());
    ResourceGraphClient graph(cred->getCSC());
    struct Case {
        std::string vnet;
        long long total;
    };
    // The GatewaySubnet of vnet-hub has a VPN gateway, giving one record; vnet-spoke has none,
    // giving zero.
    for (const Case& c : {Case{"vnet-hub", 1}, Case{"vnet-spoke", 0}}) {
        Value vnet = net.virtual_networks().get("rg-net", c.vnet);
        auto res = graph.resources(request(tq::pyReplace(kVngQuery, "%s", id(vnet) + "/subnets/GatewaySubnet")));
        EXPECT_EQ(res.total_records, c.total) << c.vnet;
        if (c.total) {
            EXPECT_EQ(res.data.at(0).at("properties_gatewayType"), "Vpn");
        }
    }
    // The last request is the vnet-spoke query, and its body shows the subscription list and
    // result format as sent.
    auto sent = Value::parse(cloud->requests().back().body);
    EXPECT_EQ(sent["subscriptions"], Value::array({tqtest::kSub}));
    EXPECT_EQ(sent["options"]["resultFormat"], "objectArray");
}

TEST_F(CloudTest, ResourceGraphFindsTaggedInterfacesAndMachinesAndReadsOnePage) {
    ResourceGraphClient graph(cred->getCSC());
    std::string nicQuery =
        std::string("Resources | where type =~ 'Microsoft.Network/networkInterfaces' and tags contains "
                    "'Nimbara-Created-Resource' | mvexpand ipconfig=properties.ipConfigurations | where "
                    "ipconfig.properties.subnet.id has '/subscriptions/") +
        tqtest::kSub + "/resourceGroups/rg (prod)/providers/Microsoft.Network/virtualNetworks/vnet-prod/subnets/nimbara-spoke-gw'";
    // The resource group name goes into the query text unencoded, space and parentheses included.
    auto nics = graph.resources(request(nicQuery));
    ASSERT_EQ(nics.total_records, 1);
    // The NIC id from the first answer feeds the second query, which finds the VM that holds that
    // NIC.
    std::string nicId = nics.data.at(0).at("id");
    std::string vmQuery =
        "Resources | where type =~ 'microsoft.compute/virtualMachines' and tags contains 'Nimbara-Created-Resource' | "
        "mvexpand nics=properties.networkProfile | mvexpand nic=nics.networkInterfaces | where nic.id =~ '" + nicId + "'";
    auto vms = graph.resources(request(vmQuery));
    ASSERT_EQ(vms.total_records, 1);
    EXPECT_EQ(vms.data.at(0).at("name"), "spoke-gw-vm");

    // More rows than one answer carries: the first answer is all that is read.
    cloud->options().graphPageSize = 1;
    cloud->clearRequests();
    // Removing the subnet name leaves the filter ending in /subnets/, which both tagged NICs in
    // vnet-prod match, so there are two records in all.
    auto all = graph.resources(request(tq::pyReplace(nicQuery, "nimbara-spoke-gw'", "'")));
    EXPECT_EQ(all.total_records, 2);
    // resources() reads a single answer: the total says two, data holds one, and no second POST is
    // sent. Following the skip token is left to resourcesAllPages.
    EXPECT_EQ(all.data.size(), 1u);
    EXPECT_EQ(cloud->count("POST", "/providers/Microsoft.ResourceGraph/resources"), 1u);
}

TEST_F(CloudTest, SizesQuotaAndResourceGroups) {
    // Two sizes at one per page, so list must follow to a second page to return Standard_DS3_v2.
    cloud->options().pageSize = 1;
    auto sizes = ComputeManagementClient(cred->getSPC(), cred->getSubId()).virtual_machine_sizes().list("eastus");
    ASSERT_EQ(sizes.size(), 2u);
    EXPECT_EQ(name(sizes[1]), "Standard_DS3_v2");
    EXPECT_EQ(attr(sizes[1], "number_of_cores"), 4);

    // The quota answer is read as raw JSON with a value array, not as a list of items.
    Value quota = AzureReservationAPI(cred->getCSC()).quota().get(cred->getSubId(), "Microsoft.Compute", "eastus", "");
    ASSERT_EQ(quota.at("value").size(), 2u);
    EXPECT_EQ(quota["value"][1]["name"], "cores");
    EXPECT_EQ(quota["value"][1]["properties"]["limit"], 100);

    // Resource groups are also listed one per page; rg (prod) is the second.
    auto groups = ResourceManagementClient(cred->getSPC(), cred->getSubId()).resource_groups().list();
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(name(groups[1]), "rg (prod)");
}

TEST_F(CloudTest, HubConnectionsCanBeListedDeletedAndPutBack) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    EXPECT_EQ(name(net.virtual_hubs().list().at(0)), "hub-1");
    auto conns = net.hub_virtual_network_connections();
    auto listed = conns.list("rg-net", "hub-1");
    ASSERT_EQ(listed.size(), 1u);
    Value kept = conns.get("rg-net", "hub-1", "conn-1");
    // The delete is run to completion before listing, so the empty list shows the connection is
    // gone.
    conns.begin_delete("rg-net", "hub-1", "conn-1").result();
    EXPECT_TRUE(conns.list("rg-net", "hub-1").empty());
    // Puts back the very object read before the delete. The answer keeps its remote network and
    // enable_internet_security.
    Value back = conns.begin_create_or_update("rg-net", "hub-1", "conn-1", kept).result();
    EXPECT_EQ(remoteVirtualNetworkId(back), remoteVirtualNetworkId(kept));
    EXPECT_EQ(attr(back, "enable_internet_security"), true);
}

TEST_F(CloudTest, LearnedRoutesArePolledToTheirResult) {
    NetworkManagementClient net(cred->getCSC(), cred->getSubId(), fast());
    // The caller passes the api-version here. The first answer is 202, and result() polls until
    // the routes arrive.
    Poller p = net.virtual_network_gateways().begin_get_learned_routes("rg-net", "vng-hub", "2020-11-01");
    EXPECT_EQ(p.initialStatus(), 202);
    Value routes = p.result();
    EXPECT_EQ(routes.at("value").at(0).at("network"), "192.168.0.0/16");
    EXPECT_EQ(gatewayType(net.virtual_network_gateways().list("rg-net").at(0)), "Vpn");
}

TEST(Attrs, ReadAndWriteBySnakeCaseNames) {
    Value subnet = Value::parse(R"({"name": "a", "id": "/x/a", "etag": "e", "properties": {
        "addressPrefixes": ["10.0.0.0/24", "fd00::/64"], "routeTable": {"id": "/rt/1"}, "provisioningState": "Succeeded"}})");
    // With only addressPrefixes present, subnetAddressPrefix gives its first entry.
    EXPECT_EQ(subnetAddressPrefix(subnet), "10.0.0.0/24");
    EXPECT_EQ(routeTableId(subnet), "/rt/1");
    // A missing reference reads as an empty string through the id helper, but as null through
    // attr.
    EXPECT_EQ(networkSecurityGroupId(subnet), "");
    EXPECT_EQ(attr(subnet, "network_security_group.id"), nullptr);
    EXPECT_EQ(camelCase("next_hop_ip_address"), "nextHopIpAddress");

    // A copy, so it can be compared with the original field by field once the changes are undone.
    Value changed = subnet;
    setAttr(changed, "route_table", nullptr);      // existing: changed in place
    setAttr(changed, "default_outbound_access", false);  // new: goes under properties
    setAttr(changed, "tags", Value::object());     // new top-level member
    EXPECT_EQ(changed["properties"]["routeTable"], nullptr);
    EXPECT_EQ(changed["properties"]["defaultOutboundAccess"], false);
    EXPECT_TRUE(changed.contains("tags"));
    // setAttr kept routeTable with a null value, so it is dropped from the original too. After the
    // three changes are undone on the copy, both must be equal.
    changed["properties"].erase("routeTable");
    changed["properties"].erase("defaultOutboundAccess");
    changed.erase("tags");
    subnet["properties"].erase("routeTable");
    EXPECT_EQ(changed, subnet);  // nothing else moved or changed
}

TEST(Attrs, InPlaceReadsGiveTheStoredValue) {
    const Value rt = Value::parse(R"({"name": "rt", "properties": {"subnets": [{"id": "/s/a"}], "routes": {"not": "a list"}}})");
    // Equal addresses show that attrRef and listRef return references into the stored value, not
    // copies.
    EXPECT_EQ(&attrRef(rt, "subnets"), &rt["properties"]["subnets"]);
    EXPECT_EQ(&listRef(rt, "subnets"), &rt["properties"]["subnets"]);
    EXPECT_EQ(attrRef(rt, "route_table.id"), nullptr);
    EXPECT_EQ(listRef(rt, "routes"), Value::array());      // not a list: read as empty, as listAttr does
    EXPECT_EQ(listRef(rt, "delegations"), Value::array());  // absent
    // listAttr gives the entries in a vector of values, unlike listRef.
    EXPECT_EQ(listAttr(rt, "subnets"), std::vector<Value>{rt["properties"]["subnets"][0]});
}
