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

// The names the programs write in an account folder with these VNets.
std::vector<std::string> writtenNames(const std::vector<std::string>& vnetNames) {
    std::vector<std::string> out = FileWriter::accountFileNames();
    for (const auto& vnet : vnetNames) {
        try {
            for (const auto& name : FileWriter::vnetFileNames(vnet)) out.push_back(name);
        } catch (const ValueError&) {
            // A VNet whose name cannot be a file name is refused before any of its files.
        }
    }
    return out;
}

}  // namespace

std::string linkToWrittenFileProblem(const fs::path& folder, const std::vector<std::string>& vnetNames) {
    // Letter case aside: where the file system ignores it, another spelling names the same file.
    std::set<std::string> written;
    for (const auto& name : writtenNames(vnetNames)) written.insert(toLower(name));
    std::error_code ec;
    std::vector<std::string> links;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kindEc;
        if (it->is_symlink(kindEc) && tffolder::configFile(it->path())) links.push_back(it->path().filename().string());
    }
    std::sort(links.begin(), links.end());
    for (const auto& link : links) {
        for (const auto& through : tffolder::namesLinkedThrough(folder / link)) {
            if (through == link || written.count(toLower(through)) == 0) continue;
            return "the file " + link + " of " + folder.string() + " is a link to " + through +
                   ", a file the programs write there: Terraform reads that file under both names, and writing it would "
                   "change what " + link + " declares as well; remove the link, then run discovery again";
        }
    }
    return "";
}

void noteLinksInPlaceOfWrittenFiles(const fs::path& folder, const std::vector<std::string>& vnetNames) {
    for (const auto& name : writtenNames(vnetNames)) {
        const fs::path place = folder / name;
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(place, ec)) || fs::is_directory(place, ec)) continue;
        const fs::path target = fs::read_symlink(place, ec);
        log::getLogger("tq").info("  " + place.string() + " is a link to " + target.string() +
                                  ": where this run writes it, its file takes the link's place and " + target.string() +
                                  " is left as it is");
    }
}

}  // namespace tq::arm::tf
