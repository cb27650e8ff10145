#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/Errors.h"

namespace fs = std::filesystem;

namespace {

class AtomicFile : public ::testing::Test {
protected:

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Every name in the folder: what a writer leaves behind.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t modeOf(const fs::path& p) {
        struct stat st {};
        ::stat(p.c_str(), &st);
        return st.st_mode & 07777;
    }

    TempDir tmp;
    const fs::path dir = tmp.path;
};

// Lowers the file size limit for the scope, so that a write past it fails (EFBIG) as a full
// disk would.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit low = saved_;
        low.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &low);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

private:
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(AtomicFile, ReplacesTheFileAndLeavesNoTemporaryFile) {
    const fs::path target = dir / "revert.json";
    tq::writeFileAtomic(target, "old\n");
    tq::writeFileAtomic(target, "new text\n");
    EXPECT_EQ(read(target), "new text\n");
    EXPECT_EQ(names(), std::vector<std::string>{"revert.json"});
}

TEST_F(AtomicFile, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
    const fs::path target = dir / "main.tf";
    tq::writeFileAtomic(target, "old\n");
    {
        FileSizeLimit limit(16);
        EXPECT_THROW(tq::writeFileAtomic(target, std::string(4096, 'x')), tq::Error);
    }
    EXPECT_EQ(read(target), "old\n");
    EXPECT_EQ(names(), std::vector<std::string>{"main.tf"});
}

