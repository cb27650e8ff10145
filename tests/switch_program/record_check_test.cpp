// The revert record as a revert run reads it back: what makes it unusable is named in one line,
// and the VNet keys agree with the account's subscription id whatever its letter case.
#include <gtest/gtest.h>

#include <functional>
#include "tq/arm/flipdrive/Run.h"

namespace {

using tq::Value;
using tq::arm::res::RevertRecord;
using namespace tq::arm::flipdrive;

const std::string kSub = "0A1B2C3D-0000-4000-8000-00000000ABCD";

// The one line a damaged record stops with ("" when it reads).
std::string revertRecordProblem(const Value& record) {
    try {
        RevertRecord::parse(record);
        return "";
    } catch (const tq::arm::res::RevertRecordError& e) {
        return e.what();
    }
}

Value peeringEnd() {
    return Value{{"id", "/x"}, {"name", "p"}, {"use_remote_gateways", true}, {"remote_virtual_network", {{"id", "/r"}}}};
}

std::string spokeId() {
    return "/subscriptions/" + kSub + "/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/spoke";
}

// A record as a forward run leaves it, one entry in every section.
Value goodRecord() {
    const std::string key = kSub + ":spoke";
    Value pair = {{"localSubscriptionId", kSub}, {"localRgName", "rg"},  {"localVnetName", "spoke"},
                  {"localPeeringName", "a"},     {"localPeering", peeringEnd()}};
    pair["remoteSubscriptionId"] = kSub;
    pair["remoteRgName"] = "rg-hub";
    pair["remoteVnetName"] = "hub";
    pair["remotePeeringName"] = "b";
    pair["remotePeering"] = peeringEnd();
    Value record = RevertRecord::fresh().toJson();
    record["vnetid-tf-size"]["spoke.tf"] = 120;
    record["gw_adv_cidr"]["gw"] = Value::array({"10.0.0.0/16"});
    record["peering_prop"][key] = Value::array({Value{{"localSubscriptionId", kSub},
                                                      {"localRgName", "rg"},
                                                      {"localVnetName", "spoke"},
                                                      {"localPeeringName", "a"},
                                                      {"localPeering", peeringEnd()}}});
    record["peerings"][key] = Value::array({pair});
    record["vhc_list"][key] = Value::array({Value{{"id", "/c"},
                                                  {"name", "conn"},
                                                  {"subscriptionId", kSub},
                                                  {"resourceGroup", "rg-hub"},
                                                  {"virtualHubName", "hub"},
                                                  {"properties", {{"remoteVirtualNetwork", {{"id", spokeId()}}}}}}});
    record["rtb_propagation"][key] = Value::array({Value{{"vnet", "spoke"},
                                                         {"resource_group", "rg"},
                                                         {"route_table_name", "rt-web"},
                                                         {"disable_bgp_route_propagation", false}}});
    record["vnetid-tf-digest"]["spoke.tf"] = Value{{"kept_sha256", std::string(64, 'a')}, {"appended", ""}};
    return record;
}

TEST(RevertRecordCheck, EveryDamageIsNamedAndAGoodRecordOfEitherVersionPasses) {
    EXPECT_EQ(revertRecordProblem(goodRecord()), "");
    Value earlier = goodRecord();
    earlier.erase("vnetid-tf-digest");
    EXPECT_EQ(revertRecordProblem(earlier), "");
    Value later = goodRecord();
    later["a_later_section"] = Value::array();  // a later version's addition is not read here
    EXPECT_EQ(revertRecordProblem(later), "");
    // Azure's names and ids compare without letter case; records of earlier versions name no
    // subscription in a local peering and no VNet in a propagation flag.
    Value respelt = goodRecord();
    respelt["peerings"][kSub + ":spoke"][0]["localVnetName"] = "SPOKE";
    respelt["peering_prop"][kSub + ":spoke"][0]["localSubscriptionId"] = tq::toLower(kSub);
    respelt["vhc_list"][kSub + ":spoke"][0]["properties"]["remoteVirtualNetwork"]["id"] = tq::toLower(spokeId());
    respelt["peering_prop"][kSub + ":spoke"][0].erase("localSubscriptionId");
    respelt["rtb_propagation"][kSub + ":spoke"][0].erase("vnet");
    EXPECT_EQ(revertRecordProblem(respelt), "");

    const std::string key = "[\"" + kSub + ":spoke\"]";
    struct Damage {
        std::function<void(Value&)> apply;
        std::string named;
    };
    const std::vector<Damage> damages = {
        {[](Value& r) { r = nullptr; }, "the record is null, not a mapping"},
        {[](Value& r) { r.erase("vhc_list"); }, "section 'vhc_list' is missing"},
        {[](Value& r) { r["peerings"] = Value::array(); }, "section 'peerings' is a list, not a mapping"},
        {[](Value& r) { r["vnetid-tf-size"]["spoke.tf"] = "120"; }, "vnetid-tf-size[\"spoke.tf\"] is a text, not a file size"},
        {[](Value& r) { r["vnetid-tf-size"]["spoke.tf"] = -1; }, "vnetid-tf-size[\"spoke.tf\"] is a number, not a file size"},
        {[](Value& r) { r["vnetid-tf-digest"]["spoke.tf"]["kept_sha256"] = "abc"; },
         "vnetid-tf-digest[\"spoke.tf\"] is not a digest and appended text"},
        {[](Value& r) { r["vnetid-tf-size"].erase("spoke.tf"); }, "vnetid-tf-digest[\"spoke.tf\"] has no size beside it"},
        {[](Value& r) { r["gw_adv_cidr"]["gw"] = "10.0.0.0/16"; }, "gw_adv_cidr[\"gw\"] is a text, not a list"},
        {[](Value& r) { r["gw_adv_cidr"]["gw"].push_back(nullptr); }, "gw_adv_cidr[\"gw\"][1]: it is null, not a text"},
        {[&](Value& r) { r["peering_prop"][kSub + ":spoke"][0].erase("localPeeringName"); },
         "peering_prop" + key + "[0]: 'localPeeringName' is missing"},
        {[&](Value& r) { r["peering_prop"][kSub + ":spoke"][0]["localPeering"].erase("use_remote_gateways"); },
         "peering_prop" + key + "[0]: 'localPeering' has no use_remote_gateways flag"},
        {[&](Value& r) { r["peerings"][kSub + ":spoke"][0]["remoteRgName"] = 7; },
         "peerings" + key + "[0]: 'remoteRgName' is a number, not a text"},
        {[&](Value& r) { r["peerings"][kSub + ":spoke"][0]["remotePeering"].erase("remote_virtual_network"); },
         "peerings" + key + "[0]: 'remotePeering' has no remote_virtual_network with an id"},
        {[&](Value& r) { r["peerings"][kSub + ":spoke"][0] = "pair"; }, "peerings" + key + "[0]: it is a text, not a mapping"},
        {[&](Value& r) { r["vhc_list"][kSub + ":spoke"] = "[]"; }, "vhc_list" + key + " is a text, not a list"},
        {[&](Value& r) { r["vhc_list"][kSub + ":spoke"][0].erase("virtualHubName"); },
         "vhc_list" + key + "[0]: 'virtualHubName' is missing"},
        // An entry filed under another VNet's key (two VNets' lists swapped).
        {[&](Value& r) { r["peering_prop"][kSub + ":spoke"][0]["localVnetName"] = "data"; },
         "peering_prop" + key + "[0]: it belongs to VNet \"" + kSub + ":data\", not to the one it is filed under"},
        {[&](Value& r) { r["peerings"][kSub + ":spoke"][0]["localSubscriptionId"] = "other"; },
         "peerings" + key + "[0]: it belongs to VNet \"other:spoke\", not to the one it is filed under"},
        {[&](Value& r) { r["peerings"][kSub + ":data"] = r["peerings"][kSub + ":spoke"]; },
         "peerings[\"" + kSub + ":data\"][0]: it belongs to VNet \"" + kSub + ":spoke\", not to the one it is filed under"},
        {[&](Value& r) { r["vhc_list"][kSub + ":spoke"][0]["properties"]["remoteVirtualNetwork"]["id"] = spokeId() + "-2"; },
         "vhc_list" + key + "[0]: it belongs to VNet \"" + kSub + ":spoke-2\", not to the one it is filed under"},
        {[&](Value& r) { r["rtb_propagation"][kSub + ":spoke"][0]["vnet"] = "data"; },
         "rtb_propagation" + key + "[0]: it belongs to VNet \"data\", not to the one it is filed under"},
        // The tables' propagation flags, read before the revert's first change.
        {[](Value& r) { r["rtb_propagation"] = Value::array(); }, "section 'rtb_propagation' is a list, not a mapping"},
        {[&](Value& r) { r["rtb_propagation"][kSub + ":spoke"] = Value::object(); },
         "rtb_propagation" + key + " is a mapping, not a list"},
        {[&](Value& r) { r["rtb_propagation"][kSub + ":spoke"][0].erase("route_table_name"); },
         "rtb_propagation" + key + "[0]: 'route_table_name' is missing"},
        {[&](Value& r) { r["rtb_propagation"][kSub + ":spoke"][0]["resource_group"] = nullptr; },
         "rtb_propagation" + key + "[0]: 'resource_group' is null, not a text"},
        {[&](Value& r) { r["rtb_propagation"][kSub + ":spoke"][0]["disable_bgp_route_propagation"] = "false"; },
         "rtb_propagation" + key + "[0]: 'disable_bgp_route_propagation' is missing or not a boolean"},
    };
    for (const auto& d : damages) {
        Value record = goodRecord();
        d.apply(record);
        EXPECT_EQ(revertRecordProblem(record), d.named);
    }
}

TEST(RevertRecordCheck, VnetKeysFollowTheAccountsSpellingOfItsSubscription) {
    const std::string lower = tq::toLower(kSub);
    EXPECT_EQ(canonicalVnetKey(lower + ":spoke", kSub), kSub + ":spoke");
    EXPECT_EQ(canonicalVnetKey(kSub + ":spoke", kSub), kSub + ":spoke");
    EXPECT_EQ(canonicalVnetKey("11111111-0000-4000-8000-00000000abcd:spoke", kSub),
              "11111111-0000-4000-8000-00000000abcd:spoke");
    EXPECT_EQ(canonicalVnetKey("spoke.tf", kSub), "spoke.tf");

    // A record whose hub connections went in under Azure's spelling (before the fix, from the
    // checkpoint of a run killed right after the delete), and one with both spellings.
    RevertRecord record = RevertRecord::fresh();
    const Value conn = Value{{"name", "conn"}};
    const Value other = Value{{"name", "conn-2"}};
    record.hubConnections[lower + ":spoke"] = Value::array({conn});
    record.hubConnections[lower + ":data"] = Value::array({conn, other});
    record.hubConnections[kSub + ":data"] = Value::array({conn});
    record.peeringPairs[kSub + ":spoke"] = Value::array();
    const Value flag = Value{{"id", "rt-web"}, {"disableBgpRoutePropagation", false}};
    record.propagation[lower + ":data"] = Value::array({flag});
    canonicalizeVnetKeys(record, kSub);
    EXPECT_EQ(record.toJson()["vhc_list"], (Value{{kSub + ":data", Value::array({conn, other})}, {kSub + ":spoke", Value::array({conn})}}));
    EXPECT_EQ(record.toJson()["peerings"], (Value{{kSub + ":spoke", Value::array()}}));
    EXPECT_TRUE(record.holdsVnet("spoke.tf", kSub + ":spoke"));
    // The tables' propagation flags are found under the account's spelling too.
    EXPECT_EQ(record.toJson()["rtb_propagation"], (Value{{kSub + ":data", Value::array({flag})}}));
}

}  // namespace
