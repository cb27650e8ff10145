#pragma once
// What a killed run leaves in the folders it writes besides their files.
#include <filesystem>
#include <string>
#include <vector>

namespace tq::arm::tf {

// Removes the temporary files a killed run's writes left in `folders` (each said in an info
// line). Hidden files named as earlier releases named theirs may be someone's copies: they stay,
// named in one info line. Called by a run that holds the folders' lock for writing.
void removeLeftoverTemporaries(const std::vector<std::filesystem::path>& folders);

// The same for an account folder and its record folder. Called at the start of an account.
void removeLeftoverTemporaries(const std::string& accountFolder);

}  // namespace tq::arm::tf
