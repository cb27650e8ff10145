// Discovery on synthetic estates of 10, 100 and 500 VNets against the fake cloud, with a fixed
// latency on every answer and Azure's quotas simulated: Resource Graph's 15 queries per 5 s per
// user and Resource Manager's 250 reads per subscription and principal, refilled at 25 per
// second. Prints VNets, requests, Resource Graph queries, ARM reads (without Resource Graph
// and sign-in), the 429 answers of each, the time the Graph and the ARM read pacing waited,
// discovery's own user and system CPU time per VNet (the fake cloud's threads not counted),
// the bytes it wrote to files and its flushes (fsync and syncfs calls) per VNet, and wall
// time. Each estate is discovered twice: on an empty folder, then again once every VNet is
// switched over (its revert record holds them all: each VNet's lines and entries are kept).
// Exit status 1 when, for either run, from the smallest to the largest estate, the bytes
// written or the CPU time per VNet grow more than 1.2x (writing the files must cost each VNet
// the same, however many there are).
// Usage:
//   bench_discovery_scale [--latency-ms N] [--graph-quota N --graph-window-ms N]
//                         [--arm-read-quota N --arm-refill N] [--no-quotas] [--no-read-pacing]
//                         [--groups N] [SIZES...]
#include <fcntl.h>
#include <unistd.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fakecloud/FakeCloud.h"
#include "fakecloud/internal.h"
#include "tq/arm/discovery/Discovery.h"
#include "tq/arm/res/RevertRecord.h"
#include "tq/azure/GraphPacer.h"
#include "tq/azure/ReadCache.h"
#include "tq/azure/ReadPacer.h"
#include "tq/core/AppExitStatus.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/Value.h"

namespace fs = std::filesystem;
using tq::Value;

