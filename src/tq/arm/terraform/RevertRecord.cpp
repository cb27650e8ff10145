// The revert record of an account: "revert.json" in the account's record folder. It is the
// only copy of what a revert needs, so it is written crash-safe: a unique temporary file in the
// same folder, flushed to disk, renamed over the record, and the folder flushed too; it is
// readable by its owner only, and read back after writing. A store of the text last stored
// writes nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/AtomicFile.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

std::string sysError(const std::string& what, const fs::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

// The record's bytes, from a regular file of its own: a link is refused, as it could lead a
// revert to another account's record.
std::string readRecordFile(const fs::path& p) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw ValueError("revert record " + p.string() + " is a symbolic link -- refused");
        throw ValueError(sysError("cannot open the revert record", p));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ValueError("revert record " + p.string() + " is not a regular file");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            throw ValueError(sysError("cannot read the revert record", p));
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

}  // namespace

fs::path FileWriter::recordFolder() const {
    return folder() / safeFileName(res::Globals::getRelativeTmpPath());
}

fs::path FileWriter::revertInfoPath() const { return recordFolder() / REVERT_INFO; }

// Anything at the record's place counts: a dangling link or a folder there is no "nothing to
// revert", and the read below refuses it.
bool FileWriter::isRevertInfoExist() { return fs::exists(fs::symlink_status(revertInfoPath())); }

Value FileWriter::readRevertInfo() {
    const fs::path p = revertInfoPath();
    Value record;
    try {
        record = Value::parse(readRecordFile(p));
    } catch (const Value::parse_error& e) {
        throw ValueError("revert record " + p.string() + " is not valid JSON: " + e.what());
    }
    if (!record.is_object()) throw ValueError("revert record " + p.string() + " is not a mapping");
    return record;
}

void FileWriter::storeRevertInfo(const Value& revertInfo) { storeRevertText(revertInfo.dump(2) + "\n"); }

void FileWriter::storeRevertRecord(const res::RevertRecord& revertInfo) { storeRevertText(revertInfo.toText()); }

void FileWriter::storeRevertText(std::string text) {
    const fs::path target = revertInfoPath();
    if (!mayChange("store the revert record " + target.string())) return;
    if (target == storedRevertPath_ && text == storedRevertText_) {
        // Nothing changed since the last store, and the file is still the one written then.
        struct stat st {};
        if (::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == text.size()) return;
    }
    storedRevertPath_.clear();
    // The record folder's own entry is flushed when it is made, and at the run's first store
    // (an earlier run may have made it and stopped before).
    const bool firstStore = storedRevertText_.empty();
    if (fs::create_directories(target.parent_path()) || firstStore) syncFolder(target.parent_path().parent_path());
    writeFileAtomic(target, text, S_IRUSR | S_IWUSR);
    // What a later revert reads must be what this run holds: the bytes on disk are the ones
    // written, which parse back to the record key for key.
    if (readRecordFile(target) != text) throw Error("revert record " + target.string() + " did not read back as written");
    storedRevertPath_ = target;
    storedRevertText_ = std::move(text);
}

void FileWriter::deleteRevertInfo() {
    storedRevertPath_.clear();
    storedRevertText_.clear();
    removeAccountFile(revertInfoPath());
}

}  // namespace tq::arm::tf
