#pragma once
// Aws: the S3 copy of the account folders.
//
// Settings: the YAML section
//   aws:
//     bucket: my-tq-backup        # required for any S3 use
//     region: eu-west-1           # default: AWS_REGION, AWS_DEFAULT_REGION, else us-east-1
//     prefix: migrations/prod     # optional key prefix
// Credentials: AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY (and AWS_SESSION_TOKEN when set).
// Endpoint: AWS_ENDPOINT_URL when set (path-style requests), else the regional S3 endpoint.
// Requests are signed with AWS SigV4 (tq/net/SigV4.h).
//
// Object keys: [prefix/]<account folder name>/<path inside the folder>, whichever program
// uploads, so a later run downloads, replaces or deletes the same folder; the run kind
// ("discovery", "switch") travels as the object's metadata x-amz-meta-tq-run. The revert
// record thus lies at [prefix/]<account folder>/<Globals::getRelativeTmpPath()>/revert.json:
// one object that holds the whole record, its journal applied (tq/record_files.h).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tq/core/Errors.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq {

class Aws {
public:
    // Makes sure the bucket exists (creating it when missing). No `aws` section: nothing to
    // ensure, returns nullopt. false when the bucket could not be ensured (logged).
    static std::optional<bool> createBucketIfneeded(const Value& accounts_data);

    // Uploads the files the system wrote in target_location (backup::backupFiles), each streamed
    // from disk (label: "discovery" or "switch"). Without an `aws` section or credentials this
    // is a clear error (ValueError); a failed upload is an Error naming the object.
    static void uploadAllFiles(const std::string& label, const Value& accounts_data, const std::string& target_location);

    // Uploads the given files of target_location (paths relative to it, none of the revert
    // record's), each under its key, as uploadAllFiles would. Without an `aws` section there is
    // no copy: nothing is uploaded (a revert makes this call whether or not S3 is used).
    static void uploadFiles(const std::string& label, const Value& accounts_data, const std::string& target_location,
                            const std::vector<std::string>& relativePaths);

    // The copy holds a revert record that may not take the place of the account folder's.
    struct RecordConflict : Error {
        using Error::Error;
    };
    // Downloads the account folder's objects into target_location (keys as above). Where the
    // folder holds a revert record, the copy's record takes its place only when the two are
    // the same record (each read with its journal applied): the folder's journal then goes.
    // Another record, or one that cannot be read, is a RecordConflict before anything is
    // written; so is a copy's record that could not be used where the folder holds none (a
    // journal without its revert.json). A dry run writes nothing: it returns the files (paths
    // relative to target_location) whose copy differs from the folder's, which a real run would
    // replace, and gives their copy's text in `dryRunTexts` when asked; a record the folder
    // holds the same is not among them.
    static std::vector<std::string> downloadAllFiles(const Value& accounts_data, const std::string& target_location,
                                                     std::map<std::string, std::string>* dryRunTexts = nullptr);
    // Why an upload of the folder would replace the copy's revert record with another one: the
    // copy holds a record that is not the folder's, or one of the two cannot be read. Nothing
    // when the copy holds no record, the folder's (the same value, or the one the folder's run
    // put there before its first change: every entry of it in the folder's, unchanged), the
    // bucket does not exist, or there is no `aws` section.
    static std::optional<std::string> otherRecordInCopy(const Value& accounts_data, const std::string& target_location);
    // The revert record's sections that a forward run fills before its first change (the
    // switch-over names them; none: no record counts as such). A copy's record with entries in
    // these alone, each in the folder's record as it is there, is the one the folder's run put
    // into the copy before that change: the folder's record, grown since.
    static inline std::vector<std::string> recordStartSections;
    // What the copy holds in the record folder `recordFolder` (below target_location) against
    // the folder's record there, as otherRecordInCopy tells it.
    struct CopyRecordState {
        enum class Kind { None, Folders, Other } kind = Kind::None;  // no `aws` section, no bucket: None
        std::string shown;  // the copy's record, as a path below the folder ("tq-records/revert.json")
        std::string why;    // Other: the line that says so
    };
    // Error when the copy cannot be read, or one of the two records cannot be read to compare.
    static CopyRecordState copyRecordState(const Value& accounts_data, const std::string& target_location,
                                           const std::string& recordFolder);
    // Puts the revert record's text (the whole record) into the copy as `recordPath`'s object (a
    // path below target_location); nothing in a dry run, which fails only where the bucket does
    // not exist. ValueError without an `aws` section; an Error naming the object when S3
    // refuses it.
    static void uploadRecordText(const std::string& label, const Value& accounts_data, const std::string& target_location,
                                 const std::string& recordPath, const std::string& text);
    // True when the account folder's copy holds the file `key` (a path relative to
    // target_location). Without an `aws` section there is no copy, nor in a bucket that does
    // not exist: false.
    static bool holdsObject(const Value& accounts_data, const std::string& target_location, const std::string& key);
    // The first of `keys` (paths relative to target_location) that the copy holds, found with
    // one listing; nothing without an `aws` section or bucket.
    static std::optional<std::string> heldObject(const Value& accounts_data, const std::string& target_location,
                                                 const std::vector<std::string>& keys);
    // Deletes every object of the account folder's copy that uploadAllFiles would not write now
    // (a file no longer in the folder), so that the copy equals the folder after an upload.
    static void deleteStaleObjects(const Value& accounts_data, const std::string& target_location);
    // Deletes the object of the file `key` of the account folder's copy: `key` is the file's
    // path relative to target_location, exactly as uploadAllFiles formed it. A key that could
    // lead outside the folder is a ValueError. Without an `aws` section no copy can exist:
    // nothing is deleted (a revert makes this call whether or not S3 is used).
    static void deleteBucketObj(const Value& accounts_data, const std::string& target_location, const std::string& key);

    // Fetches the input YAML that discovery's backup uploaded for an account, before any YAML
    // is read. `spec` is "<s3_account>,<s3_role>,<s3_bucket>,<spoke_account>": the bucket's
    // AWS account, a role of it to assume through STS (empty: use the environment's
    // credentials), the bucket (optionally "bucket/key-prefix") and the account folder name
    // whose copy holds the YAML. Exactly one YAML object must be found there. The file goes to
    // DOWNLOADED_YAML, created afresh for this user only. false (with an error line) on any
    // failure. STS: AWS_ENDPOINT_URL_STS, else the regional endpoint.
    static bool downloadS3Yaml(const std::string& spec);
    // Tests point it at a folder of their own.
    static inline std::string DOWNLOADED_YAML = "/tmp/discovery.yaml";
    // Creates `path` with `text` (mode 0600) after removing a stale regular file of this user;
    // refuses a symlink, another user's file or anything else in its place. false with an
    // error line on failure. Exposed for tests.
    static bool writePrivateFile(const std::string& path, const std::string& text);

    // In a dry run (a view of the run mode) no object is written or deleted and no downloaded
    // file is written into an account folder; listings and reads still happen.
    static bool getDryRun() { return RunMode::current().dryRun; }
    // Test support: the run mode back to its default.
    static void resetForTests() { RunMode::resetForTests(); }

    // The object key of a file (exposed for tests).
    static std::string objectKey(const Value& accounts_data, const std::string& target_location,
                                 const std::string& relativePath);
};

}  // namespace tq
