#include "tq/arm/terraform/Leftovers.h"

#include <filesystem>

#include "tq/arm/res/Globals.h"
#include "tq/core/StaleTemporaries.h"
#include "tq/log/Logger.h"

namespace tq::arm::tf {

void removeLeftoverTemporaries(const std::string& accountFolder) {
    const std::filesystem::path folder(accountFolder);
    for (const auto& f : {folder, folder / res::Globals::RECORD_FOLDER}) {
        for (const auto& removed : removeStaleTemporaries(f))
            log::getLogger("tq").info("  removed " + removed.string() + ", the temporary file of a run that was stopped");
    }
}

}  // namespace tq::arm::tf
