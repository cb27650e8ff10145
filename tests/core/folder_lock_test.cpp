// The account-folder lock: one writer at a time, readers beside each other and never beside a
// writer, nothing made by a reader, and every failure other than "in use" an error that names
// the folder.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "tq/core/Errors.h"
#include "tq/core/FolderLock.h"
#include "tq/log/Capture.h"

namespace fs = std::filesystem;

namespace {

using tq::FolderLock;

class FolderLockTest : public ::testing::Test {
protected:
    void TearDown() override { FolderLock::lockCallForTests = nullptr; }
    std::string folder() const { return tmp.path.string(); }
    fs::path lockFile() const { return tmp.path / FolderLock::LOCK_FILE; }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(tmp.path)) out.push_back(e.path().filename().string());
        return out;
    }
    TempDir tmp;
};

TEST_F(FolderLockTest, OneWriterAtATimeReadersBesideEachOtherButNeverBesideAWriter) {
    {
        auto writer = FolderLock::tryLock(folder());
        ASSERT_TRUE(writer);
        EXPECT_TRUE(writer->holds());
        EXPECT_TRUE(fs::is_regular_file(lockFile()));
        EXPECT_FALSE(FolderLock::tryLock(folder())) << "a second writer";
        EXPECT_FALSE(FolderLock::tryLock(folder(), false)) << "a reader";
    }
    auto reader = FolderLock::tryLock(folder(), false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->holds());
    EXPECT_TRUE(FolderLock::tryLock(folder(), false)) << "a second reader";
    EXPECT_FALSE(FolderLock::tryLock(folder())) << "a writer";
    reader.reset();
    EXPECT_TRUE(FolderLock::tryLock(folder())) << "released with its holder";
}

TEST_F(FolderLockTest, AReaderMakesNothing) {
    // A folder no locking run has written, and one that does not exist.
    auto reader = FolderLock::tryLock(folder(), false);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(reader->holds());
    EXPECT_TRUE(names().empty());
    auto missing = FolderLock::tryLock((tmp.path / "missing").string(), false);
    ASSERT_TRUE(missing);
    EXPECT_FALSE(fs::exists(tmp.path / "missing"));
}

// As the NFS client locks: on the server, with POSIX record locks, which need the descriptor
// open for writing (a shared lock: for reading). A lock on the folder itself fails there.
int nfsLikeLock(int fd, int cmd, struct flock* lock) {
    const int access = ::fcntl(fd, F_GETFL) & O_ACCMODE;
    const bool writable = access == O_WRONLY || access == O_RDWR;
    const bool readable = access == O_RDONLY || access == O_RDWR;
    if ((lock->l_type == F_WRLCK && !writable) || (lock->l_type == F_RDLCK && !readable) ||
        (cmd != F_OFD_SETLK && cmd != F_SETLK)) {
        errno = EBADF;
        return -1;
    }
    return ::fcntl(fd, cmd, lock);
}

TEST_F(FolderLockTest, WorksWhereLocksNeedADescriptorOpenForWritingAsOnNfs) {
    FolderLock::lockCallForTests = &nfsLikeLock;
    {
        auto writer = FolderLock::tryLock(folder());
        ASSERT_TRUE(writer);
        EXPECT_FALSE(FolderLock::tryLock(folder(), false));
    }
    auto reader = FolderLock::tryLock(folder(), false);
    ASSERT_TRUE(reader);
    EXPECT_TRUE(reader->holds());
}

int noLocks(int, int, struct flock*) {
    errno = ENOLCK;
    return -1;
}

TEST_F(FolderLockTest, AnyOtherFailureIsAnErrorNamingTheFolderAndTheCause) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"no lock service", [] { FolderLock::lockCallForTests = &noLocks; }, "No locks available"},
        {"lock file is a folder", [&] { fs::create_directory(lockFile()); }, "is a folder, not a regular file"},
        {"lock file is a link", [&] { fs::create_symlink(tmp.path / "elsewhere", lockFile()); }, "symbolic links"},
        {"folder missing", [&] { fs::remove_all(tmp.path); }, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(tmp.path);
        c.make();
        try {
            (void)FolderLock::tryLock(folder());
            ADD_FAILURE() << "no error";
        } catch (const tq::Error& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("cannot lock account folder " + folder()), std::string::npos) << what;
            EXPECT_NE(what.find(c.cause), std::string::npos) << what;
        }
        FolderLock::lockCallForTests = nullptr;
        fs::remove_all(tmp.path);
    }
}

// A lock file that is not a regular file is refused alike by a run that writes and by one that
// only reads, and neither blocks on it: a FIFO would hold a read-only open until a writer came.
TEST_F(FolderLockTest, ALockFileThatIsNotARegularFileIsRefusedAlikeByReaderAndWriterWithoutBlocking) {
    struct Case {
        std::string name;
        std::function<void()> make;
        std::string kind;
    };
    const std::vector<Case> cases = {
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile().c_str(), 0600), 0); }, "is a FIFO, not a regular file"},
        {"a folder", [&] { fs::create_directory(lockFile()); }, "is a folder, not a regular file"},
    };
    for (const auto& c : cases) {
        for (const bool writing : {true, false}) {
            SCOPED_TRACE(c.name + (writing ? ", writer" : ", reader"));
            c.make();
            try {
                (void)FolderLock::tryLock(folder(), writing);
                ADD_FAILURE() << "no error";
            } catch (const tq::Error& e) {
                EXPECT_EQ(std::string(e.what()), "cannot lock account folder " + folder() + ": " + lockFile().string() + " " + c.kind);
            }
            fs::remove_all(lockFile());
        }
    }
}

std::atomic<bool> waitStarted{false};
int noteWait(int fd, int cmd, struct flock* lock) {
    if (cmd == F_OFD_SETLKW) waitStarted = true;
    return ::fcntl(fd, cmd, lock);
}

// A run that waits for a shared folder held by another says once that it waits, and for which
// folder; one that finds it free says nothing.
TEST_F(FolderLockTest, AWaitForAHeldLockIsSaidOnceAndAFreeLockSaysNothing) {
    FolderLock::lockCallForTests = &noteWait;
    tq::log::LogCapture capture;
    { auto free = FolderLock::waitForLock(folder()); }
    EXPECT_TRUE(capture.messages().empty());

    auto held = FolderLock::tryLock(folder());
    ASSERT_TRUE(held);
    waitStarted = false;
    bool took = false;
    std::thread waiter([&] { took = FolderLock::waitForLock(folder()).holds(); });
    for (int i = 0; i < 2000 && !waitStarted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(waitStarted) << "the waiter never waited";
    held.reset();
    waiter.join();
    EXPECT_TRUE(took);
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<tq::log::Level, std::string>>{
                                     {tq::log::Level::INFO, "Waiting for folder " + folder() + ": another run holds its lock"}}));
}

}  // namespace
