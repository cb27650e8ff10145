#include "tq/aws.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "tq/AwsXml.h"
#include "tq/BackupFiles.h"
#include "tq/record_files.h"
#include "tq/S3Client.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/FolderLock.h"
#include "tq/core/ValueIdentity.h"
#include "tq/log/Logger.h"
#include "tq/net/HttpClient.h"
#include "tq/net/SigV4.h"

namespace fs = std::filesystem;

namespace tq {

namespace {

log::Logger& logger() { return log::getLogger("tq.aws"); }

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

std::string describe(const net::Response& r) {
    std::string s = "HTTP " + std::to_string(r.status);
    if (const auto e = awsxml::error(r.body)) {
        if (!e->code.empty()) s += " (" + e->code + ")";
        if (!e->message.empty()) s += " " + e->message;
    }
    return s;
}

// S3's definite answer that the bucket does not exist: it holds no object, and no record.
struct NoSuchBucket : Error {
    using Error::Error;
};

bool isNoSuchBucket(const net::Response& r) {
    if (r.status != 404) return false;
    const auto e = awsxml::error(r.body);
    return e && e->code == "NoSuchBucket";
}

// ListObjectsV2 of everything under `prefix`, page after page; `onKey` gets each key.
// NoSuchBucket (an Error) when the bucket does not exist.
void listKeys(const S3& s3, const std::string& prefix, const std::function<void(const std::string&)>& onKey) {
    std::string continuation;
    do {
        std::string query = "list-type=2&prefix=" + net::urlEncode(prefix);
        if (!continuation.empty()) query += "&continuation-token=" + net::urlEncode(continuation);
        const net::Response list = s3.send("GET", "", query);
        if (isNoSuchBucket(list)) throw NoSuchBucket("S3 listing of " + prefix + " failed: " + describe(list));
        if (!list.ok()) throw Error("S3 listing of " + prefix + " failed: " + describe(list));
        awsxml::ListPage page;
        try {
            page = awsxml::listPage(list.body);
        } catch (const Error& e) {
            throw Error("S3 listing of " + prefix + " failed: " + e.what());
        }
        for (const auto& key : page.keys) onKey(key);
        continuation = page.truncated ? page.nextToken : "";
    } while (!continuation.empty());
}

std::string folderName(const std::string& target_location) {
    fs::path p(target_location);
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().string();
}

// A key's path below the account folder, refused when it could lead outside of it.
std::optional<fs::path> safeRelative(const std::string& rel) {
    if (rel.empty() || rel.front() == '/') return std::nullopt;
    fs::path out;
    for (const auto& part : pySplit(rel, "/")) {
        if (part.empty() || part == "." || part == ".." || part.find('\\') != std::string::npos) return std::nullopt;
        out /= part;
    }
    return out;
}

}  // namespace

std::string Aws::objectKey(const Value& accounts_data, const std::string& target_location, const std::string& relativePath) {
    // An empty `prefix:` in the YAML is no prefix, not a folder named "None".
    const Value configured = get(get(accounts_data, "aws"), "prefix");
    std::string prefix = configured.is_null() ? "" : pyStr(configured);
    while (!prefix.empty() && prefix.back() == '/') prefix.pop_back();
    while (!prefix.empty() && prefix.front() == '/') prefix.erase(0, 1);
    const std::string key = folderName(target_location) + "/" + relativePath;
    return prefix.empty() ? key : prefix + "/" + key;
}

std::optional<bool> Aws::createBucketIfneeded(const Value& accounts_data) {
    std::optional<S3> s3;
    try {
        s3 = S3::fromYaml(accounts_data);
    } catch (const std::exception& e) {
        logger().error("**Error** S3 bucket check -" + std::string(e.what()));
        return false;
    }
    if (!s3) return std::nullopt;
    try {
        const net::Response head = s3->send("HEAD", "");
        if (head.ok()) return true;
        if (head.status != 404) {
            logger().error("**Error** S3 bucket " + s3->bucket + " cannot be used: " + describe(head));
            return false;
        }
        if (getDryRun()) return true;
        std::string body;
        if (s3->region != "us-east-1") {
            body = "<CreateBucketConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><LocationConstraint>" +
                   s3->region + "</LocationConstraint></CreateBucketConfiguration>";
        }
        const net::Response made = s3->send("PUT", "", "", body);
        if (!made.ok()) {
            logger().error("**Error** S3 bucket " + s3->bucket + " cannot be created: " + describe(made));
            return false;
        }
        logger().info("- Created S3 bucket " + s3->bucket);
        return true;
    } catch (const std::exception& e) {
        logger().error("**Error** S3 bucket " + s3->bucket + " cannot be reached -" + std::string(e.what()));
        return false;
    }
}

namespace {

// A file handed to libcurl piece by piece, reopened for each attempt of the request.
struct UploadSource {
    fs::path path;
    std::ifstream in;
    static size_t read(char* buffer, size_t size, size_t count, void* self) {
        auto* src = static_cast<UploadSource*>(self);
        if (!src->in.is_open()) return CURL_READFUNC_ABORT;
        src->in.read(buffer, static_cast<std::streamsize>(size * count));
        if (src->in.bad()) return CURL_READFUNC_ABORT;
        return static_cast<size_t>(src->in.gcount());
    }
};

net::Response putFile(const S3& s3, const std::string& key, const fs::path& file, const std::string& label) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) throw Error("cannot read " + file.string() + ": " + ec.message());
    auto source = std::make_shared<UploadSource>();
    source->path = file;
    if (!std::ifstream(file, std::ios::binary)) throw Error("cannot read " + file.string());
    net::Headers headers = {{"x-amz-meta-tq-run", label}, {"Content-Type", "application/octet-stream"}};
    return s3.send("PUT", key, "", "", std::move(headers), [source, size](void* h) {
        source->in = std::ifstream(source->path, std::ios::binary);  // from the start on every attempt
        curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(h, CURLOPT_READFUNCTION, &UploadSource::read);
        curl_easy_setopt(h, CURLOPT_READDATA, source.get());
        curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
    });
}

