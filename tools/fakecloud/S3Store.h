#pragma once
// The fake cloud's S3 objects (path-style requests under /s3/<bucket>/<key>) and its STS
// sessions, for tests to look at: cloud.state<fakecloud::S3Store>("s3"). An estate file may
// preload them: "s3": {"access_key": {"id": ..., "secret": ...}, "roles": [role ARN...],
// "buckets": {bucket: {key: text}}} (the access key: Options::s3AccessKeyId and its secret).
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakecloud {

struct S3Object {
    std::string body;
    std::map<std::string, std::string> metadata;  // x-amz-meta-* headers, names lower-cased
};

// Temporary credentials STS issued.
struct S3Session {
    std::string secret;
    std::string token;
};

struct S3Store {
    std::map<std::string, std::map<std::string, S3Object>> buckets;  // bucket -> key -> object
    long refused = 0;  // requests refused for a missing, foreign or wrong signature

    // STS (POST /sts/): the role ARNs that AssumeRole grants; any other role is AccessDenied.
    std::set<std::string> roles;
    // Temporary credentials issued, by access key id. S3 accepts a request signed with such a
    // key (and its secret) when it carries the matching x-amz-security-token.
    std::map<std::string, S3Session> sessions;
    std::vector<std::string> assumedRoles;  // RoleArn of each granted AssumeRole, in order
};

}  // namespace fakecloud
