#pragma once
// What a killed run leaves in an account folder besides its files.
#include <string>

namespace tq::arm::tf {

// Removes the temporary files a killed run's writes left in the account folder and its record
// folder (each said in an info line). Called at the start of an account by a run that holds the
// folder's lock for writing.
void removeLeftoverTemporaries(const std::string& accountFolder);

}  // namespace tq::arm::tf
