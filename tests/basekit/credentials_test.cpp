/*
 * Tests the credential readers on Common. getAzureSubscriptionInfo turns the azure_cred section of
 * parsed YAML into an object keyed by subscription ID. getSubscription hands out one record,
 * falling back to the nimbara record, with account keys added. The azurerm and vnet_cidr builders
 * turn list entries into per-subscription records. A bad azure_cred section logs one ERROR on
 * tq.arm.basekit and throws tq::ProcessExit with status 1, which the tests catch. TearDown resets
 * logging so captured entries never carry over between tests.
 */
#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/arm/core/config.h"
#include "tq/log/Capture.h"

#include "Yaml.h"

using tq::Value;
using tq::arm::Common;

namespace {

// Keys come out in the object's own iteration order, so comparing this list checks the order in
// which records were inserted, not just which ones exist.
std::vector<std::string> keys(const Value& v) {
    std::vector<std::string> out;
    for (auto it = v.begin(); it != v.end(); ++it) out.push_back(it.key());
    return out;
}

class Credentials : public ::testing::Test {
protected:
    void TearDown() override { tq::log::resetForTests(); }
};

TEST_F(Credentials, MapFollowsSectionOrderAndLaterLabelsReplaceInPlace) {
    // Traced: team-a adds s1 then s2. The nimbara label is keyed by its own name and its
    // subscription text is ignored. team-b appends s3, and its s1 replaces team-a's record in s1's
    // existing slot, so the order is s1, s2, nimbara, s3. The empty list adds nothing.
    Value map = Common::getAzureSubscriptionInfo(yaml(R"(
azure_cred:
  team-a:
    arm_subscription_id: [s1, s2]
    arm_application_secret_env: A_SECRET
    arm_application_id: app-a
    arm_directory_id: dir-a
  nimbara:
    arm_subscription_id: ignored-text
    arm_application_secret_env: D_SECRET
    arm_application_secret_data_src: vault
    arm_application_id: app-d
    arm_directory_id: dir-d
  team-b:
    arm_subscription_id: [s3, s1]
    arm_application_secret_env: B_SECRET
    arm_application_id: app-b
    arm_directory_id: dir-b
  empty:
    arm_subscription_id: []
)"));
    EXPECT_EQ(keys(map), (std::vector<std::string>{"s1", "s2", "nimbara", "s3"}));
    // team-a gives no arm_application_secret_data_src, so the record carries an empty string for
    // it rather than leaving the key out.
    EXPECT_EQ(map.at("s2"), Value({{"secret_env", "A_SECRET"}, {"secret_data_src", ""}, {"app_id", "app-a"}, {"dir_id", "dir-a"},
                                   {"sub_id", "s2"}, {"apps", "team-a"}}));
    EXPECT_EQ(map.at("s1").at("apps"), "team-b");
    // For the nimbara label both sub_id and apps hold the label itself.
    EXPECT_EQ(map.at("nimbara"), Value({{"secret_env", "D_SECRET"}, {"secret_data_src", "vault"}, {"app_id", "app-d"},
                                        {"dir_id", "dir-d"}, {"sub_id", "nimbara"}, {"apps", "nimbara"}}));
}

TEST_F(Credentials, BadSectionsEndTheProcessNamingTheProblem) {
    struct Case {
        const char* yaml;
        const char* message;
    };
    // An absent, null or list-valued azure_cred all give the same message. A scalar subscription
    // ID is rejected. 'Nimbara' must list subscriptions while 'nimbara' need not, so the label
    // match is case-sensitive.
    const std::vector<Case> cases = {
        {"label: AZURE\n", "**Error** YAML missing 'azure_cred' definition"},
        {"azure_cred:\n", "**Error** YAML missing 'azure_cred' definition"},
        {"azure_cred: [a]\n", "**Error** YAML missing 'azure_cred' definition"},
        {"azure_cred:\n  team:\n    arm_subscription_id: s1\n",
         "**Error** YAML azure_cred: 'team' arm_subscription_id - list of subscription Id strings expected"},
        {"azure_cred:\n  Nimbara:\n    arm_application_secret_env: X\n", "**Error** YAML azure_cred: 'Nimbara' missing 'arm_subscription_id'"},
        {"azure_cred:\n  team:\n    arm_subscription_id: [s1]\n    arm_application_secret_env: X\n    arm_application_id: a\n",
         "**Error** YAML azure_cred: 'team' missing 'arm_directory_id'"},
        {"azure_cred:\n  nimbara:\n    arm_application_id: a\n",
         "**Error** YAML azure_cred: 'nimbara' missing 'arm_application_secret_env'"},
    };
    for (const auto& c : cases) {
        // A fresh capture per case lets each expectation hold exactly the one ERROR from that
        // case.
        tq::log::LogCapture capture("tq.arm.basekit");
        try {
            Common::getAzureSubscriptionInfo(yaml(c.yaml));
            ADD_FAILURE() << c.yaml << ": accepted";
        } catch (const tq::ProcessExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        // This is checked outside the try, so the message is verified even when no exit was
        // thrown.
        EXPECT_EQ(capture.entries(), (std::vector<std::pair<tq::log::Level, std::string>>{{tq::log::Level::ERROR, c.message}})) << c.yaml;
    }
    // An empty section is no error: the map is empty.
    EXPECT_EQ(Common::getAzureSubscriptionInfo(yaml("azure_cred: {}\n")), Value::object());
}

TEST_F(Credentials, GetSubscriptionCopiesOwnOrDefaultRecordAndAddsAccountKeys) {
    const Value map = {
        {"s1", {{"secret_env", "E"}, {"secret_data_src", ""}, {"app_id", "a"}, {"dir_id", "d"}, {"sub_id", "s1"}, {"apps", "t"}}},
        {"nimbara", {{"secret_env", "N"}, {"secret_data_src", ""}, {"app_id", "na"}, {"dir_id", "nd"}, {"sub_id", "nimbara"}, {"apps", "nimbara"}}},
    };
    const Value snapshot = map;

    // With no account argument the own record comes back equal to the stored one, without
    // account_name or alias.
    Value own = Common::getSubscription(map, "s1");
    EXPECT_EQ(own, map.at("s1"));

    // s9 is not in the map, so the nimbara record is copied, sub_id is set to s9, apps stays
    // nimbara, and account_name and alias are appended after the record's own keys.
    Value byDefault = Common::getSubscription(map, "s9", Value{{"account_name", "acct-1"}});
    EXPECT_EQ(byDefault.at("sub_id"), "s9");
    EXPECT_EQ(byDefault.at("apps"), "nimbara");
    EXPECT_EQ(keys(byDefault), (std::vector<std::string>{"secret_env", "secret_data_src", "app_id", "dir_id", "sub_id", "apps",
                                                         "account_name", "alias"}));
    EXPECT_EQ(byDefault.at("alias"), "acct-1");

    struct Case {
        Value account;
        Value alias;  // null: no alias key
    };
    // The alias comes from a non-null tf_provider_alias, otherwise from account_name, and is left
    // out when neither exists.
    const std::vector<Case> cases = {
        {Value{{"account_name", "a"}, {"tf_provider_alias", "p"}}, "p"},
        {Value{{"account_name", "a"}, {"tf_provider_alias", nullptr}}, "a"},
        {Value{{"tf_provider_alias", "p"}}, "p"},
        {Value::object(), nullptr},
    };
    for (const auto& c : cases) {
        Value r = Common::getSubscription(map, "s1", c.account);
        if (c.alias.is_null()) {
            EXPECT_FALSE(r.contains("alias")) << c.account.dump();
        } else {
            EXPECT_EQ(r.at("alias"), c.alias) << c.account.dump();
        }
    }
    EXPECT_EQ(map, snapshot);  // records handed out are copies

    // An empty map has no nimbara record to fall back on, so the result is null.
    EXPECT_TRUE(Common::getSubscription(Value::object(), "s1").is_null());
}

TEST_F(Credentials, ListBuilders) {
    Value data = yaml(R"(
terraform:
  azurerm:
    - {arm_subscription_id: s1, arm_application_secret_env: E1, arm_application_id: a1, arm_directory_id: d1, alias: p1, account_name: n1}
    - {arm_subscription_id: s1, arm_application_secret_env: E2, arm_application_id: a2, arm_directory_id: d2, alias: p2, account_name: n2}
vnet_cidr:
  - {arm_subscription_id: s5, arm_application_secret_env: E5, arm_application_id: a5, arm_directory_id: d5}
)");
    // Both entries share s1, and the later one (E2, a2, d2) replaces the first. The arm_ prefixes
    // are dropped and alias, account_name and sub_id are carried into the record.
    Value azurerm = Common::getAzurermSubscriptionInfo(data);
    EXPECT_EQ(azurerm, Value({{"s1", {{"secret_env", "E2"}, {"app_id", "a2"}, {"dir_id", "d2"}, {"alias", "p2"}, {"account_name", "n2"}, {"sub_id", "s1"}}}}));
    // vnet_cidr records get only the three renamed credential keys, with no sub_id.
    EXPECT_EQ(Common::getVnetCidrSubscriptionInfo(data), Value({{"s5", {{"secret_env", "E5"}, {"app_id", "a5"}, {"dir_id", "d5"}}}}));
    EXPECT_THROW(Common::getVnetCidrSubscriptionInfo(yaml("label: AZURE")), tq::KeyError);
    // An entry without its credential keys raises KeyError instead of yielding a partial record.
    EXPECT_THROW(Common::getAzurermSubscriptionInfo(yaml("terraform:\n  azurerm:\n    - {arm_subscription_id: s1}")), tq::KeyError);
}

}  // namespace
