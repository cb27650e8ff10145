// The hook through which the operations persist the revert record before a destructive write.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "switch_program/InProcess.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/record_files.h"

namespace {

namespace fs = std::filesystem;
using tq::Value;
using namespace tq::arm;

class RevertCheckpoint : public ::testing::Test {
protected:
    void SetUp() override {
        switchtest::resetProcessState();
        folder = fs::temp_directory_path() / ("tq-switch-checkpoint-" + std::to_string(::getpid())) / "acct";
        fs::remove_all(folder.parent_path());
        fs::create_directories(folder);
        res::Globals::setAccountFolder(folder.string());
        tf::FileWriter::setPreparedFolder(folder.string());
        Terraform::setBackend(std::make_shared<tf::FileWriter>());
        Terraform::backend().setSwitchTrafficTargetFolder();
        account.revertInfo = std::make_shared<res::RevertRecord>(res::RevertRecord::fresh());
        account.revertInfo->fileSizes["spoke.tf"] = 120;
    }
    void TearDown() override {
        flipdrive::removeRevertCheckpoint();
        switchtest::resetProcessState();
        fs::remove_all(folder.parent_path());
    }
    fs::path recordFile() const { return folder / res::Globals::RECORD_FOLDER / "revert.json"; }

    fs::path folder;
    flipdrive::SwitchRun run;
    flipdrive::SwitchAccount account;
};

const Value kPair = Value{{"localPeeringName", "spoke-to-hub"}};

TEST_F(RevertCheckpoint, ForwardRunStoresTheWholeRecordWithTheNewEntriesBeforeTheWrite) {
    flipdrive::installRevertCheckpoint(run, account);
    res::Globals::revertCheckpoint(res::RevertSection::PeeringPairs, "sub:spoke", Value::array({kPair}));

    ASSERT_TRUE(fs::exists(recordFile()));
    std::ifstream in(recordFile());
    std::stringstream text;
    text << in.rdbuf();
    Value stored = Value::parse(text.str());
    // revert.json alone, beside the mark of its write.
    stored.erase(tq::record_files::WRITE_MARK_KEY);
    EXPECT_EQ(stored, account.revertInfo->toJson());
    EXPECT_EQ(stored["peerings"]["sub:spoke"], Value::array({kPair}));
    EXPECT_EQ(stored["vnetid-tf-size"]["spoke.tf"], 120);
}

TEST_F(RevertCheckpoint, AnEntryUnderAzuresSpellingOfTheSubscriptionLandsWhereTheVnetLooks) {
    // The YAML writes the id in capitals; the hub-connection delete keys it as Azure's ids do.
    account.subscriptionId = "0A1B2C3D-0000-4000-8000-00000000ABCD";
    flipdrive::installRevertCheckpoint(run, account);
    const Value conn = Value::array({Value{{"name", "conn"}}});
    res::Globals::revertCheckpoint(res::RevertSection::HubConnections, "0a1b2c3d-0000-4000-8000-00000000abcd:spoke", conn);
    EXPECT_EQ(account.revertInfo->toJson()["vhc_list"], (Value{{"0A1B2C3D-0000-4000-8000-00000000ABCD:spoke", conn}}));
    EXPECT_TRUE(account.revertInfo->holdsVnet("other.tf", account.subId() + ":spoke"));
}

TEST_F(RevertCheckpoint, DryRunAndRevertRunStoreNothing) {
    for (const auto& [revert, dryRun] : {std::pair{false, true}, std::pair{true, false}, std::pair{true, true}}) {
        run.mode = tq::RunMode{.dryRun = dryRun, .revert = revert};
        flipdrive::installRevertCheckpoint(run, account);
        res::Globals::revertCheckpoint(res::RevertSection::PeeringPairs, "sub:spoke", Value::array({kPair}));
        flipdrive::persistRevertRecord(run, account);
        EXPECT_FALSE(fs::exists(recordFile())) << "revert " << revert << ", dry run " << dryRun;
    }
}

}  // namespace
