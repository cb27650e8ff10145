/*
 * Tests two lookups backed by YamlContext. An option that is present but empty in the config
 * section must give a TypeError naming the option and its section rather than a type name. An
 * absent subscription record must give a KeyError naming the subscription. YamlContext is global,
 * so the fixture resets it after each test.
 */
#include <gtest/gtest.h>

#include "tq/arm/basekit.h"
#include "tq/arm/core/config.h"
#include "tq/arm/res/YamlContext.h"

using tq::Value;
using tq::arm::res::YamlContext;

namespace {

struct ContextReset : ::testing::Test {
    void TearDown() override { YamlContext::resetForTests(); }
};

TEST_F(ContextReset, EmptyNameTemplateOptionNamesTheOptionAndSection) {
    for (const char* option : {"configure_route_table_name", "configure_shared_route_table_name"}) {
        YamlContext::setGlobalContext(
            tq::arm::core::load_from_yaml_text("config:\n  " + std::string(option) + ":\n").data);
        try {
            tq::arm::Common::getCustomizedPathbookName(option, "vnet1", "web", "rt-web");
            ADD_FAILURE() << option << ": accepted";
        } catch (const tq::TypeError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("option " + std::string(option) + " in section config"), std::string::npos) << what;
            EXPECT_EQ(what.find("NoneType"), std::string::npos) << what;
        }
    }
    // An absent option still means "no template".
    YamlContext::setGlobalContext(Value{{"config", Value::object()}});
    EXPECT_TRUE(tq::arm::Common::getCustomizedPathbookName("configure_route_table_name", "v", "s", "r").is_null());
}

TEST_F(ContextReset, RequiredCredentialNamesTheSubscription) {
    try {
        YamlContext::requireAzureCredential("sub-without-record");
        ADD_FAILURE() << "no error";
    } catch (const tq::KeyError& e) {
        EXPECT_NE(std::string(e.what()).find("subscription sub-without-record"), std::string::npos) << e.what();
    }
    // Once a map is set, the lookup for sub-2 succeeds and the credential reports sub-2 as its id,
    // even though the map's only key is nimbara.
    YamlContext::setSubscriptionMap(Value{{"nimbara", {{"app_id", "a"}, {"dir_id", "d"}, {"secret_env", "E"}}}});
    EXPECT_EQ(YamlContext::requireAzureCredential("sub-2")->getSubId(), "sub-2");
}

}  // namespace
