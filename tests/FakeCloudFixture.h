#pragma once
// The fake cloud a test fixture serves Azure from: started on loopback with the fixture's
// estate, the Azure layer pointed at it, the principal's secret in the environment and no token
// left over from an earlier test; stopFakeCloud undoes all of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "fakecloud/FakeCloud.h"
#include "tq/azure/TokenCredential.h"

namespace tqtest {

class FakeCloudFixture : public ::testing::Test {
protected:
    // `beforeStart` may set the fake's options or routes.
    void startFakeCloud(const tq::Value& estate, const char* secretEnv, const std::string& secret,
                        const std::function<void(fakecloud::FakeCloud&)>& beforeStart = nullptr) {
        cloud = std::make_unique<fakecloud::FakeCloud>(estate);
        if (beforeStart) beforeStart(*cloud);
        cloud->start();
        cloud->pointAzureHere();
        secretEnv_ = secretEnv;
        setenv(secretEnv, secret.c_str(), 1);
        tq::azure::TokenCredential::clearCacheForTests();
    }
    void stopFakeCloud() {
        if (cloud) cloud->stop();
        if (!secretEnv_.empty()) unsetenv(secretEnv_.c_str());
        tq::azure::TokenCredential::clearCacheForTests();
    }

    std::unique_ptr<fakecloud::FakeCloud> cloud;

private:
    std::string secretEnv_;
};

}  // namespace tqtest
