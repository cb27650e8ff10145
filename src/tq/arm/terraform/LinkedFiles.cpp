#include "tq/arm/terraform/LinkedFiles.h"

#include <algorithm>
#include <set>

#include "tq/arm/terraform/FileWriter.h"
#include "tq/core/Errors.h"
#include "tq/core/TerraformFolder.h"
#include "tq/core/Value.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

// The names the programs write in an account folder with these VNets, in lower case: a folder
// copied to a file system that ignores letter case takes them so.
std::set<std::string> writtenNames(const std::vector<std::string>& vnetNames) {
    std::set<std::string> out;
    for (const auto& name : FileWriter::accountFileNames()) out.insert(toLower(name));
    for (const auto& vnet : vnetNames) {
        try {
            for (const auto& name : FileWriter::vnetFileNames(vnet)) out.insert(toLower(name));
        } catch (const ValueError&) {
            // A VNet whose name cannot be a file name is refused before any of its files.
        }
    }
    return out;
}

}  // namespace

std::string linkToWrittenFileProblem(const fs::path& folder, const std::vector<std::string>& vnetNames) {
    const std::set<std::string> written = writtenNames(vnetNames);
    std::error_code ec;
    std::vector<std::string> names;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        if (it->is_symlink(kindEc) && tffolder::configFile(it->path())) names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        for (const auto& through : tffolder::namesLinkedThrough(folder / name)) {
            if (through == name || written.count(toLower(through)) == 0) continue;
            return "the file " + name + " of " + folder.string() + " is a link to " + through +
                   ", a file the programs write there: Terraform reads that file under both names, and writing it would "
                   "change what " + name + " declares as well; remove the link, then run discovery again";
        }
    }
    return "";
}

void noteLinksInPlaceOfWrittenFiles(const fs::path& folder, const std::vector<std::string>& vnetNames) {
    std::vector<std::string> names = FileWriter::accountFileNames();
    for (const auto& vnet : vnetNames) {
        try {
            for (const auto& name : FileWriter::vnetFileNames(vnet)) names.push_back(name);
        } catch (const ValueError&) {
        }
    }
    for (const auto& name : names) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(folder / name, ec))) continue;
        const fs::path target = fs::read_symlink(folder / name, ec);
        log::getLogger("tq").info("  " + (folder / name).string() + " is a link to " + target.string() +
                                  ": where this run writes it, its file takes the link's place and " + target.string() +
                                  " is left as it is");
    }
}

}  // namespace tq::arm::tf
