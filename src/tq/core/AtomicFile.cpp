#include "tq/core/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tq/core/Errors.h"

namespace fs = std::filesystem;

namespace tq {

namespace {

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
// its N-th file replacement (the rename that puts a written file in place), as a crash or an
// operator's kill would stop it there. Unset, or not a positive number: no effect.
long killBeforeReplacementAt() {
    static const long at = [] {
        const char* text = std::getenv("TQ_KILL_BEFORE_FILE_REPLACEMENT");
        if (!text || !*text) return 0L;
        char* end = nullptr;
        const long n = std::strtol(text, &end, 10);
        return *end == '\0' && n > 0 ? n : 0L;
    }();
    return at;
}

void killWhenAskedBeforeReplacement() {
    static std::atomic<long> replacements{0};
    const long at = killBeforeReplacementAt();
    if (at > 0 && ++replacements == at) ::raise(SIGKILL);
}

// A temporary file next to the target, named uniquely so that two writers never share one;
// removed unless it was renamed into place.
class PendingFile {
public:
    explicit PendingFile(const fs::path& target) {
        std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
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

    void write(std::string_view text, mode_t mode) {
        if (::fchmod(fd_, mode) != 0) fail("cannot set the mode of", path_, errno);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) fail("cannot write", path_, n < 0 ? errno : EIO);
            done += static_cast<size_t>(n);
        }
        if (::fsync(fd_) != 0) fail("cannot flush", path_, errno);
        const int rc = ::close(fd_);
        fd_ = -1;
        if (rc != 0) fail("cannot close", path_, errno);
    }
    void commit(const fs::path& target) {
        killWhenAskedBeforeReplacement();
        if (::rename(path_.c_str(), target.c_str()) != 0) fail("cannot rename into", target, errno);
        committed_ = true;
    }

private:
    fs::path path_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace

void syncFolder(const fs::path& folder) {
    const fs::path dir = folder.empty() ? fs::path(".") : folder;
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail("cannot open folder", dir, errno);
    const int rc = ::fsync(fd);
    const int saved = errno;
    ::close(fd);
    if (rc != 0) fail("cannot flush folder", dir, saved);
}

void writeFileAtomic(const fs::path& target, std::string_view text, std::optional<mode_t> mode) {
    {
        PendingFile pending(target);
        pending.write(text, modeFor(target, mode));
        pending.commit(target);
    }
    syncFolder(target.parent_path());
}

}  // namespace tq