// One object of an upload: a file streamed from disk, or a text made for the copy.
struct Upload {
    std::string rel;  // the path below the account folder
    fs::path file;
    std::optional<std::string> text;
};

// What an upload of the folder puts: each file the backup takes under its own key, and the
// revert record's files as one object, revert.json holding the whole record (its journal
// applied), so that no copy can hold a part of it. The record goes first: a copy stopped
// part-way that holds any file of the run holds its record too. `withText`: read the record
// now (a record that cannot be read whole is an Error before anything is uploaded).
std::vector<Upload> plannedUploads(const std::string& target_location, bool withText) {
    std::vector<Upload> out, others;
    std::set<fs::path> recordFolders;
    for (const auto& f : backup::backupFiles(target_location)) {
        if (!record_files::isRecordFile(f.filename().string())) {
            others.push_back({fs::relative(f, target_location).generic_string(), f, std::nullopt});
            continue;
        }
        const fs::path folder = f.parent_path();
        if (!recordFolders.insert(folder).second) continue;
        Upload record{fs::relative(folder / record_files::RECORD_FILE, target_location).generic_string(),
                      folder / record_files::RECORD_FILE, std::nullopt};
        if (withText && fs::exists(fs::symlink_status(folder / record_files::JOURNAL_FILE))) {
            try {
                record.text = record_files::wholeText(folder);
            } catch (const std::exception& e) {
                throw Error("the revert record in " + folder.string() + " cannot be copied whole: " + e.what());
            }
        }
        out.push_back(std::move(record));
    }
    out.insert(out.end(), std::make_move_iterator(others.begin()), std::make_move_iterator(others.end()));
    return out;
}

}  // namespace

void Aws::uploadAllFiles(const std::string& label, const Value& accounts_data, const std::string& target_location) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("--s3backup needs an 'aws' section with the bucket in the YAML file");
    logger().info("- Upload " + target_location + " to S3 bucket " + s3->bucket);
    // Only the files the system writes there; each is streamed from disk but the record made whole.
    for (const Upload& u : plannedUploads(target_location, true)) {
        const std::string key = objectKey(accounts_data, target_location, u.rel);
        if (getDryRun()) {
            logger().info("  (dry run) would upload " + key);
            continue;
        }
        const net::Response r =
            u.text ? s3->send("PUT", key, "", *u.text,
                              {{"x-amz-meta-tq-run", label}, {"Content-Type", "application/octet-stream"}})
                   : putFile(*s3, key, u.file, label);
        if (!r.ok()) throw Error("S3 upload of " + key + " failed: " + describe(r));
        logger().info("  uploaded " + key);
    }
}

