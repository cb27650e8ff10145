#pragma once
// Writing a file so that a reader, or a crash at any moment, finds either the old file whole or
// the new one whole, never a mix: the text goes to a temporary file of its own in the same
// folder, is flushed to disk, renamed over the target, and the folder is flushed too. Every
// record and generated file of the system is written this way.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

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

// The mode a replacement of `target` gets when none is named: the target's own, or what
// open(2) would give a new file (0666 less the umask).
mode_t replacementMode(const std::filesystem::path& target);

// Many files replaced together, each old or new after a crash, at a cost per batch instead of
// per file: write() puts the text in a temporary file of its own beside the target; flush()
// brings every one of them to disk at once (one syncfs per file system; a batch of a few files
// flushes each of them instead), renames them over their targets in the order written, and
// flushes each folder once. Until flush() the targets are as they were, so whatever reads them
// must come after it; a target written twice keeps the later text. A kill at any point leaves
// each target old or new, and at worst some temporary files (".tq~<name>.XXXXXX") beside them.
// What must be on disk before something else happens goes through writeFileAtomic.
class FolderFlush {
public:
    FolderFlush() = default;
    FolderFlush(FolderFlush&& other) noexcept;
    FolderFlush& operator=(FolderFlush&& other) noexcept;
    FolderFlush(const FolderFlush&) = delete;
    FolderFlush& operator=(const FolderFlush&) = delete;
    // What is still pending is put in place (errors aside): a batch is never left behind.
    ~FolderFlush();

    void write(const std::filesystem::path& target, std::string_view text, std::optional<mode_t> mode = std::nullopt);
    // The same, renamed into place before every file written so far: for a file whose old
    // text must not meet the new text of the others after a crash.
    void writeFirst(const std::filesystem::path& target, std::string_view text, std::optional<mode_t> mode = std::nullopt);
    // The same, put in place only when every file written before it in the batch is: for a
    // file that describes the others (an import list of the files beside it).
    void writeAfterOthers(const std::filesystem::path& target, std::string_view text,
                          std::optional<mode_t> mode = std::nullopt);
    // The same, put in place only when every file of `group` written before it in the batch
    // is: for files that go together (the files of one VNet).
    void writeInGroup(const std::filesystem::path& target, std::string_view text, const std::string& group);
    // A target written since the last flush stays as it is: its new text is dropped.
    void withdraw(const std::filesystem::path& target) noexcept;
    // Every target written since the last flush stays as it is: the whole batch is dropped
    // (for a batch whose closing file cannot be written, which the others must not go without).
    void drop() noexcept { discard(); }
    // Puts every file written since the last flush in place. When the data cannot be brought
    // to disk, none of them is (the targets stay as they were) and an Error says so; a file
    // that cannot be renamed is named in an Error after the others are in place (those that
    // were to follow it, after the others or in its group, aside).
    void flush();
    bool pending() const { return !stagedAt_.empty() || !folders_.empty(); }
    // The targets that the last flush left as they were, in the order written.
    const std::vector<std::string>& notPlaced() const { return notPlaced_; }

private:
    // Paths as plain strings: a path object also keeps each of its components, several times
    // the memory of its text, and a batch holds a few of them for every file of an account.
    struct Staged {
        std::string temp, target;
        mode_t mode;
        bool afterOthers = false;
        std::string group;
    };
    // A folder written into, open from before its first file so that a write-back error of
    // any file written since is reported by the flush.
    struct Folder {
        std::filesystem::path path;
        int fd;
        dev_t device;
    };
    void discard() noexcept;
    // In the order written; a target written again leaves an entry with an empty `temp`.
    std::vector<Staged> staged_;
    std::unordered_map<std::string, size_t> stagedAt_;
    std::vector<Folder> folders_;
    std::vector<std::string> notPlaced_;
};

// Appends whole lines to an existing file in one write and flushes it; a missing file is
// created through writeFileAtomic, with `modeIfNew` when given. A failed append cuts the file back to its old size. A crash
// during the write may leave a part of `text` at the end (never anything else): callers append
// text whose every prefix is harmless to the file's readers.
void appendFileSynced(const std::filesystem::path& path, std::string_view text,
                      std::optional<mode_t> modeIfNew = std::nullopt);

// Where a crash may stop a change of several files between two of them (revert.json written
// whole, the journal it took in not yet removed): the test setting that kills a process before
// its N-th file replacement counts this place as one too.
void killPointBetweenFileChanges();

// What the writes above have cost this process: bytes written, flushes (fsync and syncfs
// calls), files replaced and appends. For the benchmarks and the tests of that cost.
struct FileWriteCounts {
    std::uint64_t bytes = 0;
    std::uint64_t flushes = 0;
    std::uint64_t replaced = 0;
    std::uint64_t appended = 0;
};
FileWriteCounts fileWriteCounts();

// Tests stand in for the calls that order the writes above (the flushes and the renames) to see
// them in the order made, or to fail one as a file system would. Unset, the system's own.
struct FileCallsForTests {
    int (*fsync)(int fd) = nullptr;
    int (*syncfs)(int fd) = nullptr;
    int (*rename)(const char* from, const char* to) = nullptr;
};
inline FileCallsForTests fileCallsForTests;

}  // namespace tq
