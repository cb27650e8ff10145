#pragma once
// Links among an account folder's configuration files. Terraform reads a link as the file it
// names; the programs write their files by renaming a new file into place.
//  - A configuration file that is a link (or a chain of links) to a file the programs write in
//    the folder shows that file twice to Terraform, and a run that writes it would change what
//    the link declares as well: the account is refused before anything is written.
//  - A file the programs write that is itself a link (to a file outside the folder, or to an
//    operator's file in it) is replaced by the program's own file; the file it named stays as
//    it is, and a file of the folder that still declares the same subnets is a second owner.
#include <filesystem>
#include <string>
#include <vector>

namespace tq::arm::tf {

// What keeps a discovery of `vnetNames` from writing the folder: its first configuration file
// that is a link to a file the programs write there ("" when none is), named with that file.
std::string linkToWrittenFileProblem(const std::filesystem::path& folder, const std::vector<std::string>& vnetNames);

// Says in an info line each file of those that is a link: the run puts its own file in the
// link's place and leaves the file the link names as it is.
void noteLinksInPlaceOfWrittenFiles(const std::filesystem::path& folder, const std::vector<std::string>& vnetNames);

}  // namespace tq::arm::tf
