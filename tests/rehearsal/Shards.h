#pragma once
// The loops over every position of a run (a write, a file replacement) run in shards, each a
// test of its own (and so a process of its own under ctest), so that the positions run side by
// side.
#include <string>
#include <vector>

namespace rehearsal {

inline constexpr int kShards = 5;

// The positions 1..n that a shard (0-based) takes: every kShards-th, so that each shard has
// early and late positions alike and about the same work.
inline std::vector<long> shardPositions(int shard, long n) {
    std::vector<long> out;
    for (long k = shard + 1; k <= n; k += kShards) out.push_back(k);
    return out;
}

inline std::string positionsText(const std::vector<long>& ks) {
    std::string out;
    for (long k : ks) out += " " + std::to_string(k);
    return out;
}

}  // namespace rehearsal
