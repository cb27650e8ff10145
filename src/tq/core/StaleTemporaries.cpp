#include "tq/core/StaleTemporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace tq {

namespace {

// The files the writers put in these folders: Terraform files, scripts, records, the YAML copy.
bool writerMakes(std::string_view target) {
    for (const std::string_view ext : {".tf", ".tfvars", ".sh", ".json", ".journal", ".yaml", ".yml"}) {
        if (target.size() > ext.size() && target.substr(target.size() - ext.size()) == ext) return true;
    }
    return false;
}

bool isTemporaryOf(const std::filesystem::path& folder, std::string_view name) {
    constexpr size_t kRandom = 6;
    // "." + at least one character of the target's name + "." + six letters or digits
    if (name.size() < 2 + 1 + kRandom || name.front() != '.' || name[name.size() - kRandom - 1] != '.') return false;
    for (const char c : name.substr(name.size() - kRandom)) {
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'), digit = c >= '0' && c <= '9';
        if (!letter && !digit) return false;
    }
    // mkstemp's letters may all be lower-case, so the suffix alone does not tell ".env.backup"
    // from a writer's file: the target must be a kind of file a writer makes, or be there.
    const std::string_view target = name.substr(1, name.size() - kRandom - 2);
    if (writerMakes(target)) return true;
    struct stat st {};
    return ::lstat((folder / std::string(target)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path p = it->path();
        if (!isTemporaryOf(folder, p.filename().string())) continue;
        struct stat st {};
        // A link or a folder of that name is not a file this writer made.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(p.c_str()) == 0) removed.push_back(p);
    }
    return removed;
}

}  // namespace tq
