// The simulation's Terraform state file and its moved blocks (TfState.h).
#include "fakecloud/TfState.h"

#include <fstream>
#include <sstream>

#include "fakecloud/Apply.h"
#include "fakecloud/ApplyView.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/TextScan.h"

namespace fakecloud {

namespace fs = std::filesystem;

// Each line is "address<TAB>id". A missing file gives an empty state, but a file that exists and
// cannot be opened throws. A line without a tab maps its whole text to an empty id, and a repeated
// address keeps its last id.
TfState TfState::read(const fs::path& file) {
    TfState state;
    std::ifstream in(file);
    if (!in) {
        if (fs::exists(file)) throw ApplyError("cannot read the state file " + file.string());
        return state;
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty()) continue;
        const auto tab = line.find('\t');
        state.ids[line.substr(0, tab)] = tab == std::string::npos ? "" : line.substr(tab + 1);
    }
    return state;
}

void TfState::write(const fs::path& file) const {
    std::ostringstream out;
    // The tab is left out when the id is empty, so read turns such a line back into the same empty
    // id. Lines come out in the map's key order.
    for (const auto& [address, id] : ids) out << address << (id.empty() ? "" : "\t" + id) << "\n";
    tq::writeFileAtomic(file, out.str());
}

namespace {

// "type.label" of a moved block's end "${type.label}"; nullopt for another form.
std::optional<std::string> plainAddress(std::string_view end) {
    if (!end.starts_with("${") || !end.ends_with("}")) return std::nullopt;
    // For "${aws_s3_bucket.logs}", substr(2, size - 3) drops the two-character "${" and the
    // closing "}", giving "aws_s3_bucket.logs".
    const std::string_view address = end.substr(2, end.size() - 3);
    const auto parts = tq::scan::dottedIdentifiers(address);
    // Only an address that splits into exactly two dotted identifiers passes, so "module.net"
    // passes as well as "type.label".
    if (!parts || parts->size() != 2) return std::nullopt;
    return std::string(address);
}

}  // namespace

// Takes moved blocks only from files whose parent directory has the same sameDirKey as folder. An
// end that is not in the plain form throws with the file's name instead of being skipped.
std::vector<std::pair<std::string, std::string>> movedBlocks(const tq::Value& files, const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string dir = applyview::sameDirKey(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (applyview::sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
        // A file with no "moved" key adds nothing, because the default is an empty array.
        for (const auto& block : tq::get(it.value(), "moved", tq::Value::array())) {
            const std::string f = block.value("from", ""), t = block.value("to", "");
            const auto from = plainAddress(f), to = plainAddress(t);
            if (!from || !to) throw ApplyError(it.key() + ": moved block from " + f + " to " + t + " is beyond this simulation");
            out.emplace_back(*from, *to);
        }
    }
    return out;
}

// Moves are applied in the given order, so each one sees the state left by the earlier ones. A
// move whose source is absent or whose target is already held is skipped without error, and only
// the moves actually made are returned.
std::vector<std::pair<std::string, std::string>> applyMoves(TfState& state,
                                                            const std::vector<std::pair<std::string, std::string>>& moves) {
    std::vector<std::pair<std::string, std::string>> made;
    for (const auto& [from, to] : moves) {
        if (from.starts_with("module.")) {
            // A module call moves everything the state holds inside it, unless the new call
            // holds something already.
            const std::string inside = from + ".", target = to + ".";
            const auto begin = state.ids.lower_bound(inside);
            auto end = begin;
            while (end != state.ids.end() && end->first.starts_with(inside)) ++end;
            const auto taken = state.ids.lower_bound(target);
            if (begin == end || (taken != state.ids.end() && taken->first.starts_with(target))) continue;
            // The range is copied first because erasing it invalidates begin and end.
            std::vector<std::pair<std::string, std::string>> inner(begin, end);
            state.ids.erase(begin, end);
            for (const auto& [address, id] : inner) state.ids[target + address.substr(inside.size())] = id;
            made.emplace_back(from, to);
            continue;
        }
        const auto it = state.ids.find(from);
        if (it == state.ids.end() || state.has(to)) continue;
        state.ids[to] = it->second;
        state.ids.erase(it);
        made.emplace_back(from, to);
    }
    return made;
}

}  // namespace fakecloud
