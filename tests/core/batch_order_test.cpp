// The order a batch of files goes in place by, held by watching its file calls (the flushes and
// the renames) and failing each of them in turn: every text on disk before the first rename, a
// failed flush leaving every target as it was, a failed rename keeping none of the others from
// their place, every failure said, and nothing of the batch left behind.
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/Errors.h"
#include "tq/core/StaleTemporaries.h"

namespace fs = std::filesystem;

namespace batch_order {

struct Call {
    std::string kind;  // "fsync", "syncfs" or "rename"
    std::string path;  // the file or folder flushed, or the file renamed
    std::string to;    // a rename's target
};

std::vector<Call> calls;
size_t failAt = 0;  // the 1-based call that fails; 0: none

std::string pathOf(int fd) {
    char buf[PATH_MAX] = {};
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Records the call; true when it is the one to fail.
bool recordAndFail(Call call) {
    calls.push_back(std::move(call));
    if (calls.size() != failAt) return false;
    errno = EIO;
    return true;
}

int watchedFsync(int fd) { return recordAndFail({"fsync", pathOf(fd), ""}) ? -1 : ::fsync(fd); }
int watchedSyncfs(int fd) { return recordAndFail({"syncfs", pathOf(fd), ""}) ? -1 : ::syncfs(fd); }
int watchedRename(const char* from, const char* to) {
    return recordAndFail({"rename", fs::absolute(from).string(), fs::absolute(to).string()}) ? -1 : ::rename(from, to);
}

std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

class BatchOrder : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        fs::create_directories(records);
        fs::create_directories(root / "a-folder");
        tq::fileCallsForTests = {&watchedFsync, &watchedSyncfs, &watchedRename};
    }
    void TearDown() override { tq::fileCallsForTests = {}; }

    // The folder as an earlier run left it: half of the targets there with old text.
    void lay() {
        calls.clear();
        for (size_t n = 0; n < targets.size(); ++n) {
            if (n % 2 == 0) {
                std::ofstream(targets[n]) << "old " << n;
            } else {
                fs::remove(targets[n]);
            }
        }
    }
    // The batch: every target, the first one twice (the later text counts).
    void writeBatch(tq::FolderFlush& batch) {
        batch.write(targets[0], "overwritten");
        for (size_t n = 0; n < targets.size(); ++n) batch.write(targets[n], "new " + std::to_string(n));
    }
    std::string oldText(size_t n) const { return n % 2 == 0 ? "old " + std::to_string(n) : ""; }
    std::string newText(size_t n) const { return "new " + std::to_string(n); }
    std::vector<std::string> temporaries() const {
        std::vector<std::string> out;
        for (const auto& folder : {root, records})
            for (const auto& e : fs::directory_iterator(folder))
                if (e.path().filename().string().starts_with(tq::kTemporaryMark)) out.push_back(e.path().string());
        return out;
    }

    TempDir tmp;
    const fs::path root = fs::absolute(tmp.path);
    const fs::path records = root / "tq-records";
    std::vector<fs::path> targets = [this] {
        std::vector<fs::path> out;
        for (int n = 0; n < GetParam(); ++n) out.push_back((n % 3 == 2 ? records : root) / ("f" + std::to_string(n) + ".tf"));
        return out;
    }();
};

TEST_P(BatchOrder, EveryTextIsOnDiskBeforeTheFirstRenameAndEachFailedCallIsSaid) {
    // A clean batch: the calls in the order made.
    lay();
    {
        tq::FolderFlush batch;
        writeBatch(batch);
        // A folder is never taken for a target: refused when written, the batch goes on.
        try {
            batch.write(root / "a-folder", "text");
            ADD_FAILURE() << "a folder was taken for a target";
        } catch (const tq::Error& e) {
            EXPECT_NE(std::string(e.what()).find((root / "a-folder").string()), std::string::npos) << e.what();
        }
        EXPECT_TRUE(calls.empty()) << "a call before the flush: " << calls.front().kind;
        batch.flush();
    }
    EXPECT_TRUE(fs::is_directory(root / "a-folder"));
    for (size_t n = 0; n < targets.size(); ++n) EXPECT_EQ(read(targets[n]), newText(n)) << targets[n];
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
    const std::vector<Call> clean = calls;

    std::map<std::string, std::string> renamedTo;  // temporary -> target
    size_t firstRename = clean.size(), lastRename = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        if (clean[i].kind != "rename") continue;
        firstRename = std::min(firstRename, i);
        lastRename = i;
        renamedTo[clean[i].path] = clean[i].to;
        EXPECT_TRUE(fs::path(clean[i].path).filename().string().starts_with(tq::kTemporaryMark)) << clean[i].path;
        EXPECT_EQ(fs::path(clean[i].path).parent_path(), fs::path(clean[i].to).parent_path()) << clean[i].path;
    }
    ASSERT_EQ(renamedTo.size(), targets.size());  // each target once: the first one's earlier text never goes in place
    // Every temporary file on disk before the first rename: by a syncfs of its file system, or
    // an fsync of its own.
    bool synced = false;
    std::vector<std::string> flushedFiles;
    for (size_t i = 0; i < firstRename; ++i) {
        synced = synced || clean[i].kind == "syncfs";
        if (clean[i].kind == "fsync") flushedFiles.push_back(clean[i].path);
    }
    for (const auto& [temp, target] : renamedTo)
        EXPECT_TRUE(synced || std::count(flushedFiles.begin(), flushedFiles.end(), temp) == 1) << temp << " not flushed first";
    // Each folder flushed after its last rename.
    for (const auto& folder : {root, records}) {
        bool after = false;
        for (size_t i = lastRename + 1; i < clean.size(); ++i) after = after || (clean[i].kind == "fsync" && clean[i].path == folder.string());
        EXPECT_TRUE(after) << folder << " not flushed after the renames";
    }

    // Each call failed in turn.
    for (size_t fail = 1; fail <= clean.size(); ++fail) {
        SCOPED_TRACE("failed call " + std::to_string(fail) + ": " + clean[fail - 1].kind + " " + clean[fail - 1].path);
        lay();
        failAt = fail;
        std::string error;
        {
            tq::FolderFlush batch;
            writeBatch(batch);
            try {
                batch.flush();
            } catch (const tq::Error& e) {
                error = e.what();
            }
            EXPECT_FALSE(batch.pending());
        }
        failAt = 0;
        EXPECT_FALSE(error.empty()) << "the failure was not said";
        const Call& failed = clean[fail - 1];
        for (size_t n = 0; n < targets.size(); ++n) {
            const std::string now = fs::exists(targets[n]) ? read(targets[n]) : "";
            if (fail - 1 < firstRename) {
                EXPECT_EQ(now, oldText(n)) << targets[n] << " replaced though its text may not be on disk";
            } else if (failed.kind == "rename" && failed.to == targets[n].string()) {
                EXPECT_EQ(now, oldText(n)) << targets[n];
                EXPECT_NE(error.find(targets[n].string()), std::string::npos) << error;
            } else {
                EXPECT_EQ(now, newText(n)) << targets[n] << " kept from its place by another's failure";
            }
        }
        EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
}

// A few files are flushed one by one, more with one syncfs: both ways are held.
INSTANTIATE_TEST_SUITE_P(FewAndMany, BatchOrder, ::testing::Values(4, 14));

}  // namespace batch_order