void Aws::uploadFiles(const std::string& label, const Value& accounts_data, const std::string& target_location,
                      const std::vector<std::string>& relativePaths) {
    for (const std::string& rel : relativePaths) {
        if (!safeRelative(rel) || record_files::isRecordFile(fs::path(rel).filename().string()))
            throw ValueError("S3 upload: '" + rel + "' is not a file of " + target_location + " to upload alone");
    }
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) {
        logger().debug("  no S3 bucket configured: nothing to upload of " + target_location);
        return;
    }
    for (const std::string& rel : relativePaths) {
        const std::string key = objectKey(accounts_data, target_location, rel);
        if (getDryRun()) {
            logger().info("  (dry run) would upload " + key);
            continue;
        }
        const net::Response r = putFile(*s3, key, fs::path(target_location) / rel, label);
        if (!r.ok()) throw Error("S3 upload of " + key + " failed: " + describe(r));
        logger().info("  uploaded " + key);
    }
}

namespace {

// Deletes one object (an object already gone counts as deleted); logs only in a dry run.
void deleteObject(const S3& s3, const std::string& object, bool dryRun) {
    if (dryRun) {
        logger().info("  (dry run) would delete " + object);
        return;
    }
    const net::Response r = s3.send("DELETE", object);
    if (!r.ok() && r.status != 404) throw Error("S3 delete of " + object + " failed: " + describe(r));
    logger().info("  deleted " + object);
}

// Every key of the bucket that starts with `prefix`.
std::vector<std::string> listKeys(const S3& s3, const std::string& prefix) {
    std::vector<std::string> keys;
    listKeys(s3, prefix, [&](const std::string& key) { keys.push_back(key); });
    return keys;
}

}  // namespace

namespace {

// The mode a downloaded file gets, as the programs give it when they write it: the revert
// record's files are the owner's alone, the scripts are run as they are; other files keep the
// mode of the file they replace, or get what a new file gets.
std::optional<mode_t> downloadedMode(const fs::path& rel, const fs::path& dest) {
    if (record_files::isRecordFile(rel.filename().string())) return record_files::MODE;
    if (rel.extension() != ".sh") return std::nullopt;
    return executableModeFor(dest);
}

// The file's place below the account folder: every folder on the way that is already there is
// a folder of its own (a symbolic link would take the file elsewhere), checked before any
// missing one is made.
bool pathStaysInside(const fs::path& folder, const fs::path& rel) {
    fs::path at = folder;
    for (const auto& part : rel.parent_path()) {
        at /= part;
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0) return errno == ENOENT;
        if (!S_ISDIR(st.st_mode)) return false;
    }
    return true;
}

// After the folders were made: the file's folder lies below the account folder.
bool staysInside(const fs::path& folder, const fs::path& dest) {
    std::error_code ec;
    const fs::path root = fs::canonical(folder, ec);
    if (ec) return false;
    const fs::path parent = fs::canonical(dest.parent_path(), ec);
    if (ec) return false;
    const auto [end, _] = std::mismatch(root.begin(), root.end(), parent.begin(), parent.end());
    return end == root.end();
}

