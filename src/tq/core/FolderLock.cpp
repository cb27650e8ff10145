#include "tq/core/FolderLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tq/core/Errors.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq {

namespace {

int requestLock(int fd, int cmd, struct flock* lock) {
    if (FolderLock::lockCallForTests) return FolderLock::lockCallForTests(fd, cmd, lock);
    return ::fcntl(fd, cmd, lock);
}

[[noreturn]] void lockFailed(const std::string& folder, const std::string& what, int err) {
    throw Error("cannot lock " + folder + ": " + what + ": " + std::strerror(err));
}

std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISSOCK(mode)) return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    return "not a regular file";
}

[[noreturn]] void notAFile(const std::string& folder, const fs::path& file, mode_t mode) {
    throw Error("cannot lock " + folder + ": " + file.string() + " is " + kindOf(mode) + ", not a regular file");
}

}  // namespace

std::optional<FolderLock> FolderLock::tryLock(const std::string& folder, bool writing) {
    return take("account folder " + folder, folder, writing, false);
}

FolderLock FolderLock::waitForLock(const std::string& folder) { return *take("folder " + folder, folder, true, true); }

std::optional<FolderLock> FolderLock::take(const std::string& named, const std::string& folder, bool writing, bool wait) {
    const fs::path file = fs::path(folder) / LOCK_FILE;
    // Nothing but a regular file will do, for a reader as for a writer: a FIFO must not hold
    // the open, nor a folder pass for a lock.
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) notAFile(named, file, st.st_mode);
    const int flags = O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | (writing ? O_RDWR | O_CREAT : O_RDONLY);
    int fd;
    do {
        fd = ::open(file.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && !writing && errno == ENOENT) return FolderLock(-1);
    if (fd < 0) lockFailed(named, "cannot open " + file.string(), errno);
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int saved = errno;
        ::close(fd);
        lockFailed(named, "cannot check " + file.string(), saved);
    }
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        notAFile(named, file, opened.st_mode);
    }

    struct flock lock {};
    lock.l_type = writing ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;  // the whole file, however long
    // First without waiting: a run that has to wait says so once, or it would seem to hang.
    int rc;
    do {
        rc = requestLock(fd, F_OFD_SETLK, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0 && wait && (errno == EAGAIN || errno == EACCES)) {
        log::getLogger("tq").info("Waiting for " + named + ": another run holds its lock");
        do {
            rc = requestLock(fd, F_OFD_SETLKW, &lock);
        } while (rc != 0 && errno == EINTR);
    }
    if (rc == 0) return FolderLock(fd);
    const int saved = errno;
    ::close(fd);
    if (!wait && (saved == EAGAIN || saved == EACCES)) return std::nullopt;
    lockFailed(named, "lock on " + file.string() + " refused", saved);
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace tq
