#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/azure/TokenCredential.h"

using tq::Value;
using tq::arm::res::Globals;
using tq::arm::res::YamlContext;

namespace {

class RunContext : public ::testing::Test {
protected:
    void TearDown() override {
        YamlContext::resetForTests();
        Globals::resetForTests();
        tq::arm::Terraform::resetForTests();
    }
};

TEST_F(RunContext, YamlContextStateIsSharedByEveryInstance) {
    YamlContext().setSubscriptionMap(Value{{"s1", {{"sub_id", "s1"}}}});
    YamlContext().setGlobalContext(Value{{"config",
                                          {{"configure_main_route_table_prefix", Value::array({{{"key", "base"}, {"value", "{vnet}"}}})},
                                           {"configure_shared_route_table_replication", 2}}}});
    EXPECT_FALSE(YamlContext().getDryRun());
    tq::RunMode::decide({.dryRun = true});
    EXPECT_TRUE(YamlContext::getDryRun());
    EXPECT_EQ(YamlContext().getSubscriptionMap().size(), 1u);
    EXPECT_EQ(YamlContext().getGlobalContext("configure_main_route_table_prefix").size(), 1u);
    EXPECT_EQ(YamlContext().getGlobalContext("configure_shared_route_table_replication"), 2);
    // An option the configuration lacks reads as "no steps".
    EXPECT_EQ(YamlContext().getGlobalContext("configure_shared_route_table_name"), Value::array());
}

TEST_F(RunContext, CredentialFromOwnRecordElseDefaultElseNone) {
    EXPECT_EQ(YamlContext::generateAzureCredential("s1"), nullptr);
    YamlContext::setSubscriptionMap(Value{
        {"s1", {{"secret_env", "S1_SECRET"}, {"secret_data_src", ""}, {"app_id", "app1"}, {"dir_id", "dir1"}, {"sub_id", "s1"}, {"apps", "t"}}}});
    auto own = YamlContext::generateAzureCredential("s1");
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own->getSubId(), "s1");
    EXPECT_EQ(own->getCSC()->tenantId(), "dir1");
    EXPECT_EQ(own->getSPC()->clientId(), "app1");
    EXPECT_EQ(own->getCSC()->secretEnv(), "S1_SECRET");
    EXPECT_EQ(YamlContext::generateAzureCredential("s2"), nullptr);

    Value map = YamlContext::getSubscriptionMap();
    map["nimbara"] = {{"secret_env", "D_SECRET"}, {"secret_data_src", ""}, {"app_id", "appd"}, {"dir_id", "dird"}, {"sub_id", "nimbara"}, {"apps", "nimbara"}};
    YamlContext::setSubscriptionMap(map);
    auto fallback = YamlContext::generateAzureCredential("s2");
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->getSubId(), "s2");
    EXPECT_EQ(fallback->getCSC()->clientId(), "appd");
    EXPECT_EQ(YamlContext::generateAzureCredential("s1")->getCSC()->clientId(), "app1");
}

TEST_F(RunContext, GlobalsShareTheRevertRecordAndVnetContext) {
    auto revert = std::make_shared<tq::arm::res::RevertRecord>();
    Globals::setRevertInfo(revert);
    revert->advertisements["gw"] = {"10.0.0.0/16"};  // the program keeps filling the published record
    EXPECT_EQ(*Globals::getRevertInfo()->advertisements.find("gw"), std::vector<std::string>{"10.0.0.0/16"});

    Globals::yaml = std::make_shared<Value>(Value{{"spoke_gw_name", "gw1"}});
    tq::RunMode::decide({.dryRun = true, .revert = true});
    Globals::setController({"cid", "https://ctrl/v1/api"});
    EXPECT_TRUE(Globals::getRevert());
    EXPECT_TRUE(Globals::getDryRun());

    Globals::setTmpPath("/var/tmp/", "run-1");
    EXPECT_EQ(Globals::getTmpPath(), "/var/tmp/run-1");
    EXPECT_EQ(Globals::getRelativeTmpPath(), "run-1");

    Globals::resetForTests();
    EXPECT_EQ(Globals::getRevertInfo(), nullptr);
    EXPECT_EQ(Globals::yaml, nullptr);
    EXPECT_FALSE(Globals::getDryRun());
    EXPECT_TRUE(Globals::controller().CID.empty());
}

TEST_F(RunContext, TerraformHandsOutTheWriterItWasGivenAndItsRecords) {
    using tq::arm::Terraform;
    namespace fs = std::filesystem;
    EXPECT_THROW(Terraform::backend().deleteTfImport(), std::logic_error);
    EXPECT_THROW(Terraform::records().isRevertInfoExist(), std::logic_error);

    const fs::path root = fs::temp_directory_path() / ("tq-context-" + std::to_string(::getpid()));
    fs::remove_all(root);
    tq::CrossCloudBasekit::Common::setupTargetFolder({{"terraform", {{"terraform_output", root.string()}}}}, "in.yaml",
                                                     (root / "sub1").string());
    auto writer = std::make_shared<tq::arm::tf::FileWriter>();
    Terraform::setBackend(writer);
    EXPECT_EQ(&Terraform::backend(), writer.get());
    EXPECT_EQ(&Terraform::records(), writer.get());
    Terraform::backend().setDiscoveryTargetFolder();
    EXPECT_FALSE(Terraform::backend().isAllCommonFilesExist((root / "sub1").string(), true));
    Terraform::records().storeDiscoveryInfo(Value{{"rtbSubnetGwGroupInfos", Value::object()}});
    EXPECT_EQ(*Terraform::records().readDiscoveryInfo(), Value({{"rtbSubnetGwGroupInfos", Value::object()}}));

    // Revert record life cycle as the switch-over sees it.
    EXPECT_FALSE(Terraform::records().isRevertInfoExist());
    Terraform::records().storeRevertInfo(Value{{"peerings", Value::object()}});
    EXPECT_TRUE(Terraform::records().isRevertInfoExist());
    EXPECT_EQ(Terraform::records().readRevertInfo(), Value({{"peerings", Value::object()}}));
    Terraform::records().removeRevertRecord();
    EXPECT_FALSE(Terraform::records().isRevertInfoExist());

    EXPECT_FALSE(writer->dryRun());
    tq::RunMode::decide({.dryRun = true});
    EXPECT_TRUE(Terraform::getDryRun());
    EXPECT_TRUE(writer->dryRun());
    fs::remove_all(root);
}

}  // namespace