namespace {

const char* kSub = "5e1f0c2a-0000-4000-8000-00000000be0c";

// Resource groups: `groups`, or one per two VNets up to 50 when 0.
Value estate(int vnets, int groupCount) {
    const int groups = groupCount > 0 ? groupCount : std::max(1, std::min(50, vnets / 2));
    Value rgs = Value::array();
    for (int g = 0; g < groups; ++g) rgs.push_back(Value{{"name", "rg-" + std::to_string(g)}, {"location", "eastus"}, {"resources", Value::array()}});
    for (int g = 0; g < groups; ++g) {
        rgs[g]["resources"].push_back(Value{{"type", "Microsoft.Network/routeTables"},
                                            {"name", "rt-shared-" + std::to_string(g)},
                                            {"properties", {{"routes", Value::array({Value{{"name", "d"},
                                                                                            {"properties", {{"addressPrefix", "0.0.0.0/0"},
                                                                                                            {"nextHopType", "VirtualAppliance"},
                                                                                                            {"nextHopIpAddress", "10.255.0.4"}}}}})}}}});
    }
    for (int v = 0; v < vnets; ++v) {
        const int g = v % groups;
        const std::string n = std::to_string(v);
        const std::string a = std::to_string(v / 250), b = std::to_string(v % 250);
        rgs[g]["resources"].push_back(Value{{"type", "Microsoft.Network/routeTables"},
                                            {"name", "rt-" + n},
                                            {"properties", {{"routes", Value::array({Value{{"name", "r"},
                                                                                            {"properties", {{"addressPrefix", "172.16.0.0/12"},
                                                                                                            {"nextHopType", "VirtualAppliance"},
                                                                                                            {"nextHopIpAddress", "10.255.0.4"}}}}})}}}});
        Value subnets = Value::array({
            Value{{"name", "app"}, {"properties", {{"addressPrefix", "10." + a + "." + b + ".0/26"}, {"routeTable", {{"name", "rt-" + n}}}}}},
            Value{{"name", "web"}, {"properties", {{"addressPrefix", "10." + a + "." + b + ".64/26"}, {"routeTable", {{"name", "rt-shared-" + std::to_string(g)}}}}}},
        });
        rgs[g]["resources"].push_back(Value{{"type", "Microsoft.Network/virtualNetworks"},
                                            {"name", "vnet-" + n},
                                            {"properties", {{"addressSpace", {{"addressPrefixes", {"10." + a + "." + b + ".0/24"}}}}, {"subnets", subnets}}}});
    }
    return Value{{"principals", Value::array({Value{{"tenantId", "bench-tenant"}, {"clientId", "bench-app"}, {"secret", "bench-secret"}}})},
                 {"subscriptions", Value::array({Value{{"subscriptionId", kSub}, {"tenantId", "bench-tenant"}, {"resourceGroups", rgs}}})}};
}

Value yaml(int vnets, const fs::path& out) {
    Value list = Value::array();
    for (int v = 0; v < vnets; ++v) {
        list.push_back(Value{{"vnet_name", "vnet-" + std::to_string(v)}, {"nbra_cidr", "10.254.0.0/24"}, {"use_azs", false},
                             {"spoke_gw_size", nullptr}, {"hpe", nullptr}, {"spoke_ha", nullptr}, {"max_hpe_performance", nullptr},
                             {"inspection", false}, {"domain", nullptr}, {"copy_quad_zero_route", true},
                             {"subnet_groups_inspected", nullptr}, {"subnet_groups", nullptr}, {"spoke_advertisement", nullptr},
                             {"spoke_routes", nullptr}, {"migrate_non_associated_subnet", true}});
    }
    return Value{
        {"label", "AZURE"},
        {"log_output", out.string()},
        {"terraform", {{"terraform_output", (out / "terraform").string()}, {"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"},
                       {"arm_provider", "3.90.0"}, {"aws_provider", "5.0"}, {"tf_cloud", nullptr}, {"module_name", "m"}, {"enable_s3_backend", false}}},
        {"nimbara", {{"controller_ip", "10.0.0.1"}, {"tf_controller_access", nullptr}}},
        {"azure_cred", {{"nimbara", {{"arm_application_id", "bench-app"}, {"arm_directory_id", "bench-tenant"}, {"arm_application_secret_env", "BENCH_SECRET"}}}}},
        {"config", {{"configure_shared_route_table_replication", 1},
                    // Copies named per VNet: a table shared by several VNets gets one copy each.
                    {"configure_route_table_name", Value::array({Value{{"key", "base"}, {"value", "{vnet}-{rtb}"}}})},
                    {"configure_shared_route_table_name", Value::array({Value{{"key", "base"}, {"value", "{vnet}-shared-{rtb}"}}})},
                    {"configure_main_route_table_prefix", Value::array()}}},
        {"alert", {{"check_gateway_existence", true}}},
        {"switch_traffic", {{"manage_propagate_gateway_routes", false}}},
        {"account_info", Value::array({Value{{"subscription_id", kSub}, {"account_name", "bench"}, {"onboard_account", false},
                                             {"spoke_gw_size", "Standard_D3_v2"}, {"hpe", false}, {"spoke_ha", true},
                                             {"max_hpe_performance", nullptr}, {"vnets", list}}})}};
}

// The account folder's revert record holding every VNet, as a switch-over of all of them leaves
// it: the next discovery keeps each VNet's files, import lines and discovery.json entries.
void markAllSwitched(const fs::path& terraformOutput, int vnets) {
    tq::arm::res::RevertRecord record = tq::arm::res::RevertRecord::fresh();
    for (int v = 0; v < vnets; ++v) record.fileSizes["vnet-" + std::to_string(v) + ".tf"] = 0;
    for (const auto& e : fs::directory_iterator(terraformOutput)) {
        if (!fs::exists(e.path() / "discovery.json")) continue;
        fs::create_directories(e.path() / "tq-records");
        std::ofstream(e.path() / "tq-records" / "revert.json") << record.toJson().dump(2) << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    int latency = 2, quota = 15, window = 5000, armQuota = 250, armRefill = 25;
    bool readPacing = true;
    int groups = 0;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--latency-ms" && i + 1 < argc) latency = std::atoi(argv[++i]);
        else if (a == "--graph-quota" && i + 1 < argc) quota = std::atoi(argv[++i]);
        else if (a == "--graph-window-ms" && i + 1 < argc) window = std::atoi(argv[++i]);
        else if (a == "--arm-read-quota" && i + 1 < argc) armQuota = std::atoi(argv[++i]);
        else if (a == "--arm-refill" && i + 1 < argc) armRefill = std::atoi(argv[++i]);
        else if (a == "--no-quotas") quota = armQuota = 0;
        else if (a == "--no-read-pacing") readPacing = false;
        else if (a == "--groups" && i + 1 < argc) groups = std::atoi(argv[++i]);
        else sizes.push_back(std::atoi(a.c_str()));
    }
    if (sizes.empty()) sizes = {10, 100, 500};

    std::printf("latency %d ms per answer; Resource Graph quota %s; ARM read quota %s\n", latency,
                quota > 0 ? (std::to_string(quota) + " per " + std::to_string(window) + " ms").c_str() : "off",
                armQuota > 0 ? (std::to_string(armQuota) + " refilled at " + std::to_string(armRefill) + "/s").c_str() : "off");
    std::printf("%-9s %7s %9s %8s %9s %9s %8s %9s %11s %12s %11s %11s %12s %8s\n", "run", "VNets", "requests", "graph q",
                "ARM reads", "graph 429", "ARM 429", "paced ms", "ARM paced", "user ms/VNet", "sys ms/VNet", "bytes/VNet",
                "flushes/VNet", "wall s");
    struct PerVnet {
        double bytes, cpuMs;
    };
    // The first run on an empty folder, and the run again once every VNet is switched over.
    std::vector<PerVnet> perVnet[2];
    std::vector<fs::path> written;
    bool failed = false;
    for (int n : sizes) {
        const fs::path dir = fs::temp_directory_path() / ("tq-bench-" + std::to_string(::getpid()) + "-" + std::to_string(n));
        fs::remove_all(dir);
        fs::create_directories(dir);
        fakecloud::FakeCloud cloud(estate(n, groups));
        cloud.options().latencyMs = latency;
        cloud.options().graphQuota = quota;
        cloud.options().graphQuotaWindowMs = window;
        cloud.options().armReadQuota = armQuota;
        cloud.options().armReadRefillPerSecond = armRefill;
        cloud.start();
        cloud.pointAzureHere();
        setenv("BENCH_SECRET", "bench-secret", 1);
        std::ofstream(dir / "in.yaml") << yaml(n, dir).dump(1);
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) markAllSwitched(dir / "terraform", n);
            // The status is the process's: a run's errors must not carry over to the next run.
            tq::AppExitStatus::resetForTests();
            tq::azure::GraphPacer::reset();
            tq::azure::ReadPacer::reset();
            tq::azure::ReadPacer::Settings pacing;
            pacing.on = readPacing;
            tq::azure::ReadPacer::configure(pacing);
            const size_t requestsBefore = cloud.requests().size();
            const long graphThrottledBefore = cloud.state<fakecloud::GraphQuota>("graph-quota").throttled;
            const long armThrottledBefore = fakecloud::armReadsThrottled(cloud);

            // The run's console lines would drown the table.
            std::fflush(stdout);
            const int saved = dup(1);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 1);
            // Discovery runs on this thread; its user time leaves out the fake cloud's threads and
            // the file system's work in the kernel.
            rusage cpu0{}, cpu1{};
            getrusage(RUSAGE_THREAD, &cpu0);
            const tq::FileWriteCounts files0 = tq::fileWriteCounts();
            const auto t0 = std::chrono::steady_clock::now();
            std::string file = (dir / "in.yaml").string();
            char prog[] = "tq-discovery";
            char* args[] = {prog, file.data(), nullptr};
            const int status = tq::arm::discoveryMain(2, args);
            const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            getrusage(RUSAGE_THREAD, &cpu1);
            const tq::FileWriteCounts files1 = tq::fileWriteCounts();
            const auto ms = [](const timeval& a, const timeval& b) { return (b.tv_sec - a.tv_sec) * 1e3 + (b.tv_usec - a.tv_usec) / 1e3; };
            const double cpuMs = ms(cpu0.ru_utime, cpu1.ru_utime);
            const double sysMs = ms(cpu0.ru_stime, cpu1.ru_stime);
            const double bytes = static_cast<double>(files1.bytes - files0.bytes);
            const double flushes = static_cast<double>(files1.flushes - files0.flushes);
            std::fflush(stdout);
            dup2(saved, 1);
            close(devnull);
            close(saved);

