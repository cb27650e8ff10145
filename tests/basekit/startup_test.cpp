/*
 * Tests the startup helpers on Common: loading the region and reserved-subnet tables from a JSON
 * data file under the data path, checking a YAML document's label, and reading a YAML file into a
 * Value. Common::REGION and Common::AZURE_SUBNET are static state shared by every test, so the
 * fixture clears them and TQ_DATA_PATH after each test, and resets logging before and after, so
 * that no loaded table or log record carries into the next test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempDir.h"
#include "tq/arm/basekit.h"
#include "tq/log/Capture.h"

using tq::Value;
using tq::arm::Common;

namespace {

class Startup : public ::testing::Test {
protected:
    void SetUp() override { tq::log::resetForTests(); }
    void TearDown() override {
        unsetenv("TQ_DATA_PATH");
        // Cleared to an empty object and an empty array, the same kinds a successful load puts in
        // place.
        Common::REGION = Value::object();
        Common::AZURE_SUBNET = Value::array();
        tq::log::resetForTests();
    }
    // Each test gets its own temporary directory; DataFileVariants points TQ_DATA_PATH at it, so
    // its data files never touch the shipped one.
    TempDir tmp;
};

TEST_F(Startup, ShippedDataFileHasRegionsAndReservedSubnets) {
    // TQ_DATA_PATH is unset here, so the load reads the shipped data file; the size check only
    // needs more than 40 regions, so adding regions keeps this passing.
    Common::loadInputJson();
    EXPECT_EQ(tq::at(Common::REGION, "eastus"), "East US");
    EXPECT_EQ(tq::at(Common::REGION, "westeurope"), "West Europe");
    EXPECT_GT(Common::REGION.size(), 40u);
    EXPECT_EQ(Common::AZURE_SUBNET, Value::array({"GatewaySubnet", "AzureFirewallSubnet", "AzureFirewallManagementSubnet",
                                                  "AzureBastionSubnet", "RouteServerSubnet"}));
}

TEST_F(Startup, DataFileVariants) {
    // The last argument 1 overwrites any value already set; get_data_path then returns the
    // variable exactly as given.
    setenv("TQ_DATA_PATH", tmp.path.c_str(), 1);
    EXPECT_EQ(Common::get_data_path(), tmp.path.string());

    // Keys other than REGION and AZURE_SUBNET are ignored, and the loaded tables replace the
    // earlier ones rather than merging with them.
    tmp.write("azure_data/input.json", R"({"REGION": {"x": "X"}, "AZURE_SUBNET": ["S"], "EXTRA": 1})");
    Common::loadInputJson();
    EXPECT_EQ(Common::REGION, Value({{"x", "X"}}));
    EXPECT_EQ(Common::AZURE_SUBNET, Value::array({"S"}));

    tmp.write("azure_data/input.json", R"({"REGION": {}, "AZURE_SUBNET": []})");
    Common::loadInputJson();
    EXPECT_TRUE(Common::REGION.empty());
    EXPECT_TRUE(Common::AZURE_SUBNET.empty());

    // Without AZURE_SUBNET the load fails, after REGION was replaced.
    tmp.write("azure_data/input.json", R"({"REGION": {"y": "Y"}})");
    EXPECT_THROW(Common::loadInputJson(), tq::KeyError);
    EXPECT_EQ(Common::REGION, Value({{"y", "Y"}}));

    // Text that is not JSON gives ValueError, JSON that is not an object gives TypeError, and a
    // missing file gives ValueError again.
    tmp.write("azure_data/input.json", "{not json");
    EXPECT_THROW(Common::loadInputJson(), tq::ValueError);
    tmp.write("azure_data/input.json", "[1, 2]");
    EXPECT_THROW(Common::loadInputJson(), tq::TypeError);
    std::filesystem::remove(tmp.path / "azure_data/input.json");
    EXPECT_THROW(Common::loadInputJson(), tq::ValueError);
}

// Only the exact, case-sensitive label passes silently; any other label, including null (printed
// as None), prints an alert to stdout and ends through tq::ProcessExit with status 0, which the
// test catches so the process keeps running.
TEST_F(Startup, ExpectYamlTypeAcceptsOnlyTheExactLabel) {
    ::testing::internal::CaptureStdout();
    Common::expectYamlType(Value{{"label", "AZURE"}}, "AZURE");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

    struct Case {
        Value label;
        std::string line;
    };
    for (const Case& c : std::vector<Case>{{"azure", "**Alert** Expect YAML for AZURE, got azure instead!\n"},
                                           {"AWS", "**Alert** Expect YAML for AZURE, got AWS instead!\n"},
                                           {nullptr, "**Alert** Expect YAML for AZURE, got None instead!\n"}}) {
        ::testing::internal::CaptureStdout();
        try {
            Common::expectYamlType(Value{{"label", c.label}}, "AZURE");
            ADD_FAILURE() << "accepted " << c.label.dump();
        } catch (const tq::ProcessExit& e) {
            EXPECT_EQ(e.status, 0);
        }
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.line);
    }
}

// A document with no label at all (a mapping without the key, null, or an array) logs an error
// under tq.arm.basekit and exits with status 1, unlike a wrong label, which exits with 0.
TEST_F(Startup, YamlWithoutLabelEndsWithStatusOne) {
    for (const Value& doc : {Value{{"azure_cred", Value::object()}}, Value(nullptr), Value::array()}) {
        tq::log::LogCapture capture("tq.arm.basekit");
        try {
            Common::expectYamlType(doc, "AZURE");
            ADD_FAILURE() << "accepted " << doc.dump();
        } catch (const tq::ProcessExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        EXPECT_EQ(capture.messages(tq::log::Level::ERROR), std::vector<std::string>{"**Error** YAML missing 'label' definition"});
    }
}

// The file is read with YAML 1.1 typing, so "hpe: no" becomes false; a path that does not exist
// gives ValueError.
TEST_F(Startup, ConvertYamlToJsonLoadsTheFile) {
    auto file = tmp.write("run.yaml", "label: AZURE\naccount_info:\n  - subscription_id: s1\n    hpe: no\n");
    Value data = Common::convert_yaml_to_json(file.string());
    EXPECT_EQ(data, Value({{"label", "AZURE"}, {"account_info", Value::array({{{"subscription_id", "s1"}, {"hpe", false}}})}}));
    EXPECT_THROW(Common::convert_yaml_to_json((tmp.path / "missing.yaml").string()), tq::ValueError);
}

}  // namespace
