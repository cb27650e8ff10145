// Subnet groups configured and reverted on the controller.
#include <gtest/gtest.h>

#include "controller/ControllerFixture.h"
#include "tq/arm/lib/subnet_groups.h"
#include "tq/arm/nimbara.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::Nimbara;
using tq::arm::lib::SubnetGroups;

namespace {

// Logs in and then clears the log of requests, so actions() in each test lists only subnet-group
// traffic.
class SubnetGroupsTest : public tqtest::ControllerTest {
protected:
    void SetUp() override {
        ControllerTest::SetUp();
        cid = login();
        ctrl().clearRequests();
    }
    std::string base() const { return "https://" + cloud->controllerAddress() + "/v1/"; }
    void configure(const Value& yaml) { SubnetGroups::configure(vnet, yaml, "spoke-gw", "transit-gw", base(), cid); }
    void revert(const Value& yaml) { SubnetGroups::revert(vnet, yaml, "spoke-gw", "transit-gw", base(), cid); }
    // Reads spoke-gw's groups straight from the fake's state, or an empty list when it has none.
    Value groups() { return ctrl().dump()["subnet_groups"].value("spoke-gw", Value::array()); }

    // Groups "front" (web) and "db" (named after its subnet).
    Value yaml = {{"configure_subnet_groups", true},
                  {"subnet_groups", {{{"subnet_name", "web"}, {"group_name", "front"}}, {{"subnet_name", "db"}}}},
                  {"subnet_groups_inspected", nullptr},
                  {"subnet_in_subnet_groups", {"web", "db"}}};
    Value vnet = {{"name", "vnet-spoke"}};
    std::string cid;
};

// The group "db" has no group_name in the yaml, so it is named after its subnet.
const Value kFront = {{"group_name", "front"}, {"subnets", {"web"}}, {"inspected_by", nullptr}};
const Value kDb = {{"group_name", "db"}, {"subnets", {"db"}}, {"inspected_by", nullptr}};

}  // namespace

TEST_F(SubnetGroupsTest, ConfiguringTwiceChangesOnce) {
    tq::log::LogCapture capture("tq.arm.lib.subnet_groups");
    // The first configure reads the list once and adds both groups.
    configure(yaml);
    EXPECT_EQ(groups(), (Value{kFront, kDb}));
    // The second configure finds both groups already there and only reads the list.
    configure(yaml);
    EXPECT_EQ(groups(), (Value{kFront, kDb}));
    EXPECT_EQ(actions(), (std::vector<std::string>{"list_spoke_gateway_subnet_groups", "add_spoke_gateway_subnet_group",
                                                   "add_spoke_gateway_subnet_group", "list_spoke_gateway_subnet_groups"}));
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{
                                      "- Configure subnet groups of spoke-gw", "  add subnet group front (web)",
                                      "  add subnet group db (db)", "- Configure subnet groups of spoke-gw",
                                      "  subnet group front already configured", "  subnet group db already configured"}));

    // A group that differs is updated in place; one the configuration no longer names is left.
    Value changed = yaml;
    // Both subnets now go to "front", so "front" gains db in place. The existing "db" group is no
    // longer named but stays.
    changed["subnet_groups"] = {{{"subnet_name", "web"}, {"group_name", "front"}}, {{"subnet_name", "db"}, {"group_name", "front"}}};
    configure(changed);
    EXPECT_EQ(groups(), (Value{{{"group_name", "front"}, {"subnets", {"web", "db"}}, {"inspected_by", nullptr}}, kDb}));
    // Changing a group is a single update request, not a delete and an add.
    EXPECT_EQ(actions().back(), "update_spoke_gateway_subnet_group");
}

TEST_F(SubnetGroupsTest, RevertRemovesWhatConfigureMadeAndNothingElse) {
    configure(yaml);
    ctrl().clearRequests();
    revert(yaml);
    EXPECT_EQ(groups(), Value::array());
    // The second revert finds nothing to remove, so it sends only the list read.
    revert(yaml);  // nothing left: nothing sent but the read
    EXPECT_EQ(actions(), (std::vector<std::string>{"list_spoke_gateway_subnet_groups", "delete_spoke_gateway_subnet_group",
                                                   "delete_spoke_gateway_subnet_group", "list_spoke_gateway_subnet_groups"}));
}

TEST_F(SubnetGroupsTest, NoGroupsConfiguredMeansNoRequest) {
    // Three ways of naming no groups: the feature switched off, no groups given, and an empty
    // list.
    const Value contexts[] = {
        {{"configure_subnet_groups", false}, {"subnet_groups", yaml["subnet_groups"]}},
        {{"configure_subnet_groups", true}, {"subnet_groups", nullptr}, {"subnet_groups_inspected", nullptr}},
        {{"configure_subnet_groups", true}, {"subnet_groups", Value::array()}},
    };
    for (const auto& c : contexts) {
        configure(c);
        revert(c);
    }
    // None of these sends even a list read.
    EXPECT_TRUE(ctrl().requests().empty());
}

TEST_F(SubnetGroupsTest, DryRunOnlyReads) {
    tq::RunMode::decide({.dryRun = true});
    tq::log::LogCapture capture("tq.arm.lib.subnet_groups");
    configure(yaml);
    revert(yaml);
    // One read from configure and one from revert, and no change.
    EXPECT_EQ(actions(), (std::vector<std::string>{"list_spoke_gateway_subnet_groups", "list_spoke_gateway_subnet_groups"}));
    EXPECT_EQ(groups(), Value::array());
    // Configure still logs the adds it would make. Revert logs only its heading, because nothing
    // was created.
    EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- Configure subnet groups of spoke-gw",
                                                            "  add subnet group front (web)", "  add subnet group db (db)",
                                                            "- Revert subnet groups of spoke-gw"}));
}

TEST_F(SubnetGroupsTest, InspectionByTheTransit) {
    // The spoke is attached to transit-gw before inspection is asked for.
    Nimbara::attach_spoke_to_transit_gw({api(), cid, "spoke-gw", "transit-gw", {}, {}});
    Value inspected = yaml;
    // Only "front" is inspected at first; setting the value to true below extends inspection to
    // every group.
    inspected["subnet_groups_inspected"] = {"front"};
    configure(inspected);
    EXPECT_EQ(groups()[0]["inspected_by"], "transit-gw");
    EXPECT_EQ(groups()[1]["inspected_by"], nullptr);
    inspected["subnet_groups_inspected"] = true;
    configure(inspected);
    EXPECT_EQ(groups()[1]["inspected_by"], "transit-gw");

    // Both unacceptable values are rejected with a ValueError.
    for (const Value& bad : {Value("yes"), Value{"nope"}}) {
        inspected["subnet_groups_inspected"] = bad;
        EXPECT_THROW(configure(inspected), tq::ValueError) << bad.dump();
    }
    // A refusal of the controller ends the call with its reason.
    Value unknownSubnet = yaml;
    unknownSubnet["subnet_groups"] = {{{"subnet_name", "gone"}}};
    // A try/catch is used instead of EXPECT_THROW, so the exact reason can be compared.
    try {
        configure(unknownSubnet);
        ADD_FAILURE() << "accepted an unknown subnet";
    } catch (const tq::Error& e) {
        EXPECT_EQ(std::string(e.what()),
                  "controller action add_spoke_gateway_subnet_group failed: Subnet gone not found in the VNet of spoke-gw");
    }
}
