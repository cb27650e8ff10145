// Which files of an account folder a backup copies.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tq/BackupFiles.h"

namespace fs = std::filesystem;

TEST(BackupFiles, OnlyTheSystemsOwnFiles) {
    const fs::path dir = fs::temp_directory_path() / ("tq-backup-files-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    struct Case {
        std::string path;
        bool copied;
    };
    const std::vector<Case> cases = {
        {"vnet-a.tf", true},
        {"vnet-a-route-tables.auto.tfvars", true},
        {"terraform.tfvars", true},
        {"extra.tfvars.json", true},
        {"terraform-import-subnets.sh", true},
        {"discovery.json", true},
        {"revert.json", true},
        {"input.yaml", true},
        {"tmp/input.yml", true},
        {"input.conf", true},  // noted as written below
        {"other.conf", false},
        {"terraform.tfstate", false},
        {"terraform.tfstate.backup", false},
        {".terraform.lock.hcl", false},
        {".terraform/providers/azurerm", false},
        {"plan.out", false},
        {"plan.json", false},
        {"notes/extra.tf", false},
    };
    for (const auto& c : cases) {
        fs::create_directories((dir / c.path).parent_path());
        std::ofstream(dir / c.path) << "x";
    }
    fs::create_symlink(dir / "terraform.tfstate", dir / "linked.tf");
    tq::backup::noteWritten(dir / "input.conf");

    std::vector<fs::path> expected;
    for (const auto& c : cases)
        if (c.copied) expected.push_back(dir / c.path);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(tq::backup::backupFiles(dir), expected);
    fs::remove_all(dir);
}

TEST(BackupFiles, ABackupNeedsItsSettings) {
    EXPECT_THROW(tq::backup::requireBackupSettings(tq::Value{{"label", "AZURE"}}), tq::ValueError);
    EXPECT_NO_THROW(tq::backup::requireBackupSettings(tq::Value{{"aws", {{"bucket", "b"}}}}));
}
