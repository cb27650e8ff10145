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
// journal is twice as large as it, and at the end of the account. The whole writes then grow
// geometrically with the record and cost at most a fixed multiple of the journal's bytes, at any
// size of the record: the bytes per VNet stay flat. Each whole write names itself in
// revert.json with an id of its own, and the write whose journal it took in; the journal's
// first line names the write it extends. How a reader takes the two files as one record is
// tq/record_files.h's.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "tq/record_files.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/AtomicFile.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::arm::tf {

namespace {

// The journal is taken into the record once it would grow past this many times the record's
// size, or past the floor for a record smaller than that. The floor keeps a small record from
// being written whole over and over; it spares a run at most about its own size in whole
// writes, a few VNets' entries. (A floor as large as a ten-VNet record spared such an estate
// nearly all of them, and the bytes per VNet grew with the estate.)
constexpr size_t kJournalPerRecord = 2;
constexpr size_t kJournalFloor = 32 * 1024;

// The size of a regular file of its own at p (not a link), if there is one.
std::optional<size_t> regularFileSize(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<size_t>(st.st_size);
}

}  // namespace

fs::path FileWriter::recordFolder() const {
    return folder() / safeFileName(res::Globals::getRelativeTmpPath());
}

fs::path FileWriter::revertInfoPath() const { return recordFolder() / record_files::RECORD_FILE; }

fs::path FileWriter::revertJournalPath() const { return recordFolder() / record_files::JOURNAL_FILE; }

// Any of the record's files counts, and anything at its place: a journal without its
// revert.json, a dangling link or a folder there is no "nothing to revert", and the read
// below refuses it.
bool FileWriter::isRevertInfoExist() { return record_files::exists(recordFolder()); }

std::optional<std::string> FileWriter::revertInfoFound() { return record_files::found(recordFolder()); }

Value FileWriter::readRevertInfo() { return record_files::read(recordFolder()); }

Value FileWriter::readRevertFiles(const fs::path& p) { return record_files::read(p.parent_path()); }

void FileWriter::storeRevertInfo(const Value& revertInfo) {
    const auto marked = [&](const Value& mark) {
        Value out = revertInfo;
        out[record_files::WRITE_MARK_KEY] = mark;
        return out;
    };
    storeRevertText(
        revertInfo.dump(2) + "\n", [&](const Value& mark) { return marked(mark).dump(2) + "\n"; },
        [&](const Value& mark) { return record_files::valueDigest(marked(mark)); });
}

void FileWriter::storeRevertRecord(const res::RevertRecord& revertInfo, Write how) {
    if (!mayChange("store the revert record " + revertInfoPath().string())) return;
    const std::optional<std::vector<Value>> changes = revertInfo.takeChanges();
    const bool journalHere = storedRevertPath_ == revertInfoPath() && journalRecord_ == revertInfo.instance() &&
                             changes.has_value() && journalExtendsRecord();
    if (how == Write::Checkpoint && journalHere) {
        std::string lines;
        for (const Value& change : *changes) lines += change.dump() + "\n";
        if (lines.empty()) return;
        // A new journal starts with the line that ties it to the record's text and value.
        if (journalBytes_ == 0)
            lines = record_files::journalHeader(storedRevertText_, storedWriteId_, storedValueDigest_) + lines;
        if (journalBytes_ + lines.size() <= std::max(kJournalPerRecord * storedRevertText_.size(), kJournalFloor)) {
            const fs::path journal = revertJournalPath();
            // Lines that did not reach the disk were taken as stored: a failed write makes the
            // next store whole.
            const std::uint64_t record = std::exchange(journalRecord_, 0);
            if (journalBytes_ == 0) {
                writeFileAtomic(journal, lines, record_files::MODE);
            } else {
                appendFileSynced(journal, lines);
            }
            journalBytes_ += lines.size();
            journalRecord_ = record;
            return;
        }
    }
    storeRevertText(
        revertInfo.toText(), [&](const Value& mark) { return revertInfo.toText(Value{{record_files::WRITE_MARK_KEY, mark}}); },
        [&](const Value& mark) { return revertInfo.valueSha256(Value{{record_files::WRITE_MARK_KEY, mark}}); });
    revertInfo.markStored();
    journalRecord_ = revertInfo.instance();
}

void FileWriter::storeRevertText(std::string body, const std::function<std::string(const Value& mark)>& markedText,
                                 const std::function<std::string(const Value& mark)>& markedDigest) {
    const fs::path target = revertInfoPath();
    if (!mayChange("store the revert record " + target.string())) return;
    if (target == storedRevertPath_ && body == storedRevertBody_) {
        // Nothing changed since the last store, and the file is still the one written then.
        if (regularFileSize(target) == storedRevertText_.size()) {
            dropRevertJournal();
            return;
        }
    }
    storedRevertPath_.clear();
    // The record folder's own entry is flushed when it is made, and at the run's first store
    // (an earlier run may have made it and stopped before).
    const bool firstStore = storedRevertText_.empty();
    if (fs::create_directories(target.parent_path()) || firstStore) syncFolder(target.parent_path().parent_path());
    // The journal on disk extends this writer's last whole write, and this write holds all of
    // it: saying so lets a reader set it aside after a crash before its removal below.
    const record_files::WriteMark mark{record_files::newWriteId(), storedWriteId_};
    const Value markValue = record_files::writeMarkValue(mark);
    std::string text = markedText(markValue);
    std::string digest = markedDigest(markValue);
    writeFileAtomic(target, text, record_files::MODE);
    // What a later revert reads must be what this run holds: the bytes on disk are the ones
    // written, which parse back to the record key for key.
    if (record_files::readRegularFile(target, "revert record") != text) throw Error("revert record " + target.string() + " did not read back as written");
    storedRevertPath_ = target;
    storedRevertText_ = std::move(text);
    storedRevertBody_ = std::move(body);
    storedValueDigest_ = std::move(digest);
    // The journal extended the write replaced, and goes; until it is gone, the next store is
    // whole and takes it in again.
    journalRecord_ = 0;
    if (fs::exists(fs::symlink_status(revertJournalPath()))) killPointBetweenFileChanges();
    dropRevertJournal();
    storedWriteId_ = mark.id;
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

// The journal goes first: a journal alone is refused by every reader, a revert.json alone is
// the record as last written whole.
void FileWriter::removeRevertRecord() {
    storedRevertPath_.clear();
    storedRevertText_.clear();
    storedRevertBody_.clear();
    storedValueDigest_.clear();
    storedWriteId_.clear();
    journalRecord_ = 0;
    dropRevertJournal();
    removeAccountFile(revertInfoPath());
}

}  // namespace tq::arm::tf
