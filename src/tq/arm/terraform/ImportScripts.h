#pragma once
// Heads and lines of the import and undo-import scripts. Every script may be run again after a
// failure: an address already in the state is skipped by an import script, one no longer in it
// by an undo script.
#include <string>

#include "tq/core/Shell.h"

namespace tq::arm::tf::script {

inline constexpr const char* kHead =
    "#!/usr/bin/env bash\n"
    "set -euo pipefail\n"
    "cd \"$(dirname \"$0\")\"\n";
inline constexpr const char* kImportHead =
    "# Before the first import there is no state: every address is imported then.\n"
    "state=\"$(terraform state list 2>/dev/null || true)\"\n"
    "in_state() { grep -qxF -- \"$1\" <<<\"$state\"; }\n\n";
inline constexpr const char* kUndoHead =
    "state=\"$(terraform state list)\"\n"
    "in_state() { grep -qxF -- \"$1\" <<<\"$state\"; }\n\n";

inline std::string importLine(const std::string& address, const std::string& id) {
    const std::string a = shellQuote(address);
    return "in_state " + a + " || terraform import " + a + " " + shellQuote(id) + "\n";
}
inline std::string undoLine(const std::string& address) {
    const std::string a = shellQuote(address);
    return "! in_state " + a + " || terraform state rm " + a + "\n";
}

}  // namespace tq::arm::tf::script