// The bytes of a regular file at p, or nothing.
std::optional<std::string> currentBytes(const fs::path& p) {
    try {
        return record_files::readRegularFile(p, p.string());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// One object of the account folder's copy and the file it is below the folder.
struct CopyFile {
    std::string key;
    fs::path rel;
};

// The copy's files, in the listing's order; an object that is no file of the folder is
// skipped with an error line.
std::vector<CopyFile> copyFiles(const S3& s3, const std::string& folderPrefix, const std::string& target_location) {
    std::vector<CopyFile> out;
    listKeys(s3, folderPrefix, [&](const std::string& key) {
        const auto rel = safeRelative(key.substr(std::min(key.size(), folderPrefix.size())));
        // The lock file is the running program's own: a copy over it would let a second run in.
        if (key.rfind(folderPrefix, 0) != 0 || !rel || rel->filename() == FolderLock::LOCK_FILE) {
            logger().error("  **Error** S3 object " + key + " is not a file of " + target_location + " -- skipped");
            return;
        }
        out.push_back({key, *rel});
    });
    return out;
}

bool isRecordObject(const CopyFile& f) { return record_files::isRecordFile(f.rel.filename().string()); }

std::string fetchObject(const S3& s3, const std::string& key) {
    const net::Response obj = s3.send("GET", key);
    if (!obj.ok()) throw Error("S3 download of " + key + " failed: " + describe(obj));
    return obj.body;
}

// The revert record a copy holds in one record folder: its files' texts by name.
struct CopyRecord {
    fs::path folder;  // below the account folder
    std::map<std::string, std::string> texts;
    std::string shown;  // how a message names it: its revert.json below the account folder
};

// The copy's records, one per record folder it holds record files in, fetched.
std::vector<CopyRecord> copyRecords(const S3& s3, const std::vector<CopyFile>& files) {
    std::vector<CopyRecord> out;
    for (const CopyFile& f : files) {
        if (!isRecordObject(f)) continue;
        const fs::path folder = f.rel.parent_path();
        auto at = std::find_if(out.begin(), out.end(), [&](const CopyRecord& r) { return r.folder == folder; });
        if (at == out.end()) {
            out.push_back({folder, {}, (folder / record_files::RECORD_FILE).generic_string()});
            at = std::prev(out.end());
        }
        at->texts[f.rel.filename().string()] = fetchObject(s3, f.key);
    }
    return out;
}

// The copy's record is the one a forward run of the folder put there before its first change:
// it holds entries only in the sections filled before that change, and each is in the folder's
// record unchanged (a run adds entries as it goes; those stored before the first change stay).
bool earlierStateOf(const Value& ours, const Value& theirs) {
    const auto& start = Aws::recordStartSections;
    if (start.empty() || !ours.is_object() || !theirs.is_object()) return false;
    for (const auto& [key, section] : theirs.items()) {
        if (!ours.contains(key)) return false;
        const Value& mine = ours[key];
        if (!section.is_object() || !mine.is_object()) {
            if (!sameValue(section, mine)) return false;
            continue;
        }
        if (!section.empty() && std::find(start.begin(), start.end(), key) == start.end()) return false;
        for (const auto& [entryKey, entry] : section.items())
            if (!mine.contains(entryKey) || !sameValue(entry, mine[entryKey])) return false;
    }
    return true;
}

// How the copy's record stands to the one the account folder holds at its place.
enum class Standing {
    NoneHere,  // the folder holds none there
    Same,      // the same record, as its reader gives it whatever files each keeps it in
    Earlier,   // the folder's record as its run put it into the copy before its first change
    Other,
};
struct Comparison {
    Standing standing = Standing::NoneHere;
    std::string why;  // Other: why the copy's may not take the folder's place
};

Comparison compareWithFolder(const std::string& target_location, const CopyRecord& copy) {
    const fs::path local = fs::path(target_location) / copy.folder;
    if (!record_files::exists(local)) return {};
    Value ours, theirs;
    try {
        ours = record_files::read(local);
    } catch (const std::exception& e) {
        return {Standing::Other, "the revert record in " + local.string() + " cannot be read (" + e.what() +
                                     "), so it cannot be compared with the one the S3 copy holds (" + copy.shown + ")"};
    }
    try {
        theirs = record_files::readCopy(copy.texts);
    } catch (const std::exception& e) {
        return {Standing::Other, "the revert record the S3 copy holds (" + copy.shown + ") cannot be read (" + e.what() +
                                     "), so it cannot be compared with the one in " + local.string()};
    }
    if (sameValue(ours, theirs)) return {Standing::Same, ""};
    if (earlierStateOf(ours, theirs)) return {Standing::Earlier, ""};
    return {Standing::Other, "the S3 copy holds a revert record (" + copy.shown + ") other than the one in " + local.string()};
}

// Why the copy's record may not take the place of the record the account folder holds there:
// nothing when the folder holds none there, or the same record.
std::optional<std::string> recordDisagreement(const std::string& target_location, const CopyRecord& copy) {
    Comparison c = compareWithFolder(target_location, copy);
    if (c.standing == Standing::Other) return std::move(c.why);
    return std::nullopt;
}

// Why the copy's record could not be used where the account folder holds none there: a
// download would put in place a record that every later run refuses (a journal without its
// revert.json, a damaged file), so nothing of the copy is written.
std::optional<std::string> unusableCopyRecord(const CopyRecord& copy) {
    try {
        (void)record_files::readCopy(copy.texts);
    } catch (const std::exception& e) {
        return "the revert record the S3 copy holds (" + copy.shown + ") cannot be used (" + e.what() + ")";
    }
    return std::nullopt;
}

// The copy's record files first, each folder's journal before its revert.json: a download
// stopped part-way leaves no revert.json without the entries its journal adds, and no file
// of the run without its record.
std::vector<CopyFile> downloadOrder(std::vector<CopyFile> files) {
    const auto rank = [](const CopyFile& f) {
        if (!isRecordObject(f)) return 2;
        return f.rel.filename() == record_files::RECORD_FILE ? 1 : 0;
    };
    std::stable_sort(files.begin(), files.end(), [&](const CopyFile& a, const CopyFile& b) { return rank(a) < rank(b); });
    return files;
}

// The copy's records, admitted before anything is written: each takes the place of the
// folder's only when it is the same record, and lands where the folder holds none only when a
// reader can use it. RecordConflict otherwise.
struct AdmittedRecords {
    std::map<std::string, std::string> texts;  // the record files' texts, by path below the folder
    std::set<fs::path> sameAsFolder;           // record folders whose record the folder holds already
    std::set<fs::path> folderKeeps;            // record folders whose record the folder holds grown since
};

AdmittedRecords admitCopyRecords(const S3& s3, const std::vector<CopyFile>& files, const std::string& target_location) {
    AdmittedRecords out;
    for (const CopyRecord& copy : copyRecords(s3, files)) {
        const Comparison c = compareWithFolder(target_location, copy);
        if (c.standing == Standing::Other) throw Aws::RecordConflict(c.why);
        if (c.standing == Standing::Same) {
            out.sameAsFolder.insert(copy.folder);
        } else if (c.standing == Standing::Earlier) {
            // The folder's holds all of it and more: the copy's would lose what its run added.
            out.folderKeeps.insert(copy.folder);
        } else if (const auto why = unusableCopyRecord(copy)) {
            throw Aws::RecordConflict(*why);
        }
        for (const auto& [name, text] : copy.texts) out.texts[(copy.folder / name).generic_string()] = text;
    }
    return out;
}

// Writes one downloaded file below the account folder, whole or not at all (a run stopped
// half-way leaves the file it replaces); false (after an error line) for a file that would
// land outside of the folder, in which case no folder is made for it either.
bool writeInsideFolder(const std::string& target_location, const CopyFile& f, const std::string& body) {
    const fs::path dest = fs::path(target_location) / f.rel;
    if (!pathStaysInside(target_location, f.rel)) {
        logger().error("  **Error** S3 object " + f.key + " would be written outside of " + target_location + " -- skipped");
        return false;
    }
    fs::create_directories(dest.parent_path());
    if (!staysInside(target_location, dest)) {
        logger().error("  **Error** S3 object " + f.key + " would be written outside of " + target_location + " -- skipped");
        return false;
    }
    writeFileAtomic(dest, body, downloadedMode(f.rel, dest));
    return true;
}

// The same record, now in the copy's files: a file of the folder's record that the copy does
// not hold (the journal that revert.json now holds) goes.
void dropAbsorbedRecordFiles(const fs::path& recordFolder, const fs::path& relFolder,
                             const std::map<std::string, std::string>& copyTexts) {
    for (const std::string& name : record_files::fileNames()) {
        if (copyTexts.count((relFolder / name).generic_string())) continue;
        std::error_code ec;
        if (fs::remove(recordFolder / name, ec)) syncFolder(recordFolder);
        if (ec) throw Error("cannot remove " + (recordFolder / name).string() + ": " + ec.message());
    }
}

}  // namespace

std::vector<std::string> Aws::downloadAllFiles(const Value& accounts_data, const std::string& target_location,
                                               std::map<std::string, std::string>* dryRunTexts) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("S3 download needs an 'aws' section with the bucket in the YAML file");
    const std::string folderPrefix = objectKey(accounts_data, target_location, "");
    const std::vector<CopyFile> files = downloadOrder(copyFiles(*s3, folderPrefix, target_location));
    const AdmittedRecords records = admitCopyRecords(*s3, files, target_location);
    std::vector<std::string> differing;
    for (const CopyFile& f : files) {
        const auto known = records.texts.find(f.rel.generic_string());
        const std::string body = known != records.texts.end() ? known->second : fetchObject(*s3, f.key);
        const bool sameRecord = isRecordObject(f) && records.sameAsFolder.count(f.rel.parent_path()) > 0;
        if (isRecordObject(f) && records.folderKeeps.count(f.rel.parent_path())) continue;
        if (getDryRun()) {
            const fs::path dest = fs::path(target_location) / f.rel;
            logger().info("  (dry run) would download " + f.key + " to " + dest.string());
            if (sameRecord || currentBytes(dest) == body) continue;
            differing.push_back(f.rel.generic_string());
            if (dryRunTexts) (*dryRunTexts)[f.rel.generic_string()] = body;
            continue;
        }
        if (!writeInsideFolder(target_location, f, body)) continue;
        if (sameRecord && f.rel.filename() == record_files::RECORD_FILE)
            dropAbsorbedRecordFiles((fs::path(target_location) / f.rel).parent_path(), f.rel.parent_path(), records.texts);
    }
    return differing;
}

