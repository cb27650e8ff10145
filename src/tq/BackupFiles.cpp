/*
 * Picks the files of a folder that a backup should hold, together with those in its record folder
 * and in "tmp". A file is taken when it is a regular, non-hidden file whose name matches what the
 * system writes, or when noteWritten registered it earlier in the process. The registry is a
 * process-wide set guarded by a mutex and keyed by absolute, lexically normalised paths, so
 * "./out/../x" and "x" from the same directory match. The result is sorted.
 */
#include "tq/BackupFiles.h"

#include "tq/record_files.h"

#include <algorithm>
#include <mutex>
#include <set>

namespace fs = std::filesystem;

namespace tq::backup {

namespace {

std::mutex& notedMutex() {
    static std::mutex m;
    return m;
}

std::set<fs::path>& notedFiles() {
    static std::set<fs::path> files;
    return files;
}

bool endsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool writtenBySystem(const std::string& name) {
    if (name.empty() || name.front() == '.') return false;
    if (name == "discovery.json" || record_files::isRecordFile(name)) return true;
    for (const char* tail : {".tf", ".tfvars", ".tfvars.json", ".sh", ".yaml", ".yml"}) {
        if (endsWith(name, tail)) return true;
    }
    return false;
}

// Only lexical: symlinks are not resolved, so a file reached through a link under another name
// does not match.
fs::path normalised(const fs::path& p) { return fs::absolute(p).lexically_normal(); }

}  // namespace

namespace {

void collectBackupFiles(const fs::path& dir, std::vector<fs::path>& out) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        // entry.is_symlink does not follow the link, so linked files and folders are never
        // collected.
        if (entry.is_symlink()) continue;
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file()) continue;
        bool take = writtenBySystem(name);
        // Hidden names are refused even when noted.
        if (!take && !name.empty() && name.front() != '.') {
            std::lock_guard<std::mutex> lock(notedMutex());
            take = notedFiles().count(normalised(entry.path())) > 0;
        }
        if (take) out.push_back(entry.path());
    }
    // A folder that cannot be listed throws after the loop instead of silently giving no files.
    if (ec) throw Error("cannot list " + dir.string() + ": " + ec.message());
}

}  // namespace

std::vector<fs::path> backupFiles(const fs::path& folder) {
    std::vector<fs::path> out;
    collectBackupFiles(folder, out);
    // The folders of the run records, when there are any: the account's record folder (the
    // YAML copy, the revert record) and "tmp".
    for (const std::string& records : {std::string(kRecordFolder), std::string("tmp")}) {
        // symlink_status keeps a symlinked record folder from being followed.
        if (fs::is_directory(fs::symlink_status(folder / records))) collectBackupFiles(folder / records, out);
    }
    std::sort(out.begin(), out.end());
    return out;
}

void noteWritten(const fs::path& file) {
    std::lock_guard<std::mutex> lock(notedMutex());
    notedFiles().insert(normalised(file));
}

void requireBackupSettings(const Value& accounts_data) {
    const Value section = get(accounts_data, "aws");
    // Only checks that 'aws' is an object; the bucket key itself is not looked at here.
    if (!section.is_object()) throw ValueError("--s3backup needs an 'aws' section with the bucket in the YAML file");
}

}  // namespace tq::backup
