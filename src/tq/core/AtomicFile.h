#pragma once
// Writing a file so that a reader, or a crash at any moment, finds either the old file whole or
// the new one whole, never a mix: the text goes to a temporary file of its own in the same
// folder, is flushed to disk, renamed over the target, and the folder is flushed too. Every
// record and generated file of the system is written this way.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>

namespace tq {

// Replaces `target` with `text`. The file gets `mode` when given; otherwise an existing target
// keeps its mode and a new one gets what open(2) would give it (0666 less the umask). On any
// failure the target is left as it was, the temporary file is removed, and an Error names the
// target and the cause.
void writeFileAtomic(const std::filesystem::path& target, std::string_view text,
                     std::optional<mode_t> mode = std::nullopt);

// The mode a script gets: the one writeFileAtomic would give `target` without a mode, with an
// execute bit beside each read bit (whoever may read it may run it). Given when the file is
// written, so that no crash leaves a script that cannot be run.
mode_t executableModeFor(const std::filesystem::path& target);

// Flushes a folder's entries (a file created, renamed or removed in it) to disk.
void syncFolder(const std::filesystem::path& folder);

// Many files replaced as writeFileAtomic does, each old or new after a crash, but with each
// folder flushed once, by flush(), instead of once per file. Until then a crash may give back
// the old file where a new one was written; what must be on disk before something else
// happens goes through writeFileAtomic.
class FolderFlush {
public:
    void write(const std::filesystem::path& target, std::string_view text, std::optional<mode_t> mode = std::nullopt);
    // Flushes every folder written into since the last flush.
    void flush();
    bool pending() const { return !folders_.empty(); }

private:
    std::set<std::filesystem::path> folders_;
};

// Appends whole lines to an existing file in one write and flushes it; a missing file is
// created through writeFileAtomic, with `modeIfNew` when given. A failed append cuts the file back to its old size. A crash
// during the write may leave a part of `text` at the end (never anything else): callers append
// text whose every prefix is harmless to the file's readers.
void appendFileSynced(const std::filesystem::path& path, std::string_view text,
                      std::optional<mode_t> modeIfNew = std::nullopt);

// What the writes above have cost this process: bytes written, fsync calls (files and
// folders), files replaced and appends. For the benchmarks and the tests of that cost.
struct FileWriteCounts {
    std::uint64_t bytes = 0;
    std::uint64_t flushes = 0;
    std::uint64_t replaced = 0;
    std::uint64_t appended = 0;
};
FileWriteCounts fileWriteCounts();

}  // namespace tq
