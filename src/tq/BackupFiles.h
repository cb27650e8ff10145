#pragma once
// Which files of an account folder the S3 backup copies: the ones the system writes there,
// never Terraform's own (.terraform/, local state, lock and plan files) or anything else an
// operator keeps in the folder.
#include <filesystem>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace tq::backup {

// The account's record folder, inside the account folder: it holds the run's records (the
// revert record, the YAML copy). Its name must not read as scratch space: the revert record
// kept there is the only copy of what a revert needs.
inline constexpr char kRecordFolder[] = "tq-records";

// The files of `folder` that a backup uploads, sorted: Terraform files and variable files
// (*.tf, *.tfvars, *.tfvars.json), the import and association scripts (*.sh), the run records
// ("discovery.json" and the revert record's files, which an upload puts as one object) and the copies of the input YAML (*.yaml, *.yml, and any
// file noted below). Only regular files directly in the folder or in its folders of run
// records (kRecordFolder, "tmp") count; hidden files, symbolic links and other sub-folders never do.
std::vector<std::filesystem::path> backupFiles(const std::filesystem::path& folder);

// Marks a file written by the system whose name the patterns above may not cover (the copy of
// an input YAML file named "*.conf", say), so that a later backup of its folder includes it.
void noteWritten(const std::filesystem::path& file);

// Refuses (ValueError) a backup request that could not be carried out: no `aws` section.
// Called before any account is written, so a run does not fail halfway.
void requireBackupSettings(const Value& accounts_data);

}  // namespace tq::backup
