// The simulation's Terraform state file and its moved blocks (TfState.h).
#include "fakecloud/TfState.h"

#include <fstream>
#include <regex>
#include <sstream>

#include "fakecloud/Apply.h"
#include "fakecloud/ApplyView.h"
#include "tq/core/AtomicFile.h"

namespace fakecloud {

namespace fs = std::filesystem;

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
    for (const auto& [address, id] : ids) out << address << (id.empty() ? "" : "\t" + id) << "\n";
    tq::writeFileAtomic(file, out.str());
}

std::vector<std::pair<std::string, std::string>> movedBlocks(const tq::Value& files, const std::string& folder) {
    static const std::regex address("^\\$\\{([A-Za-z_][A-Za-z0-9_-]*\\.[A-Za-z_][A-Za-z0-9_-]*)\\}$");
    std::vector<std::pair<std::string, std::string>> out;
    const std::string dir = applyview::sameDirKey(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (applyview::sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
        for (const auto& block : tq::get(it.value(), "moved", tq::Value::array())) {
            std::smatch from, to;
            const std::string f = block.value("from", ""), t = block.value("to", "");
            if (!std::regex_match(f, from, address) || !std::regex_match(t, to, address))
                throw ApplyError(it.key() + ": moved block from " + f + " to " + t + " is beyond this simulation");
            out.emplace_back(from[1].str(), to[1].str());
        }
    }
    return out;
}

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
