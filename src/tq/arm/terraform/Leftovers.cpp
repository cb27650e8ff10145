#include "tq/arm/terraform/Leftovers.h"

#include "tq/arm/res/Globals.h"
#include "tq/core/StaleTemporaries.h"
#include "tq/log/Logger.h"

namespace tq::arm::tf {

void removeLeftoverTemporaries(const std::vector<std::filesystem::path>& folders) {
    auto& logger = log::getLogger("tq");
    std::string leftAlone;
    for (const auto& folder : folders) {
        const StaleTemporaries found = removeStaleTemporaries(folder);
        for (const auto& removed : found.removed)
            logger.info("  removed " + removed.string() + ", the temporary file of a run that was stopped");
        for (const auto& kept : found.leftAlone) leftAlone += (leftAlone.empty() ? "" : ", ") + kept.string();
    }
    if (!leftAlone.empty()) {
        logger.info("  left as they are: " + leftAlone +
                    " (named like the temporary files of an earlier release, or someone's copies: remove them by hand "
                    "when no one needs them)");
    }
}

void removeLeftoverTemporaries(const std::string& accountFolder) {
    const std::filesystem::path folder(accountFolder);
    removeLeftoverTemporaries({folder, folder / res::Globals::RECORD_FOLDER});
}

}  // namespace tq::arm::tf
