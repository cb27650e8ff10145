#pragma once
// The fake cloud's S3 objects (path-style requests under /s3/<bucket>/<key>) and its STS
// sessions, for tests to look at: cloud.state<fakecloud::S3Store>("s3"). An estate file may
// preload them: "s3": {"roles": [role ARN...], "buckets": {bucket: {key: text}}}.
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fakecloud {

struct S3Object {
    std::string body;
    std::map<std::string, std::string> metadata;  // x-amz-meta-* headers, names lower-cased
};

struct S3Store {
    std::map<std::string, std::map<std::string, S3Object>> buckets;  // bucket -> key -> object
    long refused = 0;  // requests refused for a missing or foreign signature

    // STS (POST /sts/): the role ARNs that AssumeRole grants; any other role is AccessDenied.
    std::set<std::string> roles;
    // Temporary credentials issued: access key id -> session token. S3 accepts a request signed
    // with such a key when it carries the matching x-amz-security-token.
    std::map<std::string, std::string> sessions;
    std::vector<std::string> assumedRoles;  // RoleArn of each granted AssumeRole, in order
};

}  // namespace fakecloud
