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
// Requests are signed by libcurl (AWS SigV4).
//
// Object keys: [prefix/]<account folder name>/<path inside the folder>, whichever program
// uploads, so a later run downloads, replaces or deletes the same folder; the run kind
// ("discovery", "switch") travels as the object's metadata x-amz-meta-tq-run.
#include <optional>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace tq {

class Aws {
public:
    // Makes sure the bucket exists (creating it when missing). No `aws` section: nothing to
    // ensure, returns nullopt. false when the bucket could not be ensured (logged).
    static std::optional<bool> createBucketIfneeded(const Value& accounts_data);

    // Uploads the files the system wrote in target_location (backup::backupFiles), each streamed
    // from disk. Without an `aws` section or credentials this is a clear error (ValueError); a
    // failed upload is an Error naming the object.
    static void uploadAllFiles(const std::string& label, const Value& accounts_data, const std::string& target_location);

    // Downloads the account folder's objects into target_location (keys as above).
    static void downloadAllFiles(const Value& accounts_data, const std::string& target_location);
    // Deletes one object; `key` is below the prefix ("<account folder>/revert.json").
    static void deleteBucketObj(const Value& accounts_data, const std::string& key);
    // Deletes the object of the account folder's copy that `key` names within that copy.
    static void deleteBucketObj(const Value& accounts_data, const std::string& target_location, const std::string& key);
    // Downloads the input YAML named by "<s3_account>,<s3_role>,<s3_bucket>,<spoke_account>" to
    // /tmp/discovery.yaml; false when it could not.
    static bool downloadS3Yaml(const std::string& text);

    // With the switch set, nothing is written to S3 (reads still happen).
    static void setDryRun() { dryRun_ = true; }
    static bool getDryRun() { return dryRun_; }
    static void resetForTests() { dryRun_ = false; }

    // The object key of a file (exposed for tests).
    static std::string objectKey(const Value& accounts_data, const std::string& target_location,
                                 const std::string& relativePath);

private:
    static inline bool dryRun_ = false;
};

}  // namespace tq
