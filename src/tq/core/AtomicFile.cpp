#include "tq/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tq/core/Errors.h"
#include "tq/core/StaleTemporaries.h"

namespace fs = std::filesystem;

namespace tq {

namespace {

struct Counters {
    std::atomic<std::uint64_t> bytes{0}, flushes{0}, replaced{0}, appended{0};
};
Counters& counters() {
    static Counters c;
    return c;
}

// Writes every byte of `text` to `fd`; 0, or the errno of the failure.
int writeAll(int fd, std::string_view text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return n < 0 ? errno : EIO;
        done += static_cast<size_t>(n);
        counters().bytes += static_cast<std::uint64_t>(n);
    }
    return 0;
}

int flushFd(int fd) {
    ++counters().flushes;
    const auto call = fileCallsForTests.fsync ? fileCallsForTests.fsync : ::fsync;
    return call(fd) == 0 ? 0 : errno;
}

int flushFileSystem(int fd) {
    ++counters().flushes;
    const auto call = fileCallsForTests.syncfs ? fileCallsForTests.syncfs : ::syncfs;
    return call(fd) == 0 ? 0 : errno;
}

// Test settings that fail a write as a file system would: TQ_FAIL_FILE_WRITE=<name> fails every
// write of the text of a file named <name> (its temporary file, or an append to it) with ENOSPC,
// as on a full disk; TQ_FAIL_FILE_RENAME=<name> fails every rename that would put one in place,
// with EIO. Unset or empty: no effect.
bool failedForTests(const char* setting, const fs::path& target) {
    const char* name = std::getenv(setting);
    return name && *name && target.filename() == name;
}

int renameFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (failedForTests("TQ_FAIL_FILE_RENAME", to)) return EIO;
    const auto call = fileCallsForTests.rename ? fileCallsForTests.rename : ::rename;
    return call(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

[[noreturn]] void fail(const std::string& what, const fs::path& p, int err) {
    throw Error(what + " " + p.string() + ": " + std::strerror(err));
}

// The mode a file created with open(2) would get.
mode_t modeOfNewFile() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return 0666 & ~mask;
}

mode_t modeFor(const fs::path& target, std::optional<mode_t> mode) {
    if (mode) return *mode;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
    return modeOfNewFile();
}

// A test setting: TQ_KILL_BEFORE_FILE_REPLACEMENT=N makes the process kill itself just before
// its N-th file replacement (the rename that puts a written file in place), in-place append or
// kill point between file changes, as a crash or an operator's kill would stop it there. Unset,
// or not a positive number: no effect.
long killBeforeFileWriteAt() {
    static const long at = [] {
        const char* text = std::getenv("TQ_KILL_BEFORE_FILE_REPLACEMENT");
        if (!text || !*text) return 0L;
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        return *end == '\0' && n > 0 ? n : 0L;
    }();
    return at;
}

void killWhenAskedBeforeFileWrite() {
    static std::atomic<long> replacements{0};
    const long at = killBeforeFileWriteAt();
    if (at > 0 && ++replacements == at) ::raise(SIGKILL);
}

// A temporary file next to the target, named uniquely so that two writers never share one;
// removed unless it was renamed into place.
class PendingFile {
public:
    explicit PendingFile(const fs::path& target) : fullDiskForTests_(failedForTests("TQ_FAIL_FILE_WRITE", target)) {
        std::string pattern = temporaryPatternFor(target);
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0) fail("cannot create a temporary file for", target, errno);
        path_ = pattern;
    }
    ~PendingFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!committed_) ::unlink(path_.c_str());
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // `flush`: on disk before the close; a batch brings its files to disk together instead.
    void write(std::string_view text, mode_t mode, bool flush = true) {
        if (::fchmod(fd_, mode) != 0) fail("cannot set the mode of", path_, errno);
        if (const int err = fullDiskForTests_ ? ENOSPC : writeAll(fd_, text)) fail("cannot write", path_, err);
        if (flush) {
            if (const int err = flushFd(fd_)) fail("cannot flush", path_, err);
        }
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) fail("cannot close", path_, errno);
    }
    // The one place where a file is replaced.
    void commit(const fs::path& target) {
        killWhenAskedBeforeFileWrite();
        if (const int err = renameFile(path_, target)) fail("cannot rename into", target, err);
        committed_ = true;
        ++counters().replaced;
    }
    // The written file is kept where it is, for a batch to rename later.
    fs::path keep() {
        committed_ = true;
        return path_;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
    bool fullDiskForTests_ = false;
};

