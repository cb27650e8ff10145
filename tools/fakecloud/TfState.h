#pragma once
// The Terraform state of one account folder as the simulated apply and plan keep it: each
// address with the id of the object it holds. Kept in a text file of one "address<TAB>id" line
// per object (an address alone when the id is not known), the form the tests' stand-in
// terraform keeps when it imports, moves and removes addresses.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

struct TfState {
    std::map<std::string, std::string> ids;  // address -> id ("" when not known)

    bool has(const std::string& address) const { return ids.count(address) != 0; }
    // A missing file is an empty state.
    static TfState read(const std::filesystem::path& file);
    void write(const std::filesystem::path& file) const;
};

// The moved blocks of the folder's own files (parsed HCL, path -> JSON), as (from, to)
// resource addresses.
std::vector<std::pair<std::string, std::string>> movedBlocks(const tq::Value& files, const std::string& folder);

// Terraform's reading of moved blocks: what the state holds at `from` moves to `to`, unless
// `to` is taken already (then nothing moves and `from` is left to be destroyed). Returns the
// moves made.
std::vector<std::pair<std::string, std::string>> applyMoves(TfState& state,
                                                            const std::vector<std::pair<std::string, std::string>>& moves);

}  // namespace fakecloud
