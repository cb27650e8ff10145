#pragma once
// The temporary files that the writers leave behind when their process is killed between
// creating one and renaming it into place: ".tq~<target name>.XXXXXX" beside the target, the X
// being mkstemp's six letters and digits. The mark ".tq~" is the writers' own: no name a person
// gives a copy of a file looks like it, so a clean-up that goes by it never takes theirs.
#include <filesystem>
#include <string>
#include <vector>

namespace tq {

// What every writer's temporary file name begins with.
inline constexpr char kTemporaryMark[] = ".tq~";

// The mkstemp pattern of a temporary file for `target`, in the target's folder.
std::string temporaryPatternFor(const std::filesystem::path& target);

struct StaleTemporaries {
    // The writers' temporary files, removed.
    std::vector<std::filesystem::path> removed;
    // Hidden files named as earlier releases named their temporary files (".<name>.XXXXXX"
    // beside a kind of file a writer makes or a file of the folder): a person's copy looks the
    // same (".main.tf.backup"), so they stay where they are, for the caller to name.
    std::vector<std::filesystem::path> leftAlone;
};

// Removes the writers' temporary files among the regular files of `folder` (not its
// subfolders). Only a run that holds the folder's lock for writing may call it: the files of a
// writer at work look the same.
StaleTemporaries removeStaleTemporaries(const std::filesystem::path& folder);

}  // namespace tq