            size_t all = 0, arm = 0, graph = 0;
            const auto requests = cloud.requests();
            for (size_t i = requestsBefore; i < requests.size(); ++i) {
                const auto& r = requests[i];
                ++all;
                if (r.path.find("Microsoft.ResourceGraph") != std::string::npos) ++graph;
                else if (r.path.find("/oauth2/") == std::string::npos) ++arm;
            }
            const long graphThrottled = cloud.state<fakecloud::GraphQuota>("graph-quota").throttled - graphThrottledBefore;
            const long armThrottled = fakecloud::armReadsThrottled(cloud) - armThrottledBefore;
            // Every VNet of the second run is switched over: each is an error, status 1.
            const int expected = pass == 0 ? 0 : 1;
            std::printf("%-9s %7d %9zu %8zu %9zu %9ld %8ld %9lld %11lld %12.2f %11.2f %11.0f %12.2f %8.2f%s\n",
                        pass == 0 ? "first" : "switched", n, all, graph, arm, graphThrottled, armThrottled,
                        static_cast<long long>(tq::azure::GraphPacer::waited().count()),
                        static_cast<long long>(tq::azure::ReadPacer::waited().count()), cpuMs / n, sysMs / n, bytes / n,
                        flushes / n, secs, status == expected ? "" : ("  (exit status " + std::to_string(status) + ")").c_str());
            std::fflush(stdout);
            perVnet[pass].push_back({bytes / n, (cpuMs + sysMs) / n});
            if (status != expected) {  // say why, from the run's log
                failed = true;
                std::ifstream logFile(dir / "log" / "tq.log");
                int shown = 0;
                for (std::string line; std::getline(logFile, line) && shown < 5;)
                    if (line.find(" - ERROR - ") != std::string::npos && line.find("is switched over") == std::string::npos)
                        std::printf("    %s\n", line.c_str()), ++shown;
            }
        }
        cloud.stop();
        // Removed at the end: the file system's work for files just deleted would be counted
        // against the next size.
        written.push_back(dir);
    }
    for (const auto& d : written) fs::remove_all(d);
    for (int pass = 0; pass < 2; ++pass) {
        const auto& runs = perVnet[pass];
        if (runs.size() < 2) continue;
        const double bytesGrowth = runs.back().bytes / std::max(runs.front().bytes, 1.0);
        const double cpuGrowth = runs.back().cpuMs / std::max(runs.front().cpuMs, 1e-3);
        std::printf("%s run, per VNet, largest over smallest estate: bytes written %.2f, user+system CPU %.2f (goal at most "
                    "1.20 each)\n",
                    pass == 0 ? "first" : "all-switched", bytesGrowth, cpuGrowth);
        if (bytesGrowth > 1.2 || cpuGrowth > 1.2) failed = true;
    }
    if (failed) std::printf("FAIL: a run failed, or writing the files costs each VNet more on the larger estate\n");
    return failed ? 1 : 0;
}
