// The demo's migration as a test: discovery, the simulated apply, a dry run, the switch-over
// and its revert on examples/estate.json with examples/demo.yaml, through the real programs.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "HclCheck.h"
#include "tq/core/Value.h"

namespace {

namespace fs = std::filesystem;

std::string demoSlurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct DemoRun {
    int status = -1;
    std::string out;
};

DemoRun runDemo(const fs::path& work) {
    const std::string cmd = "bash '" + std::string(TQ_SOURCE_DIR) + "/tools/demo/run.sh' '" + TQ_BINARY_DIR + "' '" +
                            work.string() + "' 2>&1";
    DemoRun r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    const int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

}  // namespace

TEST(Demo, SwitchOverAndRevertGiveTheEstateBack) {
    if (!tqtest::haveNode()) GTEST_SKIP() << "node is not installed: the simulated apply needs the HCL parser";
    if (!fs::exists(fs::path(TQ_BINARY_DIR) / "tq-switch-traffic")) GTEST_SKIP() << "tq-switch-traffic is not built";
    const fs::path work = fs::temp_directory_path() / ("tq-demo-test-" + std::to_string(getpid()));
    fs::remove_all(work);
    const DemoRun r = runDemo(work);
    ASSERT_EQ(r.status, 0) << r.out;

    // What the switch-over moved, and that the dry run and the revert left nothing behind.
    for (const char* line : {
             "nothing changed in Azure",
             "the account folder is byte for byte as before",
             "subnet spoke-app/web: route table rt-web -> spoke-app-rt-web",
             "subnet spoke-app/app-1: route table rt-shared -> spoke-app-shared-rt-shared-1",
             "subnet spoke-vpn/branch: route table rt-shared -> spoke-vpn-rt-shared",
             "peering spoke-app/spoke-app-to-hub removed (to hub-vnet)",
             "peering hub-vnet/hub-to-spoke-app removed (to spoke-app)",
             "hub connection vhub-eastus/spoke-data-conn removed (VNet spoke-data)",
             "lock spoke-app/spoke-app-no-delete removed",
             "spoke gateway azu-use-0a0b0000-gw attached to azu-use-transit-gw",
             "transit azu-usw-transit-gw learned",
             "the revert restored the estate",
         })
        EXPECT_NE(r.out.find(line), std::string::npos) << "missing: " << line << "\n" << r.out;

    // No secret of the fake's estate reaches a log, an output, the Terraform or a snapshot. The
    // applied estate file is the fake's own input (its user database) and is left out.
    const tq::Value estate = tq::Value::parse(demoSlurp(fs::path(TQ_SOURCE_DIR) / "examples" / "estate.json"));
    const std::string secrets[] = {estate["controller"]["password"].get<std::string>(),
                                   estate["principals"][0]["secret"].get<std::string>()};
    size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(work)) {
        if (!e.is_regular_file() || e.path().filename() == "estate-applied.json") continue;
        ++files;
        const std::string text = demoSlurp(e.path());
        for (const auto& s : secrets) EXPECT_EQ(text.find(s), std::string::npos) << e.path();
    }
    EXPECT_GT(files, 20u);

    // The Terraform as discovery wrote it (the revert gives it back) and as the switch-over left
    // it loads, and terraform fmt changes none of it.
    for (const char* folder : {"terraform", "terraform-after-switch"}) {
        const auto check = tqtest::checkHcl({(work / "demo-output" / folder / "demo-prod").string()});
        EXPECT_TRUE(check.ok) << folder << ":\n" << tqtest::joinErrors(check);
    }
    fs::remove_all(work);
}
