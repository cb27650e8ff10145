#pragma once
// The temporary files that writeFileAtomic leaves behind when its process is killed between
// creating one and renaming it into place: ".<target name>.XXXXXX" beside the target, the X
// being mkstemp's six letters and digits.
#include <filesystem>
#include <vector>

namespace tq {

// Removes the regular files of `folder` (not its subfolders) named like such a temporary file,
// and returns their paths. Only a run that holds the folder's lock for writing may call it: the
// files of a writer at work look the same. The target's name must be a kind of file the writers
// make (.tf, .tfvars, .sh, .json, .journal, .yaml) or a file of the folder: ".env.backup" is a
// name a person gave, and stays.
std::vector<std::filesystem::path> removeStaleTemporaries(const std::filesystem::path& folder);

}  // namespace tq