// The file flushed and renamed into place; its folder is not flushed.
void replaceFile(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    PendingFile pending(target);
    pending.write(text, modeFor(target, mode));
    pending.commit(target);
}

fs::path folderOf(const fs::path& target) {
    const fs::path parent = target.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

}  // namespace

mode_t executableModeFor(const fs::path& target) {
    const mode_t mode = modeFor(target, std::nullopt);
    return mode | ((mode & 0444) >> 2);
}

void syncFolder(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open folder", dir, errno);
    const int err = flushFd(fd);
    ::close(fd);
    if (err != 0) fail("cannot flush folder", dir, err);
}

void writeFileAtomic(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    replaceFile(target, text, mode);
    syncFolder(target.parent_path());
}

mode_t replacementMode(const fs::path& target) { return modeFor(target, std::nullopt); }

namespace {

// syncfs reports the write-back errors of the file system from Linux 5.8 on; before, it cannot
// tell a failed write, and a batch flushes each of its files instead.
bool syncfsReportsErrors() {
    static const bool reports = [] {
        utsname u{};
        int major = 0, minor = 0;
        if (::uname(&u) != 0 || std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
        return major > 5 || (major == 5 && minor >= 8);
    }();
    return reports;
}

// A batch of at most this many files flushes each of them instead: a syncfs writes back all
// the file system holds, other programs' data too, which costs more than a few fsyncs.
constexpr size_t kFewFiles = 8;

}  // namespace

FolderFlush::FolderFlush(FolderFlush&& other) noexcept
    : staged_(std::move(other.staged_)), stagedAt_(std::move(other.stagedAt_)), folders_(std::move(other.folders_)) {
    other.staged_.clear();
    other.stagedAt_.clear();
    other.folders_.clear();
}

FolderFlush& FolderFlush::operator=(FolderFlush&& other) noexcept {
    if (this == &other) return *this;
    try {
        flush();
    } catch (...) {
    }
    staged_ = std::move(other.staged_);
    stagedAt_ = std::move(other.stagedAt_);
    folders_ = std::move(other.folders_);
    other.staged_.clear();
    other.stagedAt_.clear();
    other.folders_.clear();
    return *this;
}

FolderFlush::~FolderFlush() {
    try {
        flush();
    } catch (...) {
        // The caller that wanted to know has flushed before; what failed here stays as it was.
    }
}

void FolderFlush::write(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    const fs::path folder = folderOf(target);
    if (std::none_of(folders_.begin(), folders_.end(), [&](const Folder& f) { return f.path == folder; })) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) fail("cannot open folder", folder, errno);
        struct stat st {};
        if (::fstat(fd, &st) != 0) {
            const int err = errno;
            ::close(fd);
            fail("cannot open folder", folder, err);
        }
        folders_.push_back({folder, fd, st.st_dev});
    }
    // A target the rename could never replace is refused now, not at the batch's end.
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) fail("cannot rename into", target, EISDIR);
    const auto earlier = stagedAt_.find(target.native());
    const mode_t m = mode ? *mode : earlier != stagedAt_.end() ? staged_[earlier->second].mode : replacementMode(target);
    PendingFile file(target);
    file.write(text, m, false);
    if (earlier != stagedAt_.end()) {
        // The later text replaces the earlier one, which is never put in place.
        Staged& old = staged_[earlier->second];
        ::unlink(old.temp.c_str());
        old.temp.clear();
    }
    staged_.push_back({file.keep().native(), target.native(), m, false, {}});
    stagedAt_[target.native()] = staged_.size() - 1;
}

void FolderFlush::writeFirst(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    write(target, text, mode);
    std::rotate(staged_.begin(), staged_.end() - 1, staged_.end());
    for (size_t i = 0; i < staged_.size(); ++i)
        if (!staged_[i].temp.empty()) stagedAt_[staged_[i].target] = i;
}

void FolderFlush::writeAfterOthers(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    write(target, text, mode);
    staged_.back().afterOthers = true;
}

void FolderFlush::writeInGroup(const fs::path& target, std::string_view text, const std::string& group) {
    write(target, text);
    staged_.back().group = group;
}

void FolderFlush::withdraw(const fs::path& target) noexcept {
    const auto at = stagedAt_.find(target.native());
    if (at == stagedAt_.end()) return;
    Staged& s = staged_[at->second];
    ::unlink(s.temp.c_str());
    s.temp.clear();
    stagedAt_.erase(at);
}

