#pragma once
// A stand-in `terraform` for running the generated import scripts in tests: it keeps the state
// as a list of addresses and refuses what the real tool refuses (importing an address twice,
// removing one that is not there, listing without a state).
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tq/arm/terraform/TfText.h"
#include "tq/core/Shell.h"

namespace tqtest {

namespace fs = std::filesystem;

inline void writeFakeTerraform(const fs::path& bin) {
    fs::create_directories(bin);
    const fs::path tool = bin / "terraform";
    tq::writeFileAtomic(tool, R"SH(#!/usr/bin/env bash
state="$(dirname "$0")/state"
log="$(dirname "$0")/calls"
echo "$*" >> "$log"
case "$1 $2" in
  "state list")
    [ -f "$state" ] || { echo "No state file was found!" >&2; exit 1; }
    cat "$state" ;;
  "import "*)
    if [ -f "$state" ] && grep -qxF -- "$2" "$state"; then echo "Resource already managed by Terraform" >&2; exit 1; fi
    echo "$2" >> "$state" ;;
  "state rm")
    grep -qxF -- "$3" "$state" || { echo "Invalid target address" >&2; exit 1; }
    grep -vxF -- "$3" "$state" > "$state.new" || true
    mv "$state.new" "$state" ;;
  *) exit 2 ;;
esac
)SH");
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
}

inline int runScript(const fs::path& script, const fs::path& bin) {
    const std::string cmd = "PATH=" + tq::shellQuote(bin.string()) + ":\"$PATH\" bash " + tq::shellQuote(script.string()) +
                            " >/dev/null 2>&1";
    const int raw = std::system(cmd.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        out.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}


}  // namespace tqtest
