// A dry run downloads nothing; where --s3download would replace a VNet file of the account
// folder, the guards on VNet files read the copy's text, so that the dry run ends as the run.
#include <algorithm>
#include <set>

#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"

namespace tq::arm::flipdrive {

namespace {

// A file at the top of the account folder that is one of its VNets' files.
bool isVnetFilePath(const std::string& rel) {
    if (rel.find('/') != std::string::npos || !endsWith(rel, ".tf")) return false;
    const auto& common = tf::FileWriter::accountFileNames();
    return std::find(common.begin(), common.end(), rel) == common.end();
}

}  // namespace

std::optional<bool> copyMarksSwitched(const SwitchAccount& a, const std::string& fileName) {
    const auto found = a.copyTexts.find(fileName);
    if (found == a.copyTexts.end()) return std::nullopt;
    return Common::isMarkedSwitched(found->second);
}

std::vector<std::string> switchedVnetFilesAfterDownload(const SwitchAccount& a) {
    const std::vector<std::string> inFolder = Terraform::backend().switchedVnetFiles();
    std::set<std::string> switched(inFolder.begin(), inFolder.end());
    for (const auto& [rel, text] : a.copyTexts) {
        if (!isVnetFilePath(rel)) continue;
        if (Common::isMarkedSwitched(text)) switched.insert(rel);
        else switched.erase(rel);
    }
    return {switched.begin(), switched.end()};
}

}  // namespace tq::arm::flipdrive
