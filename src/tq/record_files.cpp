#include "tq/record_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "tq/core/Errors.h"
#include "tq/core/Sha256.h"

namespace fs = std::filesystem;

namespace tq::record_files {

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

bool exists(const fs::path& recordFolder) {
    for (const std::string& name : fileNames()) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(recordFolder / name, ec))) return true;
    }
    return false;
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

std::string journalHeader(const std::string& recordText) {
    return Value{{"extends_sha256", sha256Hex(recordText)}}.dump() + "\n";
}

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
    if (merged == record) return std::nullopt;
    for (const JournalEntry& e : entries) {
        const Value& section = record[e.section];
        if (!section.contains(e.key) || section[e.key] != merged[e.section][e.key]) return e.section + " " + Value(e.key).dump();
    }
    return std::string("an entry");
}

void applyJournal(Value& record, const std::string& recordText, const std::string& journal, const fs::path& p) {
    const size_t headerEnd = journal.find('\n');
    if (headerEnd == std::string::npos) return;  // cut short before its first line was whole: no entry yet
    const std::string header = journal.substr(0, headerEnd + 1);
    const std::vector<JournalEntry> entries = journalEntries(journal, headerEnd + 1, p);
    if (header == journalHeader(recordText) || header == journalHeader(writerLayout(record))) {
        applyEntries(record, entries, p);
        return;
    }
    // A journal of another revert.json holds nothing a revert may miss only when this one
    // already holds all of it.
    if (const auto lacking = firstLacking(record, entries))
        throw ValueError("revert journal " + p.string() + " does not extend this revert.json and holds entries it lacks (" +
                         *lacking + "): the two files are not one record");
}

}  // namespace

Value read(const fs::path& recordFolder) {
    const fs::path recordPath = recordFolder / RECORD_FILE;
    const std::string text = readRegularFile(recordPath, "revert record");
    Value record;
    try {
        record = Value::parse(text);
    } catch (const Value::parse_error& e) {
        throw ValueError("revert record " + recordPath.string() + " is not valid JSON: " + e.what());
    }
    if (!record.is_object()) throw ValueError("revert record " + recordPath.string() + " is not a mapping");
    const fs::path journal = recordFolder / JOURNAL_FILE;
    if (fs::exists(fs::symlink_status(journal)))
        applyJournal(record, text, readRegularFile(journal, "revert journal"), journal);
    return record;
}

Value readCopy(const std::map<std::string, std::string>& filesByName) {
    // A folder of this process's own, private and removed again, so that the copy is read by
    // the very reader a folder is.
    std::string pattern = (fs::temp_directory_path() / "tq-record-copy-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) throw ValueError(std::string("cannot make a folder to read a record copy in: ") + std::strerror(errno));
    const fs::path folder = pattern;
    struct Removed {
        fs::path folder;
        ~Removed() {
            std::error_code ec;
            fs::remove_all(folder, ec);
        }
    } removed{folder};
    for (const auto& [name, text] : filesByName) {
        if (!isRecordFile(name)) continue;
        const int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, MODE);
        if (fd < 0) throw ValueError("cannot write the copy's " + name + ": " + std::strerror(errno));
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ::close(fd);
                throw ValueError("cannot write the copy's " + name + ": " + std::strerror(errno));
            }
            done += static_cast<size_t>(n);
        }
        ::close(fd);
    }
    return read(folder);
}

std::string wholeText(const fs::path& recordFolder) {
    if (!fs::exists(fs::symlink_status(recordFolder / JOURNAL_FILE)))
        return readRegularFile(recordFolder / RECORD_FILE, "revert record");
    return writerLayout(read(recordFolder));
}

}  // namespace tq::record_files