void FolderFlush::discard() noexcept {
    for (const Staged& s : staged_) {
        if (!s.temp.empty()) ::unlink(s.temp.c_str());
    }
    for (const Folder& f : folders_) ::close(f.fd);
    staged_.clear();
    stagedAt_.clear();
    folders_.clear();
}

void FolderFlush::flush() {
    if (!pending()) return;
    notPlaced_.clear();
    // Nothing is put in place when the data cannot be brought to disk.
    const auto noneInPlace = [&] {
        for (const Staged& s : staged_)
            if (!s.temp.empty()) notPlaced_.push_back(s.target);
    };
    // Every text on disk before the first rename: a target is never replaced by a file whose
    // text a crash could still lose.
    if (syncfsReportsErrors() && stagedAt_.size() > kFewFiles) {
        std::vector<dev_t> synced;
        for (const Folder& f : folders_) {
            if (std::find(synced.begin(), synced.end(), f.device) != synced.end()) continue;
            synced.push_back(f.device);
            if (const int err = flushFileSystem(f.fd)) {
                const fs::path where = f.path;
                noneInPlace();
                discard();
                fail("cannot bring to disk the files written into", where, err);
            }
        }
    } else {
        for (const Staged& s : staged_) {
            if (s.temp.empty()) continue;
            const int fd = ::open(s.temp.c_str(), O_RDONLY | O_CLOEXEC);
            const int err = fd < 0 ? errno : flushFd(fd);
            if (fd >= 0) ::close(fd);
            if (err != 0) {
                const fs::path target = s.target;
                noneInPlace();
                discard();
                fail("cannot flush", target, err);
            }
        }
    }
    // In place, in the order written. A file that cannot be renamed does not keep the others
    // from their place; it is said below.
    std::string notReplaced;
    int renameError = 0;
    std::set<std::string> groupsLeft;  // groups with a file left as it was
    const auto leave = [&](Staged& s) {
        ::unlink(s.temp.c_str());
        notPlaced_.push_back(s.target);
        if (!s.group.empty()) groupsLeft.insert(s.group);
    };
    for (Staged& s : staged_) {
        if (s.temp.empty()) continue;
        if ((s.afterOthers && !notPlaced_.empty()) || (!s.group.empty() && groupsLeft.count(s.group) != 0)) {
            leave(s);
            s.temp.clear();
            continue;
        }
        killWhenAskedBeforeFileWrite();
        if (const int err = renameFile(s.temp, s.target)) {
            renameError = err;
            leave(s);
            notReplaced += (notReplaced.empty() ? "" : ", ") + s.target;
        } else {
            ++counters().replaced;
        }
        s.temp.clear();
    }
    // The renames on disk: each folder once.
    std::string notFlushed;
    int folderError = 0;
    for (const Folder& f : folders_) {
        if (const int err = flushFd(f.fd)) {
            folderError = err;
            notFlushed += (notFlushed.empty() ? "" : ", ") + f.path.string();
        }
    }
    discard();
    if (renameError != 0) fail("cannot rename into", notReplaced, renameError);
    if (folderError != 0) fail("cannot flush folder", notFlushed, folderError);
}

void appendFileSynced(const fs::path& path, std::string_view text, std::optional<mode_t> modeIfNew) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        writeFileAtomic(path, text, modeIfNew);
        return;
    }
    if (fd < 0 && errno == ELOOP) {
        // A link in the file's place is replaced by a file, as a whole-file write replaces it,
        // instead of being written through.
        std::ifstream in(path, std::ios::binary);
        std::ostringstream old;
        if (in) old << in.rdbuf();
        writeFileAtomic(path, old.str() + std::string(text), modeIfNew);
        return;
    }
    if (fd < 0) fail("cannot open", path, errno);
    killWhenAskedBeforeFileWrite();
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        fail("cannot append to", path, err);
    }
    if (const int err = failedForTests("TQ_FAIL_FILE_WRITE", path) ? ENOSPC : writeAll(fd, text)) {
        // What got written is taken back: the file is as it was.
        if (::ftruncate(fd, st.st_size) == 0) flushFd(fd);
        ::close(fd);
        fail("cannot append to", path, err);
    }
    const int err = flushFd(fd);
    if (::close(fd) != 0 && err == 0) fail("cannot close", path, errno);
    if (err != 0) fail("cannot flush", path, err);
    ++counters().appended;
}

FileWriteCounts fileWriteCounts() {
    Counters& c = counters();
    return FileWriteCounts{c.bytes.load(), c.flushes.load(), c.replaced.load(), c.appended.load()};
}

void killPointBetweenFileChanges() { killWhenAskedBeforeFileWrite(); }

}  // namespace tq
