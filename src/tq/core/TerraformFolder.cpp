/*
 * Decides from a file's name whether Terraform reads it as configuration and in which syntax,
 * lists such files of a folder sorted by name, and reads a file's text without a leading UTF-8
 * byte-order mark. It also follows a chain of symbolic links step by step and reports which names
 * in the link's own folder the chain passes through. configFiles filters configFile's answers by
 * what the directory iterator reports of each entry. configText and withoutByteOrderMark share one
 * rule for the mark.
 */
#include "tq/core/TerraformFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tq::tffolder {

namespace fs = std::filesystem;

namespace {

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

std::optional<ConfigFile> configFile(const fs::path& path) {
    const std::string name = path.filename().string();
    // An empty name is tested first, so the front() and back() calls below always have a character
    // to read.
    if (name.empty() || name.front() == '.' || name.back() == '~') return std::nullopt;
    // The size check keeps a name that is a lone "#" from counting as both the opening and the
    // closing mark.
    if (name.size() >= 2 && name.front() == '#' && name.back() == '#') return std::nullopt;
    ConfigFile f;
    f.path = path;
    f.name = name;
    std::string_view stem;
    if (endsWith(name, ".tf.json")) {
        f.syntax = Syntax::Json;
        // The numbers 8 and 3 are the lengths of ".tf.json" and ".tf", so "a.tf.json" leaves the
        // stem "a".
        stem = std::string_view(name).substr(0, name.size() - 8);
    } else if (endsWith(name, ".tf")) {
        stem = std::string_view(name).substr(0, name.size() - 3);
    } else {
        return std::nullopt;
    }
    // "override" and "x_override" are overrides, while "myoverride" is not because it has no
    // underscore.
    f.isOverride = stem == "override" || endsWith(stem, "_override");
    return f;
}

std::vector<ConfigFile> configFiles(const fs::path& folder) {
    std::vector<ConfigFile> out;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        auto f = configFile(it->path());
        std::error_code kindEc;
        // is_regular_file follows links, so a link to a regular file counts, while a link to a
        // folder or a dangling link does not. An error on the check also skips the entry.
        if (!f || !it->is_regular_file(kindEc)) continue;
        f->isSymlink = it->is_symlink(kindEc);
        out.push_back(std::move(*f));
    }
    std::sort(out.begin(), out.end(), [](const ConfigFile& a, const ConfigFile& b) { return a.name < b.name; });
    return out;
}

std::string_view withoutByteOrderMark(std::string_view text) {
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    return text;
}

std::string configText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(errno));
    std::ostringstream ss;
    ss << in.rdbuf();
    std::string text = std::move(ss).str();
    // cut is 3 when the mark leads the text and 0 otherwise.
    const size_t cut = text.size() - withoutByteOrderMark(text).size();
    if (cut) text.erase(0, cut);
    return text;
}

std::vector<std::string> namesLinkedThrough(const fs::path& path) {
    constexpr int kMaxLinkSteps = 40;  // where the system gives up on a chain (ELOOP)
    std::vector<std::string> out;
    std::error_code ec;
    // Only the folder is resolved, not the link itself, so the first step starts at the link's own
    // name.
    const fs::path folder = fs::weakly_canonical(fs::absolute(path, ec).parent_path(), ec);
    if (ec) return out;
    fs::path at = folder / path.filename();
    for (int step = 0; step < kMaxLinkSteps; ++step) {
        // The loop stops at the first name that is not a link, which is either the file finally
        // named or, for a dangling chain, the missing end.
        if (!fs::is_symlink(fs::symlink_status(at, ec)) || ec) break;
        const fs::path target = fs::read_symlink(at, ec);
        if (ec || target.empty()) break;
        const fs::path next = target.is_absolute() ? target : at.parent_path() / target;
        // The folder a step lands in, its own links and ".." resolved as the system resolves them.
        const fs::path parent = fs::weakly_canonical(next.parent_path(), ec);
        if (ec) break;
        at = parent / next.filename();
        // A step is recorded only when it lands back in the starting folder; a step through
        // another folder keeps the walk going but adds no name.
        if (parent == folder) out.push_back(next.filename().string());
    }
    return out;
}

}  // namespace tq::tffolder
