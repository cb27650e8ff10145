#include "tq/core/FolderLock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tq/core/Errors.h"

namespace fs = std::filesystem;

namespace tq {

namespace {

int requestLock(int fd, struct flock* lock) {
    if (FolderLock::lockCallForTests) return FolderLock::lockCallForTests(fd, F_OFD_SETLK, lock);
    return ::fcntl(fd, F_OFD_SETLK, lock);
}

[[noreturn]] void lockFailed(const std::string& folder, const std::string& what, int err) {
    throw Error("cannot lock account folder " + folder + ": " + what + ": " + std::strerror(err));
}

}  // namespace

std::optional<FolderLock> FolderLock::tryLock(const std::string& folder, bool writing) {
    const fs::path file = fs::path(folder) / LOCK_FILE;
    const int flags = writing ? O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_NOFOLLOW | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(file.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0 && !writing && errno == ENOENT) return FolderLock(-1);
    if (fd < 0) lockFailed(folder, "cannot open " + file.string(), errno);

    struct flock lock {};
    lock.l_type = writing ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;  // the whole file, however long
    int rc;
    do {
        rc = requestLock(fd, &lock);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return FolderLock(fd);
    const int saved = errno;
    ::close(fd);
    if (saved == EAGAIN || saved == EACCES) return std::nullopt;
    lockFailed(folder, "lock on " + file.string() + " refused", saved);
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
