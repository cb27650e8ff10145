#pragma once
// An exclusive advisory lock on a folder, held while the object lives: two runs that would
// change one folder at once find out before either changes anything. The lock is taken on the
// folder itself, so nothing is written into it (a dry run leaves it byte for byte as it was),
// and the kernel releases it when the process ends, however it ends.
#include <optional>
#include <string>

namespace tq {

class FolderLock {
public:
    // The lock, or nullopt when another process holds it. A folder that cannot be opened is an
    // Error.
    static std::optional<FolderLock> tryLock(const std::string& folder);

    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace tq
