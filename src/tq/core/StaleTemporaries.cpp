#include "tq/core/StaleTemporaries.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

namespace tq {

namespace {

bool isTemporaryName(std::string_view name) {
    constexpr size_t kRandom = 6;
    // "." + at least one character of the target's name + "." + six letters or digits
    if (name.size() < 2 + 1 + kRandom || name.front() != '.' || name[name.size() - kRandom - 1] != '.') return false;
    bool mixed = false;
    for (const char c : name.substr(name.size() - kRandom)) {
        const bool lower = c >= 'a' && c <= 'z', upper = c >= 'A' && c <= 'Z', digit = c >= '0' && c <= '9';
        if (!lower && !upper && !digit) return false;
        mixed = mixed || upper || digit;
    }
    return mixed;
}

}  // namespace

std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::filesystem::path p = it->path();
        if (!isTemporaryName(p.filename().string())) continue;
        struct stat st {};
        // A link or a folder of that name is not a file this writer made.
        if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        if (::unlink(p.c_str()) == 0) removed.push_back(p);
    }
    return removed;
}

}  // namespace tq
