#pragma once
// An advisory lock on an account folder, held while the object lives: two runs that would
// change one folder at once find out before either changes anything. The lock is a record lock
// (fcntl, per open file) on the lock file LOCK_FILE inside the folder, which works on local
// disks and on NFS alike (there the server keeps it; a lock on the folder itself would need a
// descriptor open for writing, which a folder cannot have). The kernel releases it when the
// process ends, however it ends.
//
// A run that writes opens the lock file for writing, creating it when missing, and takes an
// exclusive lock. A run that only reads (a dry run) creates nothing: it opens the lock file
// read-only and takes a shared lock, so that it waits for no other reader and a writer finds
// it; a folder without a lock file (or without the folder) has never been written by a run
// that locks, and is read without a lock. Both refuse a lock file that is not a regular file
// (a folder, a FIFO, ...) alike, and neither blocks on opening it.
#include <fcntl.h>

#include <optional>
#include <string>

namespace tq {

class FolderLock {
public:
    // Hidden, so the S3 backup never copies it.
    static inline const std::string LOCK_FILE = ".tq-lock";

    // The lock, or nullopt when another run holds it. `writing`: the run may change the folder
    // (see above). Any other failure (the lock file cannot be opened or made, the lock refused
    // for another reason than "in use") is an Error naming the folder and the cause.
    static std::optional<FolderLock> tryLock(const std::string& folder, bool writing = true);

    // The lock of a run that writes, waiting while another run holds it: for a folder that
    // runs share and each holds for a moment only (the module folder).
    static FolderLock waitForLock(const std::string& folder);

    // Tests stand in for the lock request (fcntl(fd, F_OFD_SETLK or F_OFD_SETLKW, lock)) to see what it is
    // asked, or to fail it as a file system would.
    using LockCall = int (*)(int fd, int cmd, struct flock* lock);
    static inline LockCall lockCallForTests = nullptr;

    FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FolderLock& operator=(FolderLock&& other) noexcept;
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock();

    // False for a read without a lock file: nothing is held.
    bool holds() const { return fd_ >= 0; }

private:
    explicit FolderLock(int fd) : fd_(fd) {}
    // `named`: the folder as errors name it.
    static std::optional<FolderLock> take(const std::string& named, const std::string& folder, bool writing, bool wait);
    int fd_ = -1;
};

}  // namespace tq
