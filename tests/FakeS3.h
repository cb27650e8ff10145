#pragma once
// The fake cloud's S3 as the AWS layer sees it: the access key it accepts, and the environment
// pointing the S3 client at it with that key.
#include <cstdlib>
#include <string>

#include "fakecloud/FakeCloud.h"

namespace tqtest {

// The secret that goes with every test access key.
inline constexpr const char* kS3Secret = "not-a-real-secret";

// Starts `cloud` accepting `accessKeyId` and points AWS_ENDPOINT_URL and the key variables at it.
inline void startFakeS3(fakecloud::FakeCloud& cloud, const std::string& accessKeyId) {
    cloud.options().s3AccessKeyId = accessKeyId;
    cloud.options().s3SecretAccessKey = kS3Secret;
    cloud.start();
    setenv("AWS_ENDPOINT_URL", (cloud.url() + "/s3").c_str(), 1);
    setenv("AWS_ACCESS_KEY_ID", accessKeyId.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", kS3Secret, 1);
    unsetenv("AWS_SESSION_TOKEN");
}

}  // namespace tqtest