std::optional<std::string> Aws::otherRecordInCopy(const Value& accounts_data, const std::string& target_location) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) return std::nullopt;
    const std::string folderPrefix = objectKey(accounts_data, target_location, "");
    std::vector<CopyFile> files;
    try {
        files = copyFiles(*s3, folderPrefix, target_location);
    } catch (const NoSuchBucket&) {
        return std::nullopt;
    }
    for (const CopyRecord& copy : copyRecords(*s3, files)) {
        if (auto why = recordDisagreement(target_location, copy)) return why;
    }
    return std::nullopt;
}

Aws::CopyRecordState Aws::copyRecordState(const Value& accounts_data, const std::string& target_location,
                                          const std::string& recordFolder) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) return {};
    const std::string folderPrefix = objectKey(accounts_data, target_location, "");
    std::vector<CopyFile> files;
    try {
        files = copyFiles(*s3, folderPrefix, target_location);
    } catch (const NoSuchBucket&) {
        return {};
    }
    std::erase_if(files, [&](const CopyFile& f) { return f.rel.parent_path() != fs::path(recordFolder); });
    for (const CopyRecord& copy : copyRecords(*s3, files)) {
        const fs::path local = fs::path(target_location) / copy.folder;
        if (!record_files::exists(local))
            return {CopyRecordState::Kind::Other, copy.shown,
                    "the S3 copy holds a revert record (" + copy.shown + ") and " + local.string() + " none"};
        // A record that cannot be read, either one, cannot be compared: that is not "another".
        try {
            (void)record_files::read(local);
            (void)record_files::readCopy(copy.texts);
        } catch (const std::exception& e) {
            throw Error("the revert record of the S3 copy (" + copy.shown + ") cannot be compared with the one in " +
                        local.string() + ": " + e.what());
        }
        Comparison c = compareWithFolder(target_location, copy);
        if (c.standing == Standing::Other) return {CopyRecordState::Kind::Other, copy.shown, std::move(c.why)};
        return {CopyRecordState::Kind::Folders, copy.shown, ""};
    }
    return {};
}

