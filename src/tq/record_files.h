#pragma once
// The revert record of an account is one thing kept in two files of the account's record
// folder: "revert.json", written whole, and "revert.journal", the entries a forward run's
// checkpoints added since revert.json was last written whole. Like a database and its journal
// the two are never taken apart: whatever writes, reads, copies, shows, checks or deletes the
// record takes its files from here, so no path can take one without the other.
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace tq::record_files {

// The record written whole: the file a reader opens first, and what a copy of the record is.
inline const std::string RECORD_FILE = "revert.json";
// What checkpoints added to RECORD_FILE since it was written whole.
inline const std::string JOURNAL_FILE = "revert.journal";
// Beside the record in an account's S3 copy only, never in a folder: a forward run puts it
// there, before the record, ahead of its first change, and its end-of-account upload removes it.
// The record beside it is then the early one (what was stored before the first change); the
// run's whole record is in the folder that ran it. Whatever looks for, or removes, the record
// in the copy takes this object with it; copies without it are whole as before.
inline const std::string EARLY_MARK_FILE = "revert.early";
// Every file of the record, RECORD_FILE first.
const std::vector<std::string>& fileNames();
// The record's files may be read and changed by their owner only.
inline constexpr mode_t MODE = S_IRUSR | S_IWUSR;

// True for the name of one of the record's files.
bool isRecordFile(const std::string& fileName);
// The record's files as paths below an account folder, from the record folder's path below it
// ("tq-records" gives "tq-records/revert.json", ...), RECORD_FILE first.
std::vector<std::string> relativePaths(const std::string& recordFolder);

// Anything at the place of one of the record's files in `recordFolder` (a link or a folder
// too): a record is there, and a reader that cannot use it says so. A journal alone counts: it
// holds what a run changed, and its revert.json is missing, not absent.
bool exists(const std::filesystem::path& recordFolder);
// What lies there of the record, in an operator's words ("revert.json", or "the journal
// revert.journal without revert.json"); nullopt: nothing.
std::optional<std::string> found(const std::filesystem::path& recordFolder);

// The bytes of a regular file of its own (`what` names it in errors). A link is refused, as it
// could lead to another account's record; so is anything else that is not a regular file, and
// nothing blocks on a FIFO. ValueError on any failure.
std::string readRegularFile(const std::filesystem::path& path, const std::string& what);

// Every whole write of revert.json names itself under this key: an id of that write alone, and
// the id of the write whose journal it took in, if any. Two runs on one estate write the same
// first record; only the id tells a journal of one from a journal of the other. Readers of
// records older than the journal keep a key they do not know as it is; read() takes it out.
inline const std::string WRITE_MARK_KEY = "record_write";
struct WriteMark {
    std::string id;
    std::string absorbs;  // empty: no journal was taken in
};
// An id for a new whole write: 128 random bits in hex.
std::string newWriteId();
// The mark as revert.json holds it: the value of WRITE_MARK_KEY, the record's last key.
Value writeMarkValue(const WriteMark& mark);

// The journal's first line, which ties it to the whole write it extends: by the write's id, and
// by the digest of its JSON value (valueDigest) and the SHA-256 of its text. Without an id (a
// record written before the mark), by the text alone. A reader takes the journal only where the
// id and the value agree, so that a revert.json re-serialised with its keys sorted or laid out
// anew still takes it; a journal of an earlier release names no value, and its text is compared
// as its bytes or as the same record in the writer's layout.
std::string journalHeader(const std::string& recordText, const std::string& writeId = "", const std::string& valueDigest = "");
// The digest of revert.json's value (its write mark included) that a journal names: the same
// for every text of it, whatever its key order or layout. It is tq::valueSha256, which a writer
// can make from the digests of the entries it wrote.
std::string valueDigest(const Value& recordAsWritten);

// The record of `recordFolder`: revert.json with its journal applied, without the write mark. A
// journal tied to this revert.json (the id and value of its write; for an earlier release's
// journal or an unmarked record its bytes, or the same record written again in the writer's
// layout) is applied line by line, a last line cut short by a crash left out. A journal that
// this revert.json's write took in (a crash between that write and the journal's removal leaves
// it) is set aside. Any other journal is set aside only when revert.json already holds every
// entry it gives (as values: key order does not count); otherwise the record is refused, as is
// a damaged file or a journal without its revert.json: ValueError naming the file.
Value read(const std::filesystem::path& recordFolder);

// The record a copy holds (an S3 copy, say), given its files' texts by name: read as read()
// reads a folder that holds those files, so that a copy and a folder compare record to record
// whatever files each keeps it in. ValueError as read(); names that are not the record's are
// left out.
Value readCopy(const std::map<std::string, std::string>& filesByName);

// The record as one revert.json text, for a copy that must hold all of it: revert.json's own
// bytes when no journal lies beside it, else the record as read() gives it, written whole.
// ValueError as read().
std::string wholeText(const std::filesystem::path& recordFolder);

}  // namespace tq::record_files
