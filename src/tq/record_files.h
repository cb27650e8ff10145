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
// too): a record is there, and a reader that cannot use it says so.
bool exists(const std::filesystem::path& recordFolder);

// The bytes of a regular file of its own (`what` names it in errors). A link is refused, as it
// could lead to another account's record; so is anything else that is not a regular file, and
// nothing blocks on a FIFO. ValueError on any failure.
std::string readRegularFile(const std::filesystem::path& path, const std::string& what);

// The journal's first line, which ties it to the revert.json text it extends.
std::string journalHeader(const std::string& recordText);

// The record of `recordFolder`: revert.json with its journal applied. A journal tied to this
// revert.json (its bytes, or the same record written again in the writer's layout) is applied
// line by line, a last line cut short by a crash left out. Any other journal is set aside only
// when revert.json already holds every entry it gives (a crash between a whole write and the
// journal's removal leaves that); otherwise the record is refused, as is a damaged file:
// ValueError naming the file.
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