TEST_F(AtomicFile, AFolderThatIsNotThereIsAnErrorNamingTheTarget) {
    const fs::path target = dir / "missing" / "discovery.json";
    try {
        tq::writeFileAtomic(target, "{}\n");
        FAIL() << "no error";
    } catch (const tq::Error& e) {
        EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(AtomicFile, ModeIsTheGivenOneElseTheTargetsOwn) {
    const fs::path record = dir / "revert.json";
    tq::writeFileAtomic(record, "{}\n", 0600);
    EXPECT_EQ(modeOf(record), 0600u);

    // An import list made executable keeps that through later writes.
    const fs::path script = dir / "terraform-import.sh";
    tq::writeFileAtomic(script, "#!/bin/sh\n");
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    const mode_t before = modeOf(script);
    tq::writeFileAtomic(script, "#!/bin/sh\nterraform import a b\n");
    EXPECT_EQ(modeOf(script), before);
    EXPECT_TRUE(modeOf(script) & S_IXUSR);
}

// A script is executable from the moment it is in place, however it is made: no crash can
// leave one that cannot be run. Whoever may read it may run it; a mode it has is kept.
TEST_F(AtomicFile, AScriptGetsItsExecuteBitsWhenItIsMade) {
    const fs::path plain = dir / "plain.tf";
    tq::writeFileAtomic(plain, "\n");
    const mode_t expected = modeOf(plain) | ((modeOf(plain) & 0444) >> 2);  // 0755 under umask 022
    const fs::path whole = dir / "terraform-import-subnets.sh", appended = dir / "terraform-import-associations.sh";
    tq::writeFileAtomic(whole, "#!/bin/sh\n", tq::executableModeFor(whole));
    tq::appendFileSynced(appended, "#!/bin/sh\n", tq::executableModeFor(appended));
    EXPECT_EQ(modeOf(whole), expected);
    EXPECT_EQ(modeOf(appended), expected);
    EXPECT_TRUE(expected & S_IXUSR);
    fs::permissions(whole, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(tq::executableModeFor(whole), 0700u);
    // An append to a file that is there leaves its mode alone.
    tq::appendFileSynced(whole, "true\n", 0777);
    EXPECT_EQ(modeOf(whole), 0600u);
}

TEST_F(AtomicFile, WritersInOneFolderNeverShareATemporaryFile) {
    const fs::path target = dir / "vnet.tf";
    const std::string a(64 * 1024, 'a');
    const std::string b(64 * 1024, 'b');
    std::vector<std::thread> writers;
    for (const std::string* text : {&a, &b}) {
        writers.emplace_back([&target, text] {
            for (int i = 0; i < 50; ++i) tq::writeFileAtomic(target, *text);
        });
    }
    for (auto& t : writers) t.join();
    const std::string found = read(target);
    EXPECT_TRUE(found == a || found == b) << "a mix of both writers, " << found.size() << " bytes";
    EXPECT_EQ(names(), std::vector<std::string>{"vnet.tf"});
}

// The cost of a write is the text written: an append writes the new lines alone, in place, and
// a failed one takes them back.
TEST_F(AtomicFile, AnAppendWritesOnlyItsLinesInPlaceAndAFailedOneLeavesTheFileAsItWas) {
    const fs::path script = dir / "terraform-import.sh";
    const std::string head(64 * 1024, '#');
    tq::appendFileSynced(script, head);  // a missing file is made whole
    fs::permissions(script, fs::perms::owner_exec, fs::perm_options::add);
    struct stat before {};
    ::stat(script.c_str(), &before);

    const tq::FileWriteCounts c0 = tq::fileWriteCounts();
    tq::appendFileSynced(script, "terraform import a b\n");
    const tq::FileWriteCounts c1 = tq::fileWriteCounts();
    EXPECT_EQ(c1.bytes - c0.bytes, 21u);
    EXPECT_EQ(c1.flushes - c0.flushes, 1u);
    EXPECT_EQ(c1.replaced - c0.replaced, 0u);
    struct stat after {};
    ::stat(script.c_str(), &after);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(modeOf(script), before.st_mode & 07777);
    EXPECT_EQ(read(script), head + "terraform import a b\n");
    {
        FileSizeLimit limit(head.size() + 32);
        EXPECT_THROW(tq::appendFileSynced(script, std::string(4096, 'x')), tq::Error);
    }
    EXPECT_EQ(read(script), head + "terraform import a b\n");
    EXPECT_EQ(names(), std::vector<std::string>{"terraform-import.sh"});
}

// A batch pays per folder, not per file: its texts are brought to disk together (one syncfs per
// file system), and only then renamed into place; each folder is flushed once. A batch of a few
// files flushes each of them instead, still all before the first rename.
TEST_F(AtomicFile, FilesWrittenTogetherAreInPlaceOnlyAfterOneFlushForAll) {
    fs::create_directories(dir / "tq-records");
    tq::writeFileAtomic(dir / "a.tf", "old a\n");
    fs::permissions(dir / "a.tf", fs::perms::owner_exec, fs::perm_options::add);
    const mode_t aMode = modeOf(dir / "a.tf");
    std::vector<std::string> expected = {"a.tf", "tq-records"};
    const tq::FileWriteCounts c0 = tq::fileWriteCounts();
    tq::FolderFlush folders;
    folders.write(dir / "a.tf", "a.tf");
    for (int n = 0; n < 20; ++n) {
        const std::string name = "v" + std::to_string(n) + ".tf";
        folders.write(dir / name, name);
        expected.push_back(name);
    }
    folders.write(dir / "tq-records/in.yaml", "in.yaml");
    folders.write(dir / "a.tf", "a.tf again");
    folders.write(dir / "tq-records/record", "{}", 0600);
    EXPECT_TRUE(folders.pending());
    const tq::FileWriteCounts c1 = tq::fileWriteCounts();
    EXPECT_EQ(c1.flushes - c0.flushes, 0u);
    EXPECT_EQ(c1.replaced - c0.replaced, 0u);
    // Nothing in place yet: the targets are as they were.
    EXPECT_EQ(read(dir / "a.tf"), "old a\n");
    EXPECT_FALSE(fs::exists(dir / "v0.tf"));

    folders.flush();
    EXPECT_FALSE(folders.pending());
    const tq::FileWriteCounts c2 = tq::fileWriteCounts();
    EXPECT_EQ(c2.flushes - c1.flushes, 3u);    // one syncfs, the two folders once each
    EXPECT_EQ(c2.replaced - c1.replaced, 23u);  // a.tf once: the later text
    EXPECT_EQ(read(dir / "a.tf"), "a.tf again");
    EXPECT_EQ(modeOf(dir / "a.tf"), aMode);
    EXPECT_EQ(modeOf(dir / "tq-records/record"), 0600u);
    EXPECT_EQ(read(dir / "tq-records/in.yaml"), "in.yaml");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    folders.flush();  // nothing left: no cost
    EXPECT_EQ(tq::fileWriteCounts().flushes, c2.flushes);

    folders.write(dir / "b.tf", "b");
    folders.write(dir / "c.tf", "c");
    EXPECT_FALSE(fs::exists(dir / "b.tf"));
    folders.flush();
    EXPECT_EQ(tq::fileWriteCounts().flushes - c2.flushes, 3u);  // the two files, the folder
    EXPECT_EQ(read(dir / "b.tf") + read(dir / "c.tf"), "bc");
}

// A batch is never left behind: what a writer holds when it goes away (a run that stops on an
// exception) is put in place; a write that fails leaves the others of the batch as they were.
TEST_F(AtomicFile, ABatchGoingAwayIsPutInPlaceAndAFailedWriteInItKeepsTheOthers) {
    tq::writeFileAtomic(dir / "b.tf", "old b\n");
    {
        tq::FolderFlush folders;
        folders.write(dir / "a.tf", "new a\n");
        {
            FileSizeLimit limit(16);
            EXPECT_THROW(folders.write(dir / "b.tf", std::string(4096, 'x')), tq::Error);
        }
        folders.write(dir / "c.tf", "new c\n");
    }
    EXPECT_EQ(read(dir / "a.tf"), "new a\n");
    EXPECT_EQ(read(dir / "b.tf"), "old b\n");
    EXPECT_EQ(read(dir / "c.tf"), "new c\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.tf", "b.tf", "c.tf"}));

    // A batch whose folder went away: the error names the target, nothing is left behind.
    const fs::path gone = dir / "gone";
    fs::create_directories(gone);
    tq::FolderFlush folders;
    folders.write(gone / "x.tf", "x");
    fs::remove_all(gone);
    EXPECT_THROW(folders.flush(), tq::Error);
    EXPECT_FALSE(folders.pending());
}

// A file that cannot be renamed into place keeps back the files of its group written after it
// and those written to follow all the others, and the batch names every file it left as it was;
// a withdrawn file is never put in place.
TEST_F(AtomicFile, AFailedRenameKeepsBackItsGroupAndTheFilesThatFollowAllOthers) {
    for (const char* name : {"a1.tf", "a2.tf", "b1.tf", "b2.tf", "c.tf", "list.sh"}) tq::writeFileAtomic(dir / name, "old\n");
    static fs::path failing;
    failing = dir / "a1.tf";
    struct RenameFails {
        RenameFails() {
            tq::fileCallsForTests.rename = [](const char* from, const char* to) {
                if (fs::path(to) != failing) return ::rename(from, to);
                errno = EIO;
                return -1;
            };
        }
        ~RenameFails() { tq::fileCallsForTests.rename = nullptr; }
    };
    const auto batch = [&](tq::FolderFlush& folders) {
        folders.writeInGroup(dir / "a1.tf", "new\n", "a");
        folders.writeInGroup(dir / "b1.tf", "new\n", "b");
        folders.writeInGroup(dir / "a2.tf", "new\n", "a");
        folders.write(dir / "c.tf", "new\n");
        folders.writeInGroup(dir / "b2.tf", "new\n", "b");
        folders.withdraw(dir / "b2.tf");
        folders.writeAfterOthers(dir / "list.sh", "new\n");
    };
    const auto texts = [&] {
        std::string out;
        for (const char* name : {"a1.tf", "a2.tf", "b1.tf", "b2.tf", "c.tf", "list.sh"}) out += std::string(name) + ": " + read(dir / name);
        return out;
    };
    {
        RenameFails fails;
        tq::FolderFlush folders;
        batch(folders);
        EXPECT_THROW(folders.flush(), tq::Error);
        EXPECT_EQ(folders.notPlaced(), (std::vector<std::string>{(dir / "a1.tf").string(), (dir / "a2.tf").string(),
                                                                 (dir / "list.sh").string()}));
    }
    EXPECT_EQ(texts(), "a1.tf: old\na2.tf: old\nb1.tf: new\nb2.tf: old\nc.tf: new\nlist.sh: old\n");
    EXPECT_EQ(names(), (std::vector<std::string>{"a1.tf", "a2.tf", "b1.tf", "b2.tf", "c.tf", "list.sh"}));

    tq::FolderFlush folders;
    batch(folders);
    folders.flush();
    EXPECT_TRUE(folders.notPlaced().empty());
    EXPECT_EQ(texts(), "a1.tf: new\na2.tf: new\nb1.tf: new\nb2.tf: old\nc.tf: new\nlist.sh: new\n");
}

}  // namespace
