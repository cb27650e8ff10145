// bench_switch_scale [--duration-ms N] [--slow-duration-ms N] [--sizes N,N,...] [--dry-run-only] [DURATION_MS]
//
// First the switch-over's Azure writes over estates of the given sizes (default 10 and 100
// VNets; four subnets each, two own route tables and one table shared by every VNet, with
// their copies and two main tables) against the in-process fake cloud, where every write takes
// DURATION_MS (default 40). Per VNet: gateway route propagation on over its staged tables (not
// waited for), each subnet moved to its copy (waited for), propagation off again.
//
// Prints VNets, writes, awaited operations (writes waited for by their caller, and earlier
// writes a later request to the same resource had to wait for), 409 answers, the time of a dry
// run of the same work (its reads) in all and per VNet, and wall time next to the bound
// (awaited operations x duration + the dry run's time). Exit status 1 when Azure would have
// answered 409 or the time exceeds 1.2x the bound.
//
// Then the whole program, forward run and revert, on simulated-apply estates of the same sizes
// with peerings and hub connections (SwitchProgramBench.h), each against the same goal, and
// with more goals from the smallest size to the largest: the dry run's time per VNet at most
// 1.2x; the Azure requests, route-table answers and the bytes of the other answers per VNet at
// most 1.3x (route tables are answered whole and grow with the estate: see
// SwitchProgramBench.h), the program's own CPU per VNet at most 2x, its own peak memory per
// VNet at most 1.5x, the bytes it writes to disk per VNet at most 1.3x. A figure that could not
// be measured (the fake's request log not read, no report of the program's own usage) fails.
// Both runs are made again with --debug, whose log counts the waits each makes one after
// another: the revert's per VNet at most the forward run's. Both runs are made once more with
// writes of --slow-duration-ms (default 3x DURATION_MS; 0 leaves it out) to estimate the
// operations on their serial path from wall times. --dry-run-only makes only the forward dry
// runs of the whole program (the first part is left out).
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "SwitchProgramBench.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/ArmClient.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/log/Logger.h"

using tq::Value;

namespace {

const char* kBenchSub = "bench-sub";

Value table(const std::string& name, bool disabled) {
    return Value{{"type", "Microsoft.Network/routeTables"},
                 {"name", name},
                 {"properties",
                  {{"disableBgpRoutePropagation", disabled},
                   {"routes", Value::array({Value{{"name", "default"},
                                                  {"properties", {{"addressPrefix", "0.0.0.0/0"},
                                                                  {"nextHopType", "VirtualAppliance"},
                                                                  {"nextHopIpAddress", "10.255.0.4"}}}}})}}}};
}

std::string vnetName(int i) { return "vnet" + std::to_string(i); }

Value benchEstate(int vnets) {
    Value resources = Value::array();
    resources.push_back(table("rt-shared", false));
    resources.push_back(table("rt-shared-nbr", true));
    for (int i = 0; i < vnets; ++i) {
        const std::string v = vnetName(i);
        for (const char* t : {"-a", "-b"}) {
            resources.push_back(table("rt-" + v + t, false));
            resources.push_back(table("rt-" + v + t + "-nbr", true));
        }
        resources.push_back(table(v + "-main-1", true));
        resources.push_back(table(v + "-main-2", true));
        Value subnets = Value::array();
        const char* onTable[] = {"-a", "-a", "-b", ""};
        for (int s = 0; s < 4; ++s) {
            const std::string rt = *onTable[s] ? "rt-" + v + onTable[s] : "rt-shared";
            subnets.push_back(Value{{"name", "snet" + std::to_string(s)},
                                    {"properties",
                                     {{"addressPrefix", "10." + std::to_string(i % 250) + "." + std::to_string(s) + ".0/24"},
                                      {"routeTable", {{"name", rt}}}}}});
        }
        resources.push_back(Value{{"type", "Microsoft.Network/virtualNetworks"},
                                  {"name", v},
                                  {"properties", {{"addressSpace", {{"addressPrefixes", {"10.0.0.0/8"}}}}, {"subnets", subnets}}}});
    }
    return Value{{"principals", Value::array({Value{{"tenantId", "t"}, {"clientId", "c"}, {"secret", "bench"}}})},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", kBenchSub},
                                      {"resourceGroups",
                                       Value::array({Value{{"name", "rg"}, {"location", "eastus"}, {"resources", resources}}})}}})}};
}

struct Outcome {
    size_t writes = 0, awaited = 0, conflicts = 0;
    double seconds = 0;
};

