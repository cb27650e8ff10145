#include "tq/core/StaleTemporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string_view>
#include <system_error>

namespace tq {

namespace {

constexpr size_t kRandom = 6;  // mkstemp's letters and digits

// "." + at least one character + "." + six letters or digits.
bool endsLikeATemporary(std::string_view name) {
    if (name.size() < 2 + 1 + kRandom || name.front() != '.' || name[name.size() - kRandom - 1] != '.') return false;
    return std::all_of(name.end() - kRandom, name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

bool isWritersTemporary(std::string_view name) {
    const std::string_view mark = kTemporaryMark;
    return name.size() > mark.size() + 1 + kRandom && name.substr(0, mark.size()) == mark && endsLikeATemporary(name);
}

// The files the writers put in these folders: Terraform files, scripts, records, the YAML copy.
bool writerMakes(std::string_view target) {
    for (const std::string_view ext : {".tf", ".tfvars", ".sh", ".json", ".journal", ".yaml", ".yml"}) {
        if (target.size() > ext.size() && target.substr(target.size() - ext.size()) == ext) return true;
    }
    return false;
}

// A name as earlier releases gave their temporary files: the target a kind of file a writer
// makes, or a file of the folder.
bool isEarlierFormTemporary(const std::filesystem::path& folder, std::string_view name) {
    if (!endsLikeATemporary(name)) return false;
    const std::string_view target = name.substr(1, name.size() - kRandom - 2);
    if (writerMakes(target)) return true;
    struct stat st {};
    return ::lstat((folder / std::string(target)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::string temporaryPatternFor(const std::filesystem::path& target) {
    return (target.parent_path() / (kTemporaryMark + target.filename().string() + ".XXXXXX")).string();
}

StaleTemporaries removeStaleTemporaries(const std::filesystem::path& folder) {
    StaleTemporaries found;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path p = it->path();
        const std::string name = p.filename().string();
        const bool own = isWritersTemporary(name);
        if (!own && !isEarlierFormTemporary(folder, name)) continue;
        struct stat st {};
        // A link or a folder of that name is not a file a writer made.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (!own) {
            found.leftAlone.push_back(p);
        } else if (::unlink(p.c_str()) == 0) {
            found.removed.push_back(p);
        }
    }
    std::sort(found.removed.begin(), found.removed.end());
    std::sort(found.leftAlone.begin(), found.leftAlone.end());
    return found;
}

}  // namespace tq
