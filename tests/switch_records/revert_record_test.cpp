// The revert record in memory: what it reads it writes back key for key (sections of other
// versions where they were), a section first filled in this run goes after the others, and an
// entry of the wrong type is refused where it is put.
#include <gtest/gtest.h>

#include <functional>

#include "tq/arm/res/RevertRecord.h"

namespace {

using tq::Value;
using tq::arm::res::RevertRecord;
using tq::arm::res::RevertRecordError;
using tq::arm::res::RevertSection;

const std::string kSub = "0A1B2C3D-0000-4000-8000-00000000ABCD";
// VNet-keyed sections use keys of the form "<subscription>:<vnet name>", so kKey names the VNet
// "spoke" in every section below that is keyed by it.
const std::string kKey = kSub + ":spoke";

// The same peering object goes into both the peerings pairs and the peering_prop entries, so the
// two sections can be compared value for value.
Value peeringEnd() { return Value{{"use_remote_gateways", true}, {"remote_virtual_network", {{"id", "/r"}}}}; }

// Sections in an order of their own, an unknown one between them, an unknown key in a digest.
Value recordOfAnotherVersion() {
    Value pair = Value::object();
    // Each side fills the same five fields under its own prefix: the local side gets kSub and
    // "spoke", the remote side "s" and "v".
    for (const std::string side : {"local", "remote"}) {
        const bool local = side == "local";
        pair[side + "SubscriptionId"] = local ? kSub : "s";
        pair[side + "RgName"] = "rg";
        pair[side + "VnetName"] = local ? "spoke" : "v";
        pair[side + "PeeringName"] = "p";
        pair[side + "Peering"] = peeringEnd();
    }
    Value record = Value::object();
    // The properties keys go in as z before a, so a writer that sorted keys would change the
    // dumped text and fail the byte-for-byte check.
    record["vhc_list"][kKey] = Value::array({Value{{"name", "c"},
                                                   {"subscriptionId", "s"},
                                                   {"resourceGroup", "rg"},
                                                   {"virtualHubName", "h"},
                                                   {"properties", {{"z", 1}, {"a", 2}}}}});
    // A section no known type claims, placed between known ones, must come back unchanged and in
    // the same place.
    record["a_later_section"] = Value{{"kept", Value::array({1, "two"})}};
    record["peerings"][kKey] = Value::array({pair});
    record["vnetid-tf-size"]["spoke.tf"] = 120;
    // A size of 0 still counts as a VNet file: holdsVnet("app.tf", ...) below is true.
    record["vnetid-tf-size"]["app.tf"] = 0;
    // Beside the two known digest fields, "later" is a key the typed digest does not name, and it
    // must still be written back.
    record["vnetid-tf-digest"]["spoke.tf"] = Value{{"kept_sha256", std::string(64, 'f')}, {"appended", "x"}, {"later", true}};
    record["gw_adv_cidr"]["gw"] = Value::array({"10.0.0.0/16", "10.1.0.0/16"});
    record["peering_prop"][kKey] = Value::array({Value{{"localRgName", "rg"},
                                                       {"localVnetName", "spoke"},
                                                       {"localPeeringName", "p"},
                                                       {"localPeering", peeringEnd()}}});
    record["rtb_propagation"][kKey] = Value::array(
        {Value{{"route_table_name", "t"}, {"resource_group", "rg"}, {"disable_bgp_route_propagation", false}, {"later", 1}}});
    record["subnet_rtb"]["/s/a"] = "/t/a";
    // A null route table is kept as an empty optional, not dropped, and is written back as null.
    record["subnet_rtb"]["/s/b"] = nullptr;
    record["gw_attachment"][kKey] = Value{{"spoke_gw", "gw"}, {"transit_gw", "transit"}};
    return record;
}

TEST(RevertRecordTyped, WhatItReadsItWritesBackByteForByte) {
    const Value read = recordOfAnotherVersion();
    const RevertRecord record = RevertRecord::parse(read);
    // Both sides are dumped with the same indent, so the sections and the keys inside them must
    // keep the read order exactly.
    EXPECT_EQ(record.toJson().dump(2), read.dump(2));
    EXPECT_EQ(*record.fileSizes.find("spoke.tf"), 120);
    EXPECT_EQ(record.fileDigests.find("spoke.tf")->appended, "x");
    EXPECT_EQ(*record.advertisements.find("gw"), (std::vector<std::string>{"10.0.0.0/16", "10.1.0.0/16"}));
    EXPECT_EQ(*record.subnetTables.find("/s/a"), "/t/a");
    EXPECT_FALSE(record.subnetTables.find("/s/b")->has_value());
    EXPECT_EQ(*record.gatewayNames.find(kKey), (tq::arm::res::GatewayNames{"gw", "transit"}));
    // True when either the file or the key is held: "other.tf" is unknown, but kKey is in the
    // VNet-keyed sections.
    EXPECT_TRUE(record.holdsVnet("other.tf", kKey));
    EXPECT_TRUE(record.holdsVnet("app.tf", "sub:other"));
    EXPECT_FALSE(record.holdsVnet("other.tf", "sub:other"));
}

TEST(RevertRecordTyped, ASectionFilledFirstInThisRunFollowsTheOthers) {
    RevertRecord fresh = RevertRecord::fresh();
    // A fresh record opens with these eight sections, empty and in this order; "vnetid-tf-digest"
    // is not among them.
    EXPECT_EQ(fresh.toJson().dump(),
              R"({"vnetid-tf-size":{},"gw_adv_cidr":{},"peering_prop":{},"peerings":{},"vhc_list":{},"subnet_rtb":{},)"
              R"("rtb_propagation":{},"gw_attachment":{}})");
    // Putting a digest creates its section, which takes the last place after the eight.
    fresh.put(RevertSection::FileDigests, "spoke.tf", Value{{"kept_sha256", std::string(64, 'a')}, {"appended", ""}});
    // Changing an earlier section afterwards does not reorder anything, so the digest section
    // stays last in json.back().
    fresh.fileSizes["spoke.tf"] = 7;
    Value json = fresh.toJson();
    EXPECT_EQ(json.back(), (Value{{"spoke.tf", {{"kept_sha256", std::string(64, 'a')}, {"appended", ""}}}}));

    // A record of an earlier version, without the subnet tables: none until one is put.
    Value earlier = recordOfAnotherVersion();
    // Dropping subnet_rtb stands in for a record written before that section existed.
    earlier.erase("subnet_rtb");
    RevertRecord old = RevertRecord::parse(earlier);
    EXPECT_FALSE(old.holds(RevertSection::SubnetTables));
    // Parsing does not add the missing section, so the JSON equals the input with nothing empty
    // inserted.
    EXPECT_EQ(old.toJson(), earlier);
    old.put(RevertSection::SubnetTables, "/s/c", nullptr);
    EXPECT_TRUE(old.holds(RevertSection::SubnetTables));
    // The section made by put goes after all the others, including the unknown a_later_section.
    EXPECT_EQ(old.toJson().back(), (Value{{"/s/c", nullptr}}));
}

// revert.json is written from the entries' kept texts: after every kind of change the text is
// the record's JSON as dumped, so a record stored again and again never goes stale on disk.
TEST(RevertRecordTyped, ItsTextIsItsJsonAsDumpedAfterEveryChange) {
    // The expected text: the record's JSON dumped with indent 2 plus a trailing newline.
    const auto dumped = [](const RevertRecord& r) { return r.toJson().dump(2) + "\n"; };
    RevertRecord read = RevertRecord::parse(recordOfAnotherVersion());
    RevertRecord fresh = RevertRecord::fresh();
    RevertRecord none = RevertRecord::fromJson(Value::object());
    for (const RevertRecord* r : {&read, &fresh, &none}) EXPECT_EQ(r->toText(), dumped(*r));

    // The changes apply cumulatively and in this order to each record, and the text is checked
    // after each one. "none" starts with no sections, so for it several of these changes are first
    // fills.
    const std::vector<std::pair<const char*, std::function<void(RevertRecord&)>>> changes = {
        {"a new entry", [](RevertRecord& r) { r.fileSizes["new \"quoted\"\tname \u00e9.tf"] = 9; }},
        {"an entry set again", [](RevertRecord& r) { r.fileSizes["spoke.tf"] = 121; }},
        {"an entry put again",
         [](RevertRecord& r) {
             // Putting an entry under a key that already holds one replaces it, and the text must
             // follow the replacement.
             r.put(RevertSection::PeeringPairs, kKey, Value::array());
             r.put(RevertSection::LocalPeerings, kKey,
                   Value::array({Value{{"localRgName", "rg"}, {"localVnetName", "spoke"}, {"localPeeringName", "p\n2"},
                                       {"localPeering", peeringEnd()}}}));
         }},
        {"a section filled first", [](RevertRecord& r) { r.subnetTables["/s/new"] = std::nullopt; }},
        {"a digest", [](RevertRecord& r) { r.fileDigests["spoke.tf"] = tq::arm::res::FileDigest{std::string(64, 'b'), "tail"}; }},
        {"gateways", [](RevertRecord& r) { r.gatewayNames[kKey] = tq::arm::res::GatewayNames{"gw2", "transit2"}; }},
        {"a section emptied", [](RevertRecord& r) { r.advertisements.clear(); }},
    };
    for (RevertRecord* r : {&read, &fresh, &none}) {
        for (const auto& [what, change] : changes) {
            SCOPED_TRACE(what);
            change(*r);
            EXPECT_EQ(r->toText(), dumped(*r));
        }
        // A copy carries the texts with it and still follows its own changes.
        RevertRecord copy = *r;
        copy.fileSizes["spoke.tf"] = 5;
        EXPECT_EQ(copy.toText(), dumped(copy));
        EXPECT_EQ(r->toText(), dumped(*r));
    }
}

TEST(RevertRecordTyped, AnEntryOfTheWrongTypeIsRefusedWhereItIsPut) {
    struct Case {
        RevertSection section;
        Value entry;
        // The exact message RevertRecordError must carry, naming the section, the key and what was
        // wrong.
        std::string named;
    };
    // Each case breaks one rule: a number given as text, a digest of three characters where the
    // valid ones here have 64, a list element of the wrong type, a mapping in place of a list, a
    // missing required key, and a list in place of a mapping.
    const std::vector<Case> cases = {
        {RevertSection::FileSizes, "12", "vnetid-tf-size[\"k\"] is a text, not a file size"},
        {RevertSection::FileDigests, Value{{"kept_sha256", "abc"}, {"appended", ""}},
         "vnetid-tf-digest[\"k\"] is not a digest and appended text"},
        {RevertSection::Advertisements, "10.0.0.0/16", "gw_adv_cidr[\"k\"] is a text, not a list"},
        {RevertSection::Advertisements, Value::array({1}), "gw_adv_cidr[\"k\"][0]: it is a number, not a text"},
        {RevertSection::HubConnections, Value::object(), "vhc_list[\"k\"] is a mapping, not a list"},
        {RevertSection::SubnetTables, 5, "subnet_rtb[\"k\"] is a number, not a route table id"},
        {RevertSection::GatewayNames, Value{{"spoke_gw", "gw"}}, "gw_attachment[\"k\"]: 'transit_gw' is missing"},
        {RevertSection::GatewayNames, Value::array({"gw", "t"}), "gw_attachment[\"k\"]: it is a list, not a mapping"},
    };
    for (const auto& c : cases) {
        // A new fresh record for each case, so one refusal cannot affect the next case's state.
        RevertRecord record = RevertRecord::fresh();
        const Value before = record.toJson();
        try {
            record.put(c.section, "k", c.entry);
            ADD_FAILURE() << c.named;
        } catch (const RevertRecordError& e) {
            EXPECT_EQ(std::string(e.what()), c.named);
        }
        // A refused put leaves nothing behind, not even an empty section; a refused digest must
        // not create the vnetid-tf-digest section that fresh() lacks.
        EXPECT_EQ(record.toJson(), before) << c.named;
    }
    // A later section of the wrong type stops a revert as the others do.
    Value damaged = recordOfAnotherVersion();
    damaged["subnet_rtb"] = Value::array();
    // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
    // RevertRecordError.
    EXPECT_THROW(
        {
            try {
                RevertRecord::parse(damaged);
            } catch (const RevertRecordError& e) {
                EXPECT_EQ(std::string(e.what()), "section 'subnet_rtb' is a list, not a mapping");
                throw;
            }
        },
        RevertRecordError);
}

// What a revert needs to walk the record's VNets and read its advertisements.
TEST(RevertRecordTyped, TheVnetsItHoldsAndHowAnEarlierVersionMeantAMissingAdvertisement) {
    const RevertRecord record = RevertRecord::parse(recordOfAnotherVersion());
    // The file sizes by file, the VNet-key sections by name, a subnet's table by its VNet.
    RevertRecord withSubnet = record;
    // The VNet name is read from the segment after VIRTUALNETWORKS, which is given in upper case
    // here, giving "third".
    withSubnet.put(RevertSection::SubnetTables,
                   "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/VIRTUALNETWORKS/third/subnets/a", nullptr);
    // "spoke" appears in spoke.tf and in the ":spoke" keys but is listed once; the order follows
    // first appearance, so spoke comes before app and app before third.
    EXPECT_EQ(withSubnet.vnetNames(), (std::vector<std::string>{"spoke", "app", "third"}));
    EXPECT_FALSE(record.missingAdvertisementIsEmpty());

    // The five sections of the version before the propagation flags were recorded.
    Value earlier = Value::object();
    // These five sections only: without rtb_propagation, subnet_rtb and gw_attachment, the record
    // reads as one from the earlier version.
    for (const char* section : {"vnetid-tf-size", "gw_adv_cidr", "peering_prop", "peerings", "vhc_list"})
        earlier[section] = recordOfAnotherVersion()[section];
    const RevertRecord old = RevertRecord::parse(earlier);
    EXPECT_TRUE(old.missingAdvertisementIsEmpty());
    EXPECT_EQ(old.vnetNames(), (std::vector<std::string>{"spoke", "app"}));
    EXPECT_EQ(old.toJson(), earlier);
    // A fresh record holds all eight sections, so it is not treated as the earlier version.
    EXPECT_FALSE(RevertRecord::fresh().missingAdvertisementIsEmpty());
}

}  // namespace