void Aws::uploadRecordText(const std::string& label, const Value& accounts_data, const std::string& target_location,
                           const std::string& recordPath, const std::string& text) {
    const fs::path name = fs::path(recordPath).filename();
    if (!safeRelative(recordPath) || (name != record_files::RECORD_FILE && name != record_files::EARLY_MARK_FILE))
        throw ValueError("S3 upload: '" + recordPath + "' is not a revert record of " + target_location);
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("--s3backup needs an 'aws' section with the bucket in the YAML file");
    const std::string key = objectKey(accounts_data, target_location, recordPath);
    if (getDryRun()) {
        // What the upload would meet, so that the dry run ends as the run: a bucket not there.
        if (s3->send("HEAD", "").status == 404)
            throw Error("S3 upload of " + key + " would fail: the bucket " + s3->bucket + " does not exist");
        logger().info("  (dry run) would upload " + key);
        return;
    }
    const net::Response r =
        s3->send("PUT", key, "", text, {{"x-amz-meta-tq-run", label}, {"Content-Type", "application/octet-stream"}});
    if (!r.ok()) throw Error("S3 upload of " + key + " failed: " + describe(r));
    logger().info("  uploaded " + key);
}

bool Aws::holdsObject(const Value& accounts_data, const std::string& target_location, const std::string& key) {
    return heldObject(accounts_data, target_location, {key}).has_value();
}

