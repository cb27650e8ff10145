#pragma once
// The fake cloud's S3 objects (path-style requests under /s3/<bucket>/<key>), for tests to
// look at: cloud.state<fakecloud::S3Store>("s3").
#include <map>
#include <string>

namespace fakecloud {

struct S3Object {
    std::string body;
    std::map<std::string, std::string> metadata;  // x-amz-meta-* headers, names lower-cased
};

struct S3Store {
    std::map<std::string, std::map<std::string, S3Object>> buckets;  // bucket -> key -> object
    long refused = 0;  // requests refused for a missing or foreign signature
};

}  // namespace fakecloud
