/*
 * Checks subnet-group validation against a fixed VNet of two subnets. Validation sets each group's
 * cidr from the subnet's first prefix, or to null when no subnet has that exact name. It logs an
 * ERROR for each missing name and returns false when any is missing or the groups are null.
 */
#include <gtest/gtest.h>

#include "fixtures.h"
#include "tq/arm/scoutkit.h"
#include "tq/log/Capture.h"

using namespace scoutkit_test;
using tq::arm::Scoutkit;
using tq::arm::Subnet;
using tq::arm::Subnets;

namespace {
// db has two prefixes, so groups naming it take the first one.
Subnets::SubnetMap subnetMap() {
    Subnets subnets("vnet1");
    subnets.add(std::make_shared<Subnet>(Value{{"name", "web"}, {"id", subnetId("vnet1", "web")},
                                               {"properties", {{"addressPrefix", "10.1.1.0/24"}}}}));
    subnets.add(std::make_shared<Subnet>(Value{{"name", "db"}, {"id", subnetId("vnet1", "db")},
                                               {"properties", {{"addressPrefixes", {"10.1.2.0/24", "10.1.3.0/24"}}}}}));
    return subnets.getSubnetMap();
}
}  // namespace

// A stale cidr is overwritten and other keys are kept. "Web" differs in case from "web", so it is
// missing and the result is false. A repeated name is filled each time.
TEST(SubnetGroups, FillsCidrsAndReportsMissingSubnets) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    Value yaml = {{"subnet_groups",
                   {{{"subnet_name", "web"}, {"cidr", "stale"}, {"group", "g1"}},
                    {{"subnet_name", "Web"}, {"cidr", "stale"}},
                    {{"subnet_name", "db"}},
                    {{"subnet_name", "web"}}}}};
    EXPECT_FALSE(Scoutkit::validateSubnetGroups(subnetMap(), yaml));
    EXPECT_EQ(yaml["subnet_groups"][0], (Value{{"subnet_name", "web"}, {"cidr", "10.1.1.0/24"}, {"group", "g1"}}));
    EXPECT_EQ(yaml["subnet_groups"][1]["cidr"], nullptr);  // names compare exactly
    EXPECT_EQ(yaml["subnet_groups"][2]["cidr"], "10.1.2.0/24");
    EXPECT_EQ(yaml["subnet_groups"][3]["cidr"], "10.1.1.0/24");
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<tq::log::Level, std::string>>{
                                     {tq::log::Level::ERROR, "**Error** subnet group - subnet Web not found"}}));
}

// A null list returns false and is left as is. An empty list returns true and logs nothing.
TEST(SubnetGroups, NoneEmptyAndMalformedGroups) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    Value none = {{"subnet_groups", nullptr}};
    EXPECT_FALSE(Scoutkit::validateSubnetGroups(subnetMap(), none));
    EXPECT_EQ(none, (Value{{"subnet_groups", nullptr}}));
    Value empty = {{"subnet_groups", Value::array()}};
    EXPECT_TRUE(Scoutkit::validateSubnetGroups(subnetMap(), empty));
    EXPECT_TRUE(capture.records().empty());

    // The first entry's cidr is reset before its missing name throws a KeyError, and the second
    // entry is never reached.
    Value noName = {{"subnet_groups", {{{"cidr", "x"}}, {{"subnet_name", "web"}}}}};
    EXPECT_THROW(Scoutkit::validateSubnetGroups(subnetMap(), noName), tq::KeyError);
    EXPECT_EQ(noName["subnet_groups"][0]["cidr"], nullptr);
    EXPECT_FALSE(noName["subnet_groups"][1].contains("cidr"));  // the walk stopped
    Value missingKey = Value::object();
    // A YAML object without subnet_groups also throws a KeyError.
    EXPECT_THROW(Scoutkit::validateSubnetGroups(subnetMap(), missingKey), tq::KeyError);
}
