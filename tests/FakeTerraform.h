#pragma once
// A stand-in `terraform` for running the generated import scripts in tests: it keeps the state
// as lines of an address and the id imported there ("address<TAB>id", the state form that
// tq-fakecloud --state reads) and refuses what the real tool refuses (importing an address
// twice, removing, moving or showing one that is not there, moving onto a taken one, listing
// without a state); `state show` prints the id as Terraform prints it. TQ_FAKE_TF_STATE names
// another state file than bin/state.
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
state="${TQ_FAKE_TF_STATE:-$(dirname "$0")/state}"
log="$(dirname "$0")/calls"
echo "$*" >> "$log"
has() { [ -f "$state" ] && cut -f1 "$state" | grep -qxF -- "$1"; }
case "$1 $2" in
  "state list")
    [ -f "$state" ] || { echo "No state file was found!" >&2; exit 1; }
    cut -f1 "$state" ;;
  "import "*)
    if has "$2"; then echo "Resource already managed by Terraform" >&2; exit 1; fi
    printf '%s\t%s\n' "$2" "$3" >> "$state" ;;
  "state show")
    addr="${!#}"
    has "$addr" || { echo "No instance found for the given address!" >&2; exit 1; }
    id="$(awk -F'\t' -v a="$addr" '$1 == a { print $2 }' "$state")"
    printf '# %s:\nresource "%s" "%s" {\n    address_prefixes = [\n        "10.0.0.0/24",\n    ]\n    id               = "%s"\n}\n' \
      "$addr" "${addr%%.*}" "${addr#*.}" "$id" ;;
  "state rm")
    has "$3" || { echo "Invalid target address" >&2; exit 1; }
    awk -F'\t' -v a="$3" '$1 != a' "$state" > "$state.new"
    mv "$state.new" "$state" ;;
  "state mv")
    has "$3" || { echo "Invalid source address" >&2; exit 1; }
    if has "$4"; then echo "Cannot move to $4: there is already a resource instance at that address" >&2; exit 1; fi
    awk -F'\t' -v OFS='\t' -v a="$3" -v b="$4" '$1 == a { $1 = b } { print }' "$state" > "$state.new"
    mv "$state.new" "$state" ;;
  *) exit 2 ;;
esac
)SH");
    fs::permissions(tool, fs::perms::owner_all, fs::perm_options::add);
}

// Runs the script with the stand-in first on the PATH; `err` receives its standard error.
inline int runScript(const fs::path& script, const fs::path& bin, std::string* err = nullptr) {
    const fs::path errFile = bin / "script.err";
    const std::string cmd = "PATH=" + tq::shellQuote(bin.string()) + ":\"$PATH\" bash " + tq::shellQuote(script.string()) +
                            " >/dev/null 2>" + tq::shellQuote(errFile.string());
    const int raw = std::system(cmd.c_str());
    if (err) *err = tq::arm::tf::readFile(errFile);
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

// The addresses of the stand-in's state file, in its order.
inline std::vector<std::string> stateAddresses(const fs::path& stateFile) {
    std::vector<std::string> out;
    for (const auto& line : lines(tq::arm::tf::readFile(stateFile))) out.push_back(line.substr(0, line.find('\t')));
    return out;
}



}  // namespace tqtest
