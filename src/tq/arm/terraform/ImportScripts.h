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

// The first step of an import script whose resources earlier releases addressed otherwise, run
// before any import. `earlier_address FROM DECLARED [TO ID]...`: what the state holds at FROM is
// told by its id. The subnet the folder declares at FROM (DECLARED: its id, "" for none) stays;
// a resource that had FROM moves to its new address TO; one already at TO as well stops the
// script with the state rm that ends it; an id the folder does not know stops it for a move by
// hand, unless an id is unknown here ("*"). So does an instance of FROM (FROM[0], FROM["k"]:
// its block was given count or for_each by hand), which no step here can tell. Ids compare
// without regard to letter case, as Azure compares them.
inline constexpr const char* kEarlierHead =
    "same_id() { [ \"$(tr '[:upper:]' '[:lower:]' <<<\"$1\")\" = \"$(tr '[:upper:]' '[:lower:]' <<<\"$2\")\" ]; }\n"
    "state_id() { terraform state show -no-color \"$1\" | sed -n '/^    id *= *\"/{s/^    id *= *\"\\(.*\\)\"$/\\1/p;}'; }\n"
    "earlier_address() {\n"
    "  local from=\"$1\" declared=\"$2\" held unknown= instances\n"
    "  shift 2\n"
    "  instances=\"$(awk -v p=\"$from[\" 'index($0, p) == 1' <<<\"$state\" | tr '\\n' ' ')\"\n"
    "  if [ -n \"$instances\" ]; then\n"
    "    echo \"the state holds $instances(instances of $from, which earlier releases wrote without count or\" \\\n"
    "      \"for_each): move each by hand to the address of the subnet it holds (terraform state show,\" \\\n"
    "      \"terraform state mv), then run this script again\" >&2\n"
    "    exit 1\n"
    "  fi\n"
    "  in_state \"$from\" || return 0\n"
    "  held=\"$(state_id \"$from\")\"\n"
    "  [ \"$declared\" != \"*\" ] || unknown=1\n"
    "  if [ -n \"$declared\" ] && same_id \"$held\" \"$declared\"; then return 0; fi\n"
    "  while [ \"$#\" -ge 2 ]; do\n"
    "    [ \"$2\" != \"*\" ] || unknown=1\n"
    "    if same_id \"$held\" \"$2\"; then\n"
    "      if in_state \"$1\"; then\n"
    "        echo \"$from and $1 both hold $held in the state: remove the earlier address with\" \\\n"
    "          \"terraform state rm '$from', then run this script again\" >&2\n"
    "        exit 1\n"
    "      fi\n"
    "      terraform state mv \"$from\" \"$1\"\n"
    "      state=\"$(terraform state list)\"\n"
    "      return 0\n"
    "    fi\n"
    "    shift 2\n"
    "  done\n"
    "  [ -z \"$unknown\" ] || return 0\n"
    "  echo \"$from holds $held in the state, which this folder neither declares there nor had there:\" \\\n"
    "    \"move it by hand to the address of the one it holds (terraform state show, terraform state mv),\" \\\n"
    "    \"then run this script again\" >&2\n"
    "  exit 1\n"
    "}\n\n";

inline std::string importLine(const std::string& address, const std::string& id) {
    const std::string a = shellQuote(address);
    return "in_state " + a + " || terraform import " + a + " " + shellQuote(id) + "\n";
}
inline std::string undoLine(const std::string& address) {
    const std::string a = shellQuote(address);
    return "! in_state " + a + " || terraform state rm " + a + "\n";
}

}  // namespace tq::arm::tf::script
