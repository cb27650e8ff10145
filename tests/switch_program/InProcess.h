#pragma once
// Runs tq-switch-traffic in this process with a given argument list, from a clean process
// state, and keeps its exit status and standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tq/arm/flipdrive/Flipdrive.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform.h"
#include "tq/aws.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/ReadCache.h"
#include "tq/core/AppExitStatus.h"
#include "tq/log/Logger.h"
#include "tq/logconf.h"

namespace switchtest {

// Back to the state of a fresh process: switches, shared run state, logging.
inline void resetProcessState() {
    tq::arm::res::Globals::resetForTests();
    tq::arm::res::YamlContext::resetForTests();
    tq::arm::SwitchTraffic::resetForTests();
    tq::arm::Nimbara::resetForTests();
    tq::arm::Terraform::resetForTests();
    tq::Aws::resetForTests();
    tq::RunMode::resetForTests();
    // The run turns the read cache on; what it kept must not reach the next test.
    tq::azure::ReadCache::enable(false);
    tq::AppExitStatus::resetForTests();
    tq::log::resetForTests();
    tq::logconf::resetForTests();
}

struct ProgramRun {
    int status = -1;
    std::string out;
};

inline ProgramRun runSwitchTraffic(const std::vector<std::string>& args) {
    resetProcessState();
    std::vector<std::string> words{"tq-switch-traffic"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ProgramRun r;
    ::testing::internal::CaptureStdout();
    r.status = tq::arm::switchTrafficMain(static_cast<int>(words.size()), argv.data());
    r.out = ::testing::internal::GetCapturedStdout();
    return r;
}

}  // namespace switchtest
