#pragma once
// Which files of a folder Terraform reads as configuration, and the text it reads from each:
// the one answer every reader of an account folder uses, so that what the programs believe
// declared is exactly what a plan sees.
//  - `*.tf` (native syntax) and `*.tf.json` (JSON syntax) files count; nothing else does.
//  - Names beginning with "." are skipped (an operator's hidden copies), and so are editor
//    leftovers: names ending in "~" and names "#...#".
//  - `override.tf`, `*_override.tf` and their `.tf.json` forms merge into blocks declared in the
//    other files: they never declare anything of their own.
//  - A file's text is read after one leading UTF-8 byte-order mark.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tq::tffolder {

enum class Syntax { Native, Json };

struct ConfigFile {
    std::filesystem::path path;
    std::string name;   // the file's name in the folder
    Syntax syntax = Syntax::Native;
    bool isOverride = false;
    bool isSymlink = false;
};

// How Terraform takes a file of this name: nullopt when it does not read it at all.
std::optional<ConfigFile> configFile(const std::filesystem::path& path);

// The configuration files of a folder, regular files (through a link too) sorted by name.
// An unreadable or missing folder gives none.
std::vector<ConfigFile> configFiles(const std::filesystem::path& folder);

// The text as Terraform reads it: without one leading UTF-8 byte-order mark.
std::string_view withoutByteOrderMark(std::string_view text);

// A configuration file's text as Terraform reads it. Throws std::runtime_error when unreadable.
std::string configText(const std::filesystem::path& path);

// The names in its own folder that a link passes through on its way to the file it finally
// names, in the order followed (a chain of links step by step, as the system follows it, at
// most 40 steps; a dangling chain up to where it ends). None when `path` is no link.
std::vector<std::string> namesLinkedThrough(const std::filesystem::path& path);

}  // namespace tq::tffolder