// One forward run's Azure work over every VNet; a dry run reads and skips the writes.
Outcome runSwitch(int vnets, int durationMs, bool dryRun) {
    fakecloud::FakeCloud cloud(benchEstate(vnets));
    cloud.options().lroPolls = 0;
    cloud.options().lroDurationMs = durationMs;
    cloud.options().pollRetryAfter = "0";
    cloud.start();
    cloud.pointAzureHere();
    tq::azure::ArmClient::forgetInFlightForTests();
    tq::RunMode::decide({.dryRun = dryRun});

    tq::arm::res::AzureCredential cred(kBenchSub, "t", "c", "TQ_BENCH_SECRET");
    tq::azure::ArmOptions options;
    options.pollInterval = std::chrono::milliseconds(5);
    tq::azure::NetworkManagementClient net(cred.getCSC(), cred.getSubId(), options);
    const bool revert = false;
    Outcome out;
    const long waitsBefore = tq::azure::ArmClient::inFlightWaits();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < vnets; ++i) {
        const std::string v = vnetName(i);
        const Value vnet = net.virtual_networks().get("rg", v);
        const std::vector<std::string> staged = {v + "-main-1:rg", v + "-main-2:rg"};
        Value map = Value::object();
        map["rt-" + v + "-a"] = "rt-" + v + "-a-nbr";
        map["rt-" + v + "-b"] = "rt-" + v + "-b-nbr";
        map["rt-shared"] = "rt-shared-nbr";

        tq::arm::SwitchTraffic::setDisableAllPathbookPropagationInVnet(revert, net, vnet, staged, map, false);
        for (const auto& subnet : tq::azure::subnets(vnet)) {
            const std::string oldTable = tq::idPart(tq::azure::routeTableId(subnet), -1);
            const std::string copy = tq::pyStr(map.at(oldTable));
            const std::string copyId = tq::azure::id(net.route_tables().get("rg", copy));
            if (!dryRun) {
                net.subnets().set_route_table("rg", v, subnet, copyId);
                ++out.awaited;
            }
        }
        tq::arm::SwitchTraffic::setDisableAllPathbookPropagationInVnet(revert, net, vnet, staged, map, true);
    }
    // The last writes were not waited for by the caller; a later read sees them landed.
    for (const char* t : {"rt-shared-nbr"}) net.route_tables().get("rg", t);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.awaited += static_cast<size_t>(tq::azure::ArmClient::inFlightWaits() - waitsBefore);
    for (const auto& r : cloud.requests()) out.writes += r.method == "PUT" || r.method == "DELETE";
    out.conflicts = cloud.countStatus(409);
    cloud.stop();
    return out;
}

struct BenchOptions {
    int durationMs = 40;
    int slowDurationMs = -1;  // 3x durationMs unless given
    std::vector<int> sizes = {10, 100};
    bool dryRunOnly = false;
};

std::vector<int> sizeList(const std::string& text) {
    std::vector<int> out;
    std::stringstream in(text);
    for (std::string item; std::getline(in, item, ',');) {
        const int n = std::atoi(item.c_str());
        if (n <= 0) throw std::invalid_argument("--sizes takes positive numbers separated by commas, not " + text);
        out.push_back(n);
    }
    return out;
}

BenchOptions parseOptions(int argc, char** argv) {
    BenchOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--dry-run-only") {
            o.dryRunOnly = true;
        } else if ((a == "--duration-ms" || a == "--slow-duration-ms" || a == "--sizes") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--sizes") o.sizes = sizeList(value);
            else if (a == "--slow-duration-ms") o.slowDurationMs = std::atoi(value.c_str());
            else o.durationMs = std::atoi(value.c_str());
        } else if (!a.empty() && a[0] != '-') {
            o.durationMs = std::atoi(a.c_str());
        } else {
            throw std::invalid_argument("unknown option " + a);
        }
    }
    if (o.slowDurationMs < 0) o.slowDurationMs = 3 * o.durationMs;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    BenchOptions options;
    try {
        options = parseOptions(argc, argv);
    } catch (const std::exception& e) {
        std::cerr << "bench_switch_scale: " << e.what()
                  << "\nusage: bench_switch_scale [--duration-ms N] [--slow-duration-ms N] [--sizes N,N,...] [--dry-run-only] [DURATION_MS]\n";
        return 2;
    }
    const int durationMs = options.durationMs;
    setenv("TQ_BENCH_SECRET", "bench", 1);
    tq::log::getLogger("tq").setLevel(tq::log::Level::ERROR);
    bool ok = true;
    if (!options.dryRunOnly) {
        std::cout << "simulated duration of a write: " << durationMs << " ms\n"
                  << "vnets  writes  awaited  409s  wall s  dry-run s  dry ms/vnet  bound s  ratio\n";
        for (int vnets : options.sizes) {
            const Outcome reads = runSwitch(vnets, durationMs, true);
            const Outcome real = runSwitch(vnets, durationMs, false);
            const double bound = static_cast<double>(real.awaited) * durationMs / 1000.0 + reads.seconds;
            const double ratio = real.seconds / bound;
            std::printf("%5d  %6zu  %7zu  %4zu  %6.2f  %9.2f  %11.1f  %7.2f  %5.2f\n", vnets, real.writes, real.awaited,
                        real.conflicts, real.seconds, reads.seconds, reads.seconds * 1000.0 / vnets, bound, ratio);
            if (real.conflicts != 0 || reads.writes != 0 || ratio > 1.2) ok = false;
        }
        std::cout.flush();
    }
    if (!switchbench::benchProgram(durationMs, options.slowDurationMs, options.sizes, options.dryRunOnly)) ok = false;
    if (!ok)
        std::cout << "FAIL: a 409 answer, a write in the dry run, a failed run, more than 1.2x the bound, a figure "
                     "not measured, a revert that waits more times per VNet than the forward run, or a figure "
                     "per VNet that grows with the estate beyond its goal\n";
    return ok ? 0 : 1;
}
