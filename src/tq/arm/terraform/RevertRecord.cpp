// The revert record of an account: "revert.json" in the account's record folder. It is the
// only copy of what a revert needs, so it is written crash-safe: a unique temporary file in the
// same folder, flushed to disk, renamed over the record, and the folder flushed too; it is
// readable by its owner only, and read back after writing. A store of the text last stored
// writes nothing.
//
// A forward run stores its record before every change, and the record grows with every VNet:
// written whole each time, the bytes per VNet would grow with the estate. So a checkpoint adds
// only the entries set since the last store, one JSON line each, to "revert.journal" beside the
// record (appended in one write and flushed), and the record is written whole again once the
// journal is as large as it, and at the end of the account. The journal's first line holds the
// SHA-256 of the revert.json it extends: a journal left beside another revert.json (one written
// whole after it) is not applied. A last line cut short by a crash was never followed by the
// change it records, and is left out.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/Sha256.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

std::string sysError(const std::string& what, const fs::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

// The journal is rewritten with the record once it is this large, or larger than the record.
constexpr size_t kJournalFloor = 64 * 1024;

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

// The size of a regular file of its own at p (not a link), if there is one.
std::optional<size_t> regularFileSize(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<size_t>(st.st_size);
}

std::string journalHeader(const std::string& recordText) {
    return Value{{"extends_sha256", sha256Hex(recordText)}}.dump() + "\n";
}

// The journal's entries put into the record they extend, in order. Nothing when the journal
// extends another text; a damaged line is refused like a damaged record.
void applyJournal(Value& record, const std::string& recordText, const std::string& journal, const fs::path& p) {
    const size_t headerEnd = journal.find('\n');
    if (headerEnd == std::string::npos) return;  // cut short before its first line was whole
    if (journal.compare(0, headerEnd + 1, journalHeader(recordText)) != 0) return;
    size_t lineNo = 1;
    for (size_t at = headerEnd + 1; at < journal.size(); ++lineNo) {
        const size_t end = journal.find('\n', at);
        if (end == std::string::npos) break;  // the last line, cut short by a crash
        Value line;
        try {
            line = Value::parse(journal.substr(at, end - at));
        } catch (const Value::parse_error& e) {
            throw ValueError("revert journal " + p.string() + " line " + std::to_string(lineNo + 1) +
                             " is not valid JSON: " + e.what());
        }
        if (!line.is_object() || !line.contains("section") || !line["section"].is_string() || !line.contains("key") ||
            !line["key"].is_string() || !line.contains("entry"))
            throw ValueError("revert journal " + p.string() + " line " + std::to_string(lineNo + 1) +
                             " is not a record entry");
        const std::string name = line["section"].get<std::string>();
        // A section first filled since the record was written whole goes after the others.
        if (!record.contains(name)) record[name] = Value::object();
        Value& section = record[name];
        if (!section.is_object())
            throw ValueError("revert journal " + p.string() + " line " + std::to_string(lineNo + 1) +
                             " adds to a section that is not a mapping");
        section[line["key"].get<std::string>()] = std::move(line["entry"]);
        at = end + 1;
    }
}

}  // namespace

fs::path FileWriter::recordFolder() const {
    return folder() / safeFileName(res::Globals::getRelativeTmpPath());
}

fs::path FileWriter::revertInfoPath() const { return recordFolder() / REVERT_INFO; }

fs::path FileWriter::revertJournalPath() const { return recordFolder() / REVERT_JOURNAL; }

// Anything at the record's place counts: a dangling link or a folder there is no "nothing to
// revert", and the read below refuses it.
bool FileWriter::isRevertInfoExist() { return fs::exists(fs::symlink_status(revertInfoPath())); }

Value FileWriter::readRevertInfo() { return readRevertFiles(revertInfoPath()); }

Value FileWriter::readRevertFiles(const fs::path& p) {
    const std::string text = readRecordFile(p);
    Value record;
    try {
        record = Value::parse(text);
    } catch (const Value::parse_error& e) {
        throw ValueError("revert record " + p.string() + " is not valid JSON: " + e.what());
    }
    if (!record.is_object()) throw ValueError("revert record " + p.string() + " is not a mapping");
    const fs::path journal = p.parent_path() / REVERT_JOURNAL;
    if (fs::exists(fs::symlink_status(journal))) applyJournal(record, text, readRecordFile(journal), journal);
    return record;
}

void FileWriter::storeRevertInfo(const Value& revertInfo) { storeRevertText(revertInfo.dump(2) + "\n"); }

void FileWriter::storeRevertRecord(const res::RevertRecord& revertInfo, Write how) {
    if (!mayChange("store the revert record " + revertInfoPath().string())) return;
    const std::optional<std::vector<Value>> changes = revertInfo.takeChanges();
    const bool journalHere = storedRevertPath_ == revertInfoPath() && journalRecord_ == revertInfo.instance() &&
                             changes.has_value() && journalExtendsRecord();
    if (how == Write::Checkpoint && journalHere) {
        std::string lines;
        for (const Value& change : *changes) lines += change.dump() + "\n";
        if (lines.empty()) return;
        // A new journal starts with the line that ties it to the record's text.
        if (journalBytes_ == 0) lines = journalHeader(storedRevertText_) + lines;
        if (journalBytes_ + lines.size() <= std::max(storedRevertText_.size(), kJournalFloor)) {
            const fs::path journal = revertJournalPath();
            // Lines that did not reach the disk were taken as stored: a failed write makes the
            // next store whole.
            const std::uint64_t record = std::exchange(journalRecord_, 0);
            if (journalBytes_ == 0) {
                writeFileAtomic(journal, lines, S_IRUSR | S_IWUSR);
            } else {
                appendFileSynced(journal, lines);
            }
            journalBytes_ += lines.size();
            journalRecord_ = record;
            return;
        }
    }
    std::string text = revertInfo.toText();
    storeRevertText(std::move(text));
    revertInfo.markStored();
    journalRecord_ = revertInfo.instance();
}

void FileWriter::storeRevertText(std::string text) {
    const fs::path target = revertInfoPath();
    if (!mayChange("store the revert record " + target.string())) return;
    if (target == storedRevertPath_ && text == storedRevertText_) {
        // Nothing changed since the last store, and the file is still the one written then.
        if (regularFileSize(target) == text.size()) {
            dropRevertJournal();
            return;
        }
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
    // The journal extended the text replaced: its first line no longer matches, and it goes.
    dropRevertJournal();
    journalRecord_ = 0;
}

// revert.json and its journal are still as this writer left them (nobody replaced or cut one).
bool FileWriter::journalExtendsRecord() const {
    if (regularFileSize(revertInfoPath()) != storedRevertText_.size()) return false;
    const auto journal = regularFileSize(revertJournalPath());
    return journalBytes_ == 0 ? !journal.has_value() : journal == journalBytes_;
}

// What the journal holds is in revert.json's text now.
void FileWriter::dropRevertJournal() {
    const fs::path journal = revertJournalPath();
    if (fs::exists(fs::symlink_status(journal))) removeAccountFile(journal);
    journalBytes_ = 0;
}

void FileWriter::deleteRevertInfo() {
    storedRevertPath_.clear();
    storedRevertText_.clear();
    journalRecord_ = 0;
    dropRevertJournal();
    removeAccountFile(revertInfoPath());
}

}  // namespace tq::arm::tf
