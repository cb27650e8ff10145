#include "tq/record_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <random>
#include <stdexcept>

#include "tq/core/Errors.h"
#include "tq/core/Sha256.h"
#include "tq/core/ValueIdentity.h"

namespace fs = std::filesystem;

namespace tq::record_files {

namespace {

// The journal's first line names the value of the write it extends under this key, so that a
// revert.json re-serialised with its keys sorted or laid out anew still takes its journal.
const std::string EXTENDS_VALUE_KEY = "extends_value_sha256";

}  // namespace

const std::vector<std::string>& fileNames() {
    static const std::vector<std::string> names = {RECORD_FILE, JOURNAL_FILE};
    return names;
}

bool isRecordFile(const std::string& fileName) {
    const auto& names = fileNames();
    return std::find(names.begin(), names.end(), fileName) != names.end();
}

std::vector<std::string> relativePaths(const std::string& recordFolder) {
    std::vector<std::string> out;
    for (const std::string& name : fileNames()) out.push_back(recordFolder.empty() ? name : recordFolder + "/" + name);
    return out;
}

namespace {

bool placeTaken(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

bool exists(const fs::path& recordFolder) { return found(recordFolder).has_value(); }

std::optional<std::string> found(const fs::path& recordFolder) {
    const bool record = placeTaken(recordFolder / RECORD_FILE), journal = placeTaken(recordFolder / JOURNAL_FILE);
    if (record) return RECORD_FILE;
    if (journal) return "the journal " + JOURNAL_FILE + " without " + RECORD_FILE;
    return std::nullopt;
}

namespace {

std::string openFailure(const std::string& what, const fs::path& p) {
    return "cannot open the " + what + " " + p.string() + ": " + std::strerror(errno);
}

}  // namespace

std::string readRegularFile(const fs::path& p, const std::string& what) {
    const int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) throw ValueError(what + " " + p.string() + " is a symbolic link -- refused");
        throw ValueError(openFailure(what, p));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw ValueError(what + " " + p.string() + " is not a regular file");
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const std::string cause = std::strerror(errno);
            ::close(fd);
            throw ValueError("cannot read the " + what + " " + p.string() + ": " + cause);
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return text;
}

std::string newWriteId() {
    std::random_device random;
    std::string id;
    for (int i = 0; i < 4; ++i) id += fmt::format("{:08x}", static_cast<std::uint32_t>(random()));
    return id;
}

Value writeMarkValue(const WriteMark& mark) {
    Value value = {{"id", mark.id}};
    if (!mark.absorbs.empty()) value["absorbs"] = mark.absorbs;
    return value;
}

std::string journalHeader(const std::string& recordText, const std::string& writeId, const std::string& valueDigest) {
    Value header = {{"extends_sha256", sha256Hex(recordText)}};
    if (!writeId.empty()) header["extends_write"] = writeId;
    // Earlier releases read the two keys above and pass over this one.
    if (!writeId.empty() && !valueDigest.empty()) header[EXTENDS_VALUE_KEY] = valueDigest;
    return header.dump() + "\n";
}

std::string valueDigest(const Value& recordAsWritten) { return valueSha256(recordAsWritten); }

namespace {

// revert.json as the writer lays the record out: a copy re-indented by hand or by a tool holds
// the same record, and its journal still extends it.
std::string writerLayout(const Value& record) { return record.dump(2) + "\n"; }

struct JournalEntry {
    std::string section, key;
    Value entry;
};

// The journal's whole lines after its first: a last line cut short by a crash was never
// followed by the change it records and is left out; any other damaged line refuses the record.
std::vector<JournalEntry> journalEntries(const std::string& journal, size_t from, const fs::path& p) {
    std::vector<JournalEntry> out;
    size_t lineNo = 2;
    for (size_t at = from; at < journal.size(); ++lineNo) {
        const size_t end = journal.find('\n', at);
        if (end == std::string::npos) break;
        const std::string where = "revert journal " + p.string() + " line " + std::to_string(lineNo);
        Value line;
        try {
            line = Value::parse(journal.substr(at, end - at));
        } catch (const Value::parse_error& e) {
            throw ValueError(where + " is not valid JSON: " + e.what());
        }
        if (!line.is_object() || !line.contains("section") || !line["section"].is_string() || !line.contains("key") ||
            !line["key"].is_string() || !line.contains("entry"))
            throw ValueError(where + " is not a record entry");
        out.push_back({line["section"].get<std::string>(), line["key"].get<std::string>(), std::move(line["entry"])});
        at = end + 1;
    }
    return out;
}

// The entries put into the record in order; a section first filled since the record was
// written whole goes after the others.
void applyEntries(Value& record, const std::vector<JournalEntry>& entries, const fs::path& p) {
    for (const JournalEntry& e : entries) {
        if (!record.contains(e.section)) record[e.section] = Value::object();
        Value& section = record[e.section];
        if (!section.is_object())
            throw ValueError("revert journal " + p.string() + " adds to " + e.section + ", which is not a mapping");
        section[e.key] = e.entry;
    }
}

// The first entry of the journal that the record does not hold as the journal gives it.
std::optional<std::string> firstLacking(const Value& record, const std::vector<JournalEntry>& entries) {
    Value merged = record;
    for (const JournalEntry& e : entries) {
        if (!merged.contains(e.section) || !merged[e.section].is_object()) return e.section + " " + Value(e.key).dump();
        merged[e.section][e.key] = e.entry;
    }
    // A revert.json re-serialised with its keys sorted holds the same entries.
    if (sameValue(merged, record)) return std::nullopt;
    for (const JournalEntry& e : entries) {
        const Value& section = record[e.section];
        if (!section.contains(e.key) || !sameValue(section[e.key], merged[e.section][e.key]))
            return e.section + " " + Value(e.key).dump();
    }
    return std::string("an entry");
}

// The mark of the whole write, taken out of the record: nullopt for a record written before the
// mark, or one whose mark a hand made unreadable (its journal then has to prove itself).
std::optional<WriteMark> takeWriteMark(Value& record) {
    if (!record.contains(WRITE_MARK_KEY)) return std::nullopt;
    const Value mark = record[WRITE_MARK_KEY];
    record.erase(WRITE_MARK_KEY);
    if (!mark.is_object() || !mark.contains("id") || !mark["id"].is_string() || mark["id"].get<std::string>().empty())
        return std::nullopt;
    WriteMark out{mark["id"].get<std::string>(), ""};
    if (mark.contains("absorbs") && mark["absorbs"].is_string()) out.absorbs = mark["absorbs"].get<std::string>();
    return out;
}

// revert.json as earlier releases wrote a marked record: the writer's layout of the sections,
// the mark on one line after them.
std::string earlierMarkedLayout(const Value& asRead) {
    Value record = asRead;
    const Value mark = record[WRITE_MARK_KEY];
    record.erase(WRITE_MARK_KEY);
    const std::string line = "  " + Value(WRITE_MARK_KEY).dump() + ": " + mark.dump();
    if (record.empty()) return "{\n" + line + "\n}\n";
    const std::string body = writerLayout(record);
    return body.substr(0, body.size() - 3) + ",\n" + line + "\n}\n";
}

// The journal names the write it extends, and revert.json holds that write: the same JSON value
// (its mark included) whatever its key order or layout, where the journal names the value; else
// (a journal of an earlier release) its bytes, or the same record in the layout of this release
// or of an earlier one. A revert.json whose values were changed by hand is another record,
// whatever mark it kept.
bool extendsRecord(const Value& fields, const std::string& recordText, const Value& asRead) {
    if (fields.contains(EXTENDS_VALUE_KEY) && fields[EXTENDS_VALUE_KEY].is_string())
        return fields[EXTENDS_VALUE_KEY].get<std::string>() == valueSha256(asRead);
    if (!fields.contains("extends_sha256") || !fields["extends_sha256"].is_string()) return false;
    const std::string extends = fields["extends_sha256"].get<std::string>();
    if (extends == sha256Hex(recordText) || extends == sha256Hex(writerLayout(asRead))) return true;
    return asRead.is_object() && asRead.contains(WRITE_MARK_KEY) && extends == sha256Hex(earlierMarkedLayout(asRead));
}

// How a journal stands to the revert.json beside it.
enum class Tie { Extends, TakenIn, Other };

// `asRead` is revert.json's record with its write mark, `record` the same without it.
Tie tieOf(const std::string& header, const std::optional<WriteMark>& mark, const std::string& recordText, const Value& asRead,
          const Value& record) {
    Value fields;
    try {
        fields = Value::parse(header);
    } catch (const Value::parse_error&) {
        return Tie::Other;
    }
    if (!fields.is_object()) return Tie::Other;
    if (fields.contains("extends_write")) {
        // Ids are unique to a write: another run's journal never names this one's.
        if (!mark || !fields["extends_write"].is_string()) return Tie::Other;
        const std::string write = fields["extends_write"].get<std::string>();
        if (write == mark->id) return extendsRecord(fields, recordText, asRead) ? Tie::Extends : Tie::Other;
        if (!mark->absorbs.empty() && write == mark->absorbs) return Tie::TakenIn;
        return Tie::Other;
    }
    // A journal written before the mark: tied to the text it extends.
    if (mark) return Tie::Other;
    if (header == journalHeader(recordText) || header == journalHeader(writerLayout(record))) return Tie::Extends;
    return Tie::Other;
}

void applyJournal(Value& record, const Value& asRead, const std::optional<WriteMark>& mark, const std::string& recordText,
                  const std::string& journal, const fs::path& p) {
    const size_t headerEnd = journal.find('\n');
    if (headerEnd == std::string::npos) return;  // cut short before its first line was whole: no entry yet
    const std::string header = journal.substr(0, headerEnd + 1);
    const std::vector<JournalEntry> entries = journalEntries(journal, headerEnd + 1, p);
    switch (tieOf(header, mark, recordText, asRead, record)) {
        case Tie::Extends: applyEntries(record, entries, p); return;
        // revert.json was written whole from a record that held all of it.
        case Tie::TakenIn: return;
        case Tie::Other: break;
    }
    // A journal of another revert.json holds nothing a revert may miss only when this one
    // already holds all of it.
    if (const auto lacking = firstLacking(record, entries))
        throw ValueError("revert journal " + p.string() + " does not extend this revert.json and holds entries it lacks (" +
                         *lacking + "): the two files are not one record");
}

}  // namespace

namespace {

// The record that revert.json's text and its journal's (when one lies beside it) give; the paths
// only name the files in what is said.
Value recordOf(const std::string& text, const std::optional<std::string>& journalText, const fs::path& recordPath,
               const fs::path& journal) {
    Value record;
    try {
        record = Value::parse(text);
    } catch (const Value::parse_error& e) {
        throw ValueError("revert record " + recordPath.string() + " is not valid JSON: " + e.what());
    }
    if (!record.is_object()) throw ValueError("revert record " + recordPath.string() + " is not a mapping");
    const Value asRead = journalText ? record : Value();
    const std::optional<WriteMark> mark = takeWriteMark(record);
    if (journalText) applyJournal(record, asRead, mark, text, *journalText, journal);
    return record;
}

std::string journalAlone(const fs::path& journal) {
    return "revert journal " + journal.string() + " lies there without " + RECORD_FILE +
           ", the record it extends: what the run changed cannot be read whole";
}

}  // namespace

Value read(const fs::path& recordFolder) {
    const fs::path recordPath = recordFolder / RECORD_FILE;
    const fs::path journal = recordFolder / JOURNAL_FILE;
    if (!placeTaken(recordPath) && placeTaken(journal)) throw ValueError(journalAlone(journal));
    const std::string text = readRegularFile(recordPath, "revert record");
    std::optional<std::string> journalText;
    if (placeTaken(journal)) journalText = readRegularFile(journal, "revert journal");
    return recordOf(text, journalText, recordPath, journal);
}

Value readCopy(const std::map<std::string, std::string>& filesByName) {
    const auto record = filesByName.find(RECORD_FILE);
    const auto journal = filesByName.find(JOURNAL_FILE);
    const bool hasJournal = journal != filesByName.end();
    if (record == filesByName.end()) {
        if (hasJournal) throw ValueError(journalAlone(JOURNAL_FILE));
        throw ValueError("the copy holds no " + RECORD_FILE);
    }
    return recordOf(record->second, hasJournal ? std::optional<std::string>(journal->second) : std::nullopt, RECORD_FILE,
                    JOURNAL_FILE);
}

std::string wholeText(const fs::path& recordFolder) {
    if (!placeTaken(recordFolder / JOURNAL_FILE)) return readRegularFile(recordFolder / RECORD_FILE, "revert record");
    return writerLayout(read(recordFolder));
}

}  // namespace tq::record_files
