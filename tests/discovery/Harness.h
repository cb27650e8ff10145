/*
 * Starts the tq-fakecloud program as a child process on an estate file, learns its address from
 * its log, and runs tq-discovery through the shell in a scratch folder with that address and a
 * client secret in its environment. The run's exit status, stdout and stderr come back in a
 * RunResult. Scenario owns the folder and the fake cloud. startCloud must come before discover for
 * the run to reach the fake, since discover adds the endpoint variables only while a cloud is
 * held. The remaining helpers build the YAML, written as JSON, from VNet and account entries.
 */
#pragma once
// End-to-end harness: the tq-fakecloud program on an estate file, and the tq-discovery program
// run against it in a scratch folder, with its exit status, output and log.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "tq/core/Shell.h"
#include "tq/core/Value.h"

namespace e2e {

namespace fs = std::filesystem;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
using tq::Value;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline const std::string kSecret = "e2e-secret-for-the-fake-cloud";

// A tq-fakecloud process serving an estate, stopped when this goes away.
class FakeCloudProcess {
public:
    // Polls the log up to 200 times at 25 ms intervals, about five seconds, for the line that
    // names the address. An empty url_ afterwards means the fake never announced one.
    FakeCloudProcess(const fs::path& estate, const fs::path& workdir) {
        const fs::path log = workdir / "fakecloud.log";
        // An earlier process's log would hand over its address.
        fs::remove(log);
        pid_ = fork();
        if (pid_ == 0) {
            // stdout truncates the log and stderr appends to it, so both streams land in the one
            // file the parent reads.
            std::freopen(log.c_str(), "w", stdout);
            std::freopen(log.c_str(), "a", stderr);
            const std::string bin = std::string(TQ_BINARY_DIR) + "/tq-fakecloud";
            // Port 0 lets the fake choose its own port, so its address is known only from the log.
            execl(bin.c_str(), bin.c_str(), "--estate", estate.c_str(), "--port", "0", static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit skips the atexit handlers and buffer flushes the
            // child inherited from the test process.
            _exit(127);
        }
        for (int i = 0; i < 200 && url_.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
            const std::string out = slurp(log);
            const auto at = out.find("listening on ");
            // 13 is the length of "listening on "; the address runs from there to the end of that
            // line. Before the newline is written, find returns npos and substr takes the rest of
            // the text.
            if (at != std::string::npos) url_ = out.substr(at + 13, out.find('\n', at) - at - 13);
        }
        // The test is marked failed but goes on, with an empty url().
        if (url_.empty()) ADD_FAILURE() << "tq-fakecloud did not start: " << slurp(log);
    }
    // Sends SIGTERM, then tries to reap the child up to 100 times at 20 ms intervals. If it has
    // not stopped, the test fails, the child gets SIGKILL, and a blocking waitpid reaps it.
    ~FakeCloudProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 100; ++i) {
                if (waitpid(pid_, &status, WNOHANG) == pid_) return;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            ADD_FAILURE() << "tq-fakecloud did not stop on SIGTERM";
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    const std::string& url() const { return url_; }

private:
    // Stays -1 when fork fails, so the destructor signals nothing.
    pid_t pid_ = -1;
    std::string url_;
};

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

// A scratch folder with an estate, a YAML file and the fake cloud.
class Scenario {
public:
    // The process id keeps concurrent test processes apart; a leftover folder of the same name is
    // removed first.
    explicit Scenario(const std::string& name) {
        dir = fs::temp_directory_path() / ("tq-e2e-" + name + "-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    ~Scenario() {
        // Stops the fake before its log's folder is removed. The folder is kept after a failure so
        // it can be inspected.
        cloud.reset();
        if (!::testing::Test::HasFailure()) fs::remove_all(dir);
    }

    void startCloud(const Value& estate) {
        spit(dir / "estate.json", estate.dump(1));
        cloud = std::make_unique<FakeCloudProcess>(dir / "estate.json", dir);
    }

    // Runs tq-discovery in the scratch folder; `env` adds variables.
    RunResult discover(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        // env passes the variables to tq-discovery alone, not to the test process.
        std::string cmd = "cd " + tq::shellQuote(dir.string()) + " && env";
        if (cloud) {
            // The fake answers both the token authority and the ARM endpoint at one address.
            cmd += " AZURE_AUTHORITY_HOST=" + tq::shellQuote(cloud->url()) + " TQ_ARM_ENDPOINT=" + tq::shellQuote(cloud->url());
        }
        cmd += " E2E_ARM_CLIENT_SECRET=" + tq::shellQuote(kSecret);
        cmd += " TQ_DATA_PATH=" + tq::shellQuote(std::string(TQ_SOURCE_DIR) + "/data");
        // Each entry is a whole NAME=value word, quoted as one argument.
        for (const auto& e : env) cmd += " " + tq::shellQuote(e);
        cmd += " " + tq::shellQuote(std::string(TQ_BINARY_DIR) + "/tq-discovery");
        for (const auto& a : args) cmd += " " + tq::shellQuote(a);
        // Relative to the scratch folder because of the cd above.
        cmd += " >out.txt 2>err.txt";
        RunResult r;
        const int raw = std::system(cmd.c_str());
        // The shell reports a child killed by signal n as exit status 128+n. The value is -1 only
        // if the shell itself did not exit normally.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = slurp(dir / "out.txt");
        r.err = slurp(dir / "err.txt");
        return r;
    }

    // Matches terraform_output "out/terraform" in baseYaml, with the account_folder setting
    // "name".
    fs::path account(const std::string& name) const { return dir / "out" / "terraform" / name; }
    std::string log() const { return slurp(dir / "out" / "log" / "tq.log"); }

    fs::path dir;
    std::unique_ptr<FakeCloudProcess> cloud;
};

inline std::string subId(int n) {
    char buf[64];
    // Pads n to twelve digits: subId(1) gives 5e1f0c2a-0000-4000-8000-000000000001.
    std::snprintf(buf, sizeof buf, "5e1f0c2a-0000-4000-8000-%012d", n);
    return buf;
}

// A VNet entry of the YAML with every key the program reads.
inline Value vnetEntry(const std::string& name, const std::string& nbraCidr) {
    // Keys the program reads but these tests do not set are present as null.
    return Value{{"vnet_name", name},         {"nbra_cidr", nbraCidr},       {"use_azs", false},
                 {"spoke_gw_size", nullptr},  {"hpe", nullptr},              {"spoke_ha", nullptr},
                 {"max_hpe_performance", nullptr}, {"inspection", false},    {"domain", nullptr},
                 {"copy_quad_zero_route", false}, {"subnet_groups_inspected", nullptr}, {"subnet_groups", nullptr},
                 {"spoke_advertisement", nullptr}, {"spoke_routes", nullptr}, {"migrate_non_associated_subnet", true}};
}

inline Value accountEntry(const std::string& sub, const Value& name, const Value& vnets) {
    Value a = {{"subscription_id", sub}};
    // A null name leaves the account_name key out entirely.
    if (!name.is_null()) a["account_name"] = name;
    a["onboard_account"] = false;
    a["spoke_gw_size"] = "Standard_D3_v2";
    a["hpe"] = false;
    a["spoke_ha"] = false;
    a["max_hpe_performance"] = nullptr;
    a["vnets"] = vnets;
    return a;
}

// The YAML of a run whose output goes below the scratch folder.
inline Value baseYaml(const Value& accounts, int replication) {
    // log_output "out" is where Scenario::log() looks for out/log/tq.log.
    return Value{
        {"label", "AZURE"},
        {"log_output", "out"},
        {"terraform",
         {{"terraform_output", "out/terraform"}, {"account_folder", "name"}, {"terraform_version", ">= 1.5.0"},
          {"nimbara_provider", "3.1.0"}, {"arm_provider", "~> 3.90"}, {"aws_provider", "~> 5.0"}, {"tf_cloud", nullptr},
          {"module_name", "brownfield"}, {"enable_s3_backend", false}}},
        {"nimbara", {{"controller_ip", "10.0.1.20"}, {"tf_controller_access", {{"mode", "ENV"}}}}},
        {"azure_cred",
         {{"nimbara",
           {{"arm_application_id", "e2e-app"}, {"arm_directory_id", "e2e-tenant"}, {"arm_application_secret_env", "E2E_ARM_CLIENT_SECRET"}}}}},
        {"config",
         {{"configure_gw_name", false},
          {"configure_subnet_groups", false},
          {"configure_shared_route_table_replication", replication},
          {"configure_route_table_name", Value::array({Value{{"key", "base"}, {"value", "{vnet}-{rtb}"}}})},
          {"configure_shared_route_table_name", Value::array({Value{{"key", "base"}, {"value", "{vnet}-shared-{rtb}"}}})},
          {"configure_main_route_table_prefix", Value::array()}}},
        {"alert", {{"check_gateway_existence", true}}},
        {"switch_traffic", {{"manage_propagate_gateway_routes", false}}},
        {"account_info", accounts}};
}

// dump(1) writes indented JSON.
inline void writeYaml(const fs::path& p, const Value& v) {
    // JSON is YAML: the loader reads it as it is.
    spit(p, v.dump(1));
}

}  // namespace e2e