std::optional<std::string> Aws::heldObject(const Value& accounts_data, const std::string& target_location,
                                           const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
        if (!safeRelative(key)) throw ValueError("S3 lookup: '" + key + "' is not a file of " + target_location);
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3 || keys.empty()) return std::nullopt;
    // One listing: the keys' common beginning.
    std::string prefix = keys.front();
    for (const std::string& key : keys) {
        const auto common = std::mismatch(prefix.begin(), prefix.end(), key.begin(), key.end()).first;
        prefix.resize(static_cast<size_t>(common - prefix.begin()));
    }
    std::set<std::string> listed;
    try {
        listKeys(*s3, objectKey(accounts_data, target_location, prefix), [&](const std::string& k) { listed.insert(k); });
    } catch (const NoSuchBucket&) {
        return std::nullopt;
    }
    for (const std::string& key : keys)
        if (listed.count(objectKey(accounts_data, target_location, key))) return key;
    return std::nullopt;
}

void Aws::deleteStaleObjects(const Value& accounts_data, const std::string& target_location) {
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) throw ValueError("--s3backup needs an 'aws' section with the bucket in the YAML file");
    std::set<std::string> current;
    for (const Upload& u : plannedUploads(target_location, false))
        current.insert(objectKey(accounts_data, target_location, u.rel));
    const std::string folderPrefix = objectKey(accounts_data, target_location, "");
    for (const std::string& key : listKeys(*s3, folderPrefix)) {
        if (current.count(key) || key.rfind(folderPrefix, 0) != 0) continue;
        // Only where the uploads put files: the folder itself and its record folders.
        const auto rel = safeRelative(key.substr(folderPrefix.size()));
        const std::string parent = rel ? rel->parent_path().generic_string() : "/";
        if (parent != "" && parent != backup::kRecordFolder && parent != "tmp") continue;
        deleteObject(*s3, key, getDryRun());
    }
}

void Aws::deleteBucketObj(const Value& accounts_data, const std::string& target_location, const std::string& key) {
    if (!safeRelative(key)) throw ValueError("S3 delete: '" + key + "' is not a file of " + target_location);
    const auto s3 = S3::fromYaml(accounts_data);
    if (!s3) {
        logger().debug("  no S3 bucket configured: nothing to delete for " + key);
        return;
    }
    const std::string object = objectKey(accounts_data, target_location, key);
    deleteObject(*s3, object, getDryRun());
}

// ---- the input YAML of a switch-over, fetched before any YAML is read

