/*
 * Tests single-value readers over parsed YAML: the two delete_vnet_lock switches, the controller
 * IP, the prestage default route table, the transit peering map, several account fields, whether
 * main.tf is required, and the temporary folder id. Most readers fall back to null, an empty value
 * or a fixed default; the tests also pin which fallbacks log an ERROR and which raise. TearDown
 * resets logging so captures stay separate.
 */
#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/arm/core/config.h"
#include "tq/log/Capture.h"

#include "Yaml.h"

using tq::Value;
using tq::arm::Common;
using tq::log::Level;

namespace {

using Lines = std::vector<std::string>;

class Readers : public ::testing::Test {
protected:
    void TearDown() override { tq::log::resetForTests(); }
};

TEST_F(Readers, VnetLockSwitches) {
    const std::string line = "**Error** expect a boolean value for delete_vnet_lock, False by default";
    struct Case {
        const char* yaml;
        bool result;
        bool logged;
    };
    // Only real booleans are taken. Text "true", 1 and null are logged and read as false. A
    // missing key, a null section or a missing section give false silently.
    const std::vector<Case> cases = {
        {"S: {delete_vnet_lock: true}", true, false},   {"S: {delete_vnet_lock: false}", false, false},
        {"S: {delete_vnet_lock: \"true\"}", false, true}, {"S: {delete_vnet_lock: 1}", false, true},
        {"S: {delete_vnet_lock: null}", false, true},   {"S: {}", false, false},
        {"S:", false, false},                           {"other: 1", false, false},
    };
    for (const char* section : {"switch_traffic", "cleanup"}) {
        for (const auto& c : cases) {
            std::string text = c.yaml;
            // Swaps the leading S for the section name, so "S: {}" becomes "switch_traffic: {}".
            if (text.rfind("S:", 0) == 0) text = section + text.substr(1);
            tq::log::LogCapture capture("tq");
            // Both sections run through the same cases, so the two readers must agree on every
            // rule.
            bool result = std::string(section) == "cleanup" ? Common::getCUDeleteVnetLock(yaml(text)) : Common::getSWDeleteVnetLock(yaml(text));
            EXPECT_EQ(result, c.result) << text;
            EXPECT_EQ(capture.messages(Level::ERROR), c.logged ? Lines{line} : Lines{}) << text;
        }
    }
}

TEST_F(Readers, ValuesWithFallbacks) {
    tq::log::LogCapture capture("tq");
    Value full = yaml(R"(
nimbara: {controller_private_ip: 10.1.1.1}
prestage: {default_route_table: default-rt}
switch_traffic: {transit_peerings: {t1: t2}}
terraform: {nimbara_account: {account_name: acct}}
)");
    EXPECT_EQ(Common::getControllerPrivateIp(full), "10.1.1.1");
    EXPECT_EQ(Common::getPreStageDefaultPathbook(full), "default-rt");
    EXPECT_EQ(Common::getTransitPeeringMap(full), Value({{"t1", "t2"}}));
    EXPECT_EQ(Common::getArmAccountName(full), "acct");
    EXPECT_TRUE(capture.records().empty());

    // A missing section, a non-object section or a missing key each give null without logging.
    for (const char* text : {"label: AZURE", "nimbara: null\nprestage: 5", "nimbara: {}\nprestage: {}"}) {
        EXPECT_EQ(Common::getControllerPrivateIp(yaml(text)), nullptr) << text;
        EXPECT_EQ(Common::getPreStageDefaultPathbook(yaml(text)), nullptr) << text;
    }
    for (const char* text : {"label: AZURE", "switch_traffic: {}", "switch_traffic: {transit_peerings: null}"})
        EXPECT_EQ(Common::getTransitPeeringMap(yaml(text)), Value::object()) << text;
    // A null switch_traffic section raises, unlike a missing one.
    EXPECT_THROW(Common::getTransitPeeringMap(yaml("switch_traffic: null")), tq::TypeError);
    EXPECT_TRUE(capture.records().empty());

    // A missing nimbara_account gives AzureDev and logs once, while a null account_name comes back
    // as null without logging.
    EXPECT_EQ(Common::getArmAccountName(yaml("terraform: {}")), "AzureDev");
    EXPECT_EQ(Common::getArmAccountName(yaml("terraform: {nimbara_account: {account_name: null}}")), nullptr);
    EXPECT_EQ(capture.messages(), Lines{"**Error** failed to read account name from yaml. Use default AzureDev"});
}

TEST_F(Readers, AccountEntryReaders) {
    struct Case {
        Value account;
        Value filters;
        Value vnets;
    };
    const Value twoVnets = Value::array({{{"vnet_name", "a"}}, {{"vnet_name", "b"}}});
    // A null, non-list or non-object value falls back to an empty array of filters and an empty
    // object of vnets.
    const std::vector<Case> cases = {
        {Value::object(), Value::array(), Value::object()},
        {Value{{"filter_cidrs", nullptr}, {"vnets", nullptr}}, Value::array(), Value::object()},  // empty key means no filter
        {Value{{"filter_cidrs", Value::array({"10.0.0.0/8"})}, {"vnets", Value::array()}}, Value::array({"10.0.0.0/8"}), Value::object()},
        {Value{{"vnets", twoVnets}}, Value::array(), twoVnets},
        {Value{{"vnets", 5}}, Value::array(), Value::object()},
        {Value("not a mapping"), Value::array(), Value::object()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Common::getFilterCidrs(c.account), c.filters) << c.account.dump();
        EXPECT_EQ(Common::getSubscriptionVnets(c.account), c.vnets) << c.account.dump();
    }
}

TEST_F(Readers, AccountName) {
    tq::log::LogCapture capture("tq");
    EXPECT_EQ(Common::getAccountName(Value{{"account_name", "prod"}, {"subscription_id", "s1"}}), "prod");
    EXPECT_EQ(Common::getAccountName(Value{{"subscription_id", "s1"}}), nullptr);
    EXPECT_EQ(Common::getAccountName(Value{{"account_name", 123}}), nullptr);
    EXPECT_EQ(Common::getAccountName(Value{{"account_name", nullptr}}), nullptr);
    // The messages cite the subscription_id and render null as None.
    EXPECT_EQ(capture.messages(Level::ERROR), (Lines{"**Error** missing 'account_name' for s1 in 'account_info'",
                                                     "**Error** expect 'account_name' to be a string but got 123",
                                                     "**Error** expect 'account_name' to be a string but got None"}));
    // With neither key present the reader raises KeyError, since its error message needs
    // subscription_id.
    EXPECT_THROW(Common::getAccountName(Value::object()), tq::KeyError);
}

TEST_F(Readers, MainTfRequired) {
    struct Case {
        const char* entries;
        const char* s3;
        bool required;
    };
    // A truthy onboard_account on a matching entry makes main.tf required ("no" and 1 count), and
    // any matching entry is enough. enable_s3_backend true or 1 also makes it required; quoted
    // "true" does not.
    const std::vector<Case> cases = {
        {"[{subscription_id: s1, onboard_account: true}]", "false", true},
        {"[{subscription_id: s1, onboard_account: \"no\"}]", "false", true},
        {"[{subscription_id: s1, onboard_account: false}]", "false", false},
        {"[{subscription_id: s1, onboard_account: null}]", "false", false},
        {"[{subscription_id: s1}]", "false", false},
        {"[{subscription_id: s2, onboard_account: true}]", "false", false},
        {"[{subscription_id: s1, onboard_account: false}, {subscription_id: s1, onboard_account: 1}]", "false", true},
        {"[{subscription_id: s1}]", "true", true},
        {"[{subscription_id: s1}]", "1", true},
        {"[{subscription_id: s1}]", "\"true\"", false},
    };
    for (const auto& c : cases) {
        Value data = yaml(std::string("account_info: ") + c.entries + "\nterraform: {enable_s3_backend: " + c.s3 + "}");
        EXPECT_EQ(Common::isMainTfRequired(data, "s1"), c.required) << c.entries << " / " << c.s3;
    }
    // A missing enable_s3_backend raises KeyError even when onboarding alone would make main.tf
    // required.
    EXPECT_THROW(Common::isMainTfRequired(yaml("account_info: [{subscription_id: s1, onboard_account: true}]\nterraform: {}"), "s1"),
                 tq::KeyError);
    EXPECT_THROW(Common::isMainTfRequired(yaml("account_info: [{account_name: x}]\nterraform: {enable_s3_backend: true}"), "s1"),
                 tq::KeyError);
}

TEST_F(Readers, TmpFolderId) {
    const std::string accounts = "account_info: [{vnets: [{vnet_name: first}, {vnet_name: second}]}]\n";
    // VNET_ID takes the first vnet name of the first account. YAML_ID turns the file's base name
    // into an id with dots replaced by hyphens.
    EXPECT_EQ(Common::getTmpFolderId(yaml(accounts + "terraform: {tmp_folder_id: VNET_ID}"), "x.yaml"), "first");
    EXPECT_EQ(Common::getTmpFolderId(yaml(accounts + "terraform: {tmp_folder_id: YAML_ID}"), "conf/site.prod.yaml"), "site-prod-yaml");
    // Option values are case-sensitive, so vnet_id gives null like a null option.
    EXPECT_EQ(Common::getTmpFolderId(yaml(accounts + "terraform: {tmp_folder_id: vnet_id}"), "x.yaml"), nullptr);
    EXPECT_EQ(Common::getTmpFolderId(yaml(accounts + "terraform: {tmp_folder_id: null}"), "x.yaml"), nullptr);
    // VNET_ID with no accounts raises IndexError, and a missing tmp_folder_id raises KeyError.
    EXPECT_THROW(Common::getTmpFolderId(yaml("terraform: {tmp_folder_id: VNET_ID}\naccount_info: []"), "x"), tq::IndexError);
    EXPECT_THROW(Common::getTmpFolderId(yaml("terraform: {}"), "x"), tq::KeyError);
}

}  // namespace