namespace {

struct YamlSource {
    std::string account, role, bucket, keyPrefix, spokeAccount;
};

std::optional<YamlSource> parseYamlSource(const std::string& spec) {
    const std::vector<std::string> items = pySplit(spec, ",");
    if (items.size() != 4) {
        logger().error("**Error** --s3_yaml_download needs four comma-separated items "
                       "<s3_account>,<s3_role>,<s3_bucket>,<spoke_account>, got " + std::to_string(items.size()));
        return std::nullopt;
    }
    YamlSource src{items[0], items[1], items[2], "", items[3]};
    if (const size_t slash = src.bucket.find('/'); slash != std::string::npos) {
        src.keyPrefix = src.bucket.substr(slash + 1);
        src.bucket.resize(slash);
        while (!src.keyPrefix.empty() && src.keyPrefix.back() == '/') src.keyPrefix.pop_back();
    }
    if (src.bucket.empty()) {
        logger().error("**Error** --s3_yaml_download: the bucket item is empty");
        return std::nullopt;
    }
    if (src.spokeAccount.empty() || !safeRelative(src.spokeAccount) || src.spokeAccount.find('/') != std::string::npos) {
        logger().error("**Error** --s3_yaml_download: '" + src.spokeAccount + "' is not an account folder name");
        return std::nullopt;
    }
    if (!src.role.empty() && src.account.empty()) {
        logger().error("**Error** --s3_yaml_download: the role " + src.role + " needs the bucket's account");
        return std::nullopt;
    }
    return src;
}

// STS AssumeRole with the environment's credentials; the temporary credentials replace them.
void assumeRole(S3& s3, const YamlSource& src) {
    std::string endpoint = env("AWS_ENDPOINT_URL_STS");
    if (endpoint.empty()) endpoint = "https://sts." + s3.region + ".amazonaws.com";
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    const std::string arn = "arn:aws:iam::" + src.account + ":role/" + src.role;
    net::Request r;
    r.method = "POST";
    r.url = endpoint + "/";
    r.body = "Action=AssumeRole&Version=2011-06-15&RoleArn=" + net::urlEncode(arn) +
             "&RoleSessionName=tq-switch-traffic&DurationSeconds=900";
    r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    // Temporary credentials are only read: the request changes nothing.
    const net::Response res = s3.pipeline("STS", "sts").send(std::move(r));
    if (!res.ok()) throw Error("assuming role " + arn + " failed: " + describe(res));
    awsxml::RoleCredentials creds;
    try {
        creds = awsxml::assumeRoleCredentials(res.body);
    } catch (const Error& e) {
        throw Error("assuming role " + arn + " failed: " + e.what());
    }
    s3.keyId = creds.keyId;
    s3.secret = creds.secret;
    s3.token = creds.token;
}

bool isYamlName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && (endsWith(name, ".yaml") || endsWith(name, ".yml"));
}

}  // namespace

bool Aws::downloadS3Yaml(const std::string& spec) {
    const auto src = parseYamlSource(spec);
    if (!src) return false;
    std::string text;
    try {
        S3 s3 = S3::fromEnvironment(src->bucket);
        if (!src->role.empty()) assumeRole(s3, *src);
        // The account folder's copy: the YAML sits in its record folder (earlier copies: at
        // its top).
        const std::string folder = (src->keyPrefix.empty() ? "" : src->keyPrefix + "/") + src->spokeAccount + "/";
        std::vector<std::string> candidates;
        listKeys(s3, folder, [&](const std::string& key) {
            if (key.rfind(folder, 0) != 0) return;
            std::string rest = key.substr(folder.size());
            const std::string records = std::string(backup::kRecordFolder) + "/";
            if (rest.rfind(records, 0) == 0) rest = rest.substr(records.size());
            if (isYamlName(rest)) candidates.push_back(key);
        });
        if (candidates.size() != 1) {
            std::string found;
            for (const auto& c : candidates) found += (found.empty() ? "" : ", ") + c;
            logger().error("**Error** expected one YAML file in s3://" + src->bucket + "/" + folder + ", found " +
                           std::to_string(candidates.size()) + (found.empty() ? "" : ": " + found));
            return false;
        }
        const net::Response obj = s3.send("GET", candidates.front());
        if (!obj.ok()) throw Error("S3 download of " + candidates.front() + " failed: " + describe(obj));
        text = obj.body;
    } catch (const std::exception& e) {
        logger().error("**Error** YAML download from S3 failed -" + std::string(e.what()));
        return false;
    }
    return writePrivateFile(DOWNLOADED_YAML, text);
}

bool Aws::writePrivateFile(const std::string& path, const std::string& text) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
            logger().error("**Error** " + path + " exists and is not a file of this user -- refused");
            return false;
        }
        if (::unlink(path.c_str()) != 0) {
            logger().error("**Error** cannot remove the earlier " + path + ": " + std::strerror(errno));
            return false;
        }
    } else if (errno != ENOENT) {
        logger().error("**Error** cannot check " + path + ": " + std::strerror(errno));
        return false;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        logger().error("**Error** cannot create " + path + ": " + std::strerror(errno));
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        logger().error("**Error** cannot write " + path);
        ::unlink(path.c_str());
    }
    return ok;
}

}  // namespace tq
