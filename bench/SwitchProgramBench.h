#pragma once
// The whole switch-over program on a simulated-apply estate: tq-discovery and the simulated
// apply make the estate, then tq-switch-traffic runs forward and then reverts, against a
// tq-fakecloud process whose long-running writes take a fixed time. Per VNet: four subnets (two
// on a table shared by every VNet, one on a table shared by its group of five, one on its own),
// a peering to the hub VNet whose gateways it uses, and every fifth VNet a Virtual WAN hub
// connection.
//
// Awaited operations are the operations a run polled to their end (their own write's, or an
// earlier write to the same resource); the bound is awaited x duration plus the time of a dry
// run, which makes the same reads and no write. Many of them overlap (writes started and not
// waited for), so the waits a run makes one after another are counted too, from the program's
// own --debug log ("waited once for N Azure write(s)": one wait, however many writes it
// covers) of the same runs in a third copy (the measured runs leave --debug out: its lines
// would count in their CPU and bytes written). The revert may wait no more times per VNet than
// the forward run. For comparison, the operations on the serial path are also estimated from
// wall times: the same runs in a second copy whose writes take longer; the difference of the
// wall times over the difference of the durations.
//
// Per VNet of the forward run and of the revert: the Azure requests and the bytes of their
// answers (the fake's request log), the program's own CPU time (its process alone, not the
// fake's), its own peak resident memory and the bytes it wrote (see bench_own_usage: its
// output goes to a file in the run folder, so all it writes lands on disk).
// None of them may grow with the estate beyond the goals in kGrowthGoals.
//
// A route table is read and written whole: Azure has no smaller answer for one, and the
// switch-over turns propagation off on each of a VNet's new tables after the attach, when the
// controller has put a route to every other spoke into them (a table shared by many VNets also
// names every subnet it serves; the revert reads and writes the same tables). So the bytes of
// route-table answers grow with the estate whatever the program does; their number per VNet is
// held to the goal, and the bytes of every other answer. The bytes of all answers are printed
// beside them.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rehearsal/Estates.h"
#include "rehearsal/Rehearsal.h"

namespace switchbench {

using rehearsal::Value;

// Spoke i owns 10.<1 + i/8>.<32 (i%8)>.0/19, clear of the hub (10.0/16), the Virtual WAN hub
// (10.200) and the transit VNets (10.250, 10.251) for up to 1500 spokes; `block` is its /24 at
// that offset (31: the gateway range, nbra_cidr).
inline std::string spokePrefix(int i, int block, int length = 24) {
    return "10." + std::to_string(1 + i / 8) + "." + std::to_string((i % 8) * 32 + block) + ".0/" + std::to_string(length);
}

inline Value programEstate(int vnets) {
    using namespace rehearsal;
    const std::string s1 = e2e::subId(1);
    const std::string hubVpn = vnetId(s1, "rg-hub", "hub-vpn");
    const std::string vhubId = hubIdOf(s1, "rg-hub", "vhub-one");
    Value hubPeerings = Value::array();
    Value spokes = Value::array({routeTable("rt-all", false, Value::array({route("fw", "0.0.0.0/0", "VirtualAppliance", "10.0.1.4")}))});
    Value connections = Value::array();
    for (int g = 0; g < (vnets + 4) / 5; ++g)
        spokes.push_back(routeTable("rt-group-" + std::to_string(g), false, Value::array({route("onprem", "192.168.0.0/16", "VirtualNetworkGateway")})));
    for (int i = 0; i < vnets; ++i) {
        const std::string v = "spoke-" + std::to_string(i);
        const std::string id = vnetId(s1, "rg-spokes", v);
        spokes.push_back(routeTable("rt-" + v, true, Value::array({route("blackhole", "10.99.0.0/16", "None")})));
        Value peerings = Value::array({peering(v + "-to-hub", hubVpn, false, true)});
        hubPeerings.push_back(peering("hub-to-" + v, id, true, false));
        if (i % 5 == 0) {
            peerings.push_back(hubPeering(vhubId));
            connections.push_back(Value{{"name", "conn-" + v},
                                        {"properties", {{"remoteVirtualNetwork", {{"id", id}}}, {"allowHubToRemoteVnetTransit", true}}}});
        }
        spokes.push_back(vnet(v, Value::array({spokePrefix(i, 0, 19)}),
                              Value::array({subnet("a", spokePrefix(i, 1), "rt-all"), subnet("b", spokePrefix(i, 2), "rt-all"),
                                            subnet("c", spokePrefix(i, 3), "rt-group-" + std::to_string(i / 5)),
                                            subnet("d", spokePrefix(i, 4), "rt-" + v)}),
                              peerings));
    }
    Value hub = Value::array({vnet("hub-vpn", Value::array({"10.0.0.0/16"}),
                                   Value::array({subnet("GatewaySubnet", "10.0.255.0/27"), subnet("firewall", "10.0.1.0/24")}),
                                   hubPeerings),
                              gateway("hub-vpn-gw", "Vpn", hubVpn),
                              Value{{"type", "Microsoft.Network/virtualHubs"},
                                    {"name", "vhub-one"},
                                    {"properties", {{"addressPrefix", "10.200.0.0/24"}}},
                                    {"hubVirtualNetworkConnections", connections}}});
    Value transit = Value::array({vnet("transit-vnet", Value::array({"10.250.0.0/23"}), Value::array({subnet("gw", "10.250.0.0/26")}), Value::array()),
                                  vnet("transit-peer-vnet", Value::array({"10.251.0.0/23"}), Value::array({subnet("gw", "10.251.0.0/26")}),
                                       Value::array())});
    return Value{{"principals", principals()},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", s1}, {"displayName", "One"}, {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", Value::array({group("rg-hub", hub), group("rg-spokes", spokes),
                                                                       group("rg-transit", transit)})}}})},
                 {"controller", controllerSection(Value::array({account(1, "acct-one")}))}};
}

inline Value programYaml(int vnets) {
    Value entries = Value::array();
    for (int i = 0; i < vnets; ++i)
        entries.push_back(e2e::vnetEntry("spoke-" + std::to_string(i), spokePrefix(i, 31)));
    Value one = e2e::accountEntry(e2e::subId(1), "acct-one", entries);
    one["vwan"] = nullptr;
    return rehearsal::yamlFor(Value::array({one}));
}

// What one run of tq-switch-traffic (the forward run or the revert) cost.
struct RunFigures {
    size_t writes = 0, awaited = 0, conflicts = 0;
    double seconds = 0, drySeconds = 0;     // its wall time, and that of its dry run
    double slowSeconds = 0;                 // its wall time with each write taking the second duration
    size_t requests = 0, answerBytes = 0;   // Azure requests and the bytes of their answers
    size_t tableAnswers = 0, tableBytes = 0;  // those that answer with a whole route table
    double cpuSeconds = 0;                  // the program's own CPU
    long peakRssKb = 0;                     // its own peak resident memory
    double writtenKb = 0;                   // the bytes it wrote (records, folder files, log, output)
    long waits = 0;                         // waits one after another, from its --debug log
    std::vector<std::string> unmeasured;    // the figures that could not be measured, and why
};

struct ProgramOutcome {
    bool ok = false;
    RunFigures forward, revert;
};

// A figure per VNet and how much it may grow from the smallest estate to the largest.
struct GrowthGoal {
    const char* what;
    double limit;
    double (*perVnet)(const RunFigures&, int vnets);
};

inline const std::vector<GrowthGoal> kGrowthGoals = {
    {"Azure requests per VNet", 1.3, [](const RunFigures& o, int n) { return double(o.requests) / n; }},
    {"route-table answers per VNet", 1.3, [](const RunFigures& o, int n) { return double(o.tableAnswers) / n; }},
    {"bytes of the other answers per VNet", 1.3,
     [](const RunFigures& o, int n) { return double(o.answerBytes - o.tableBytes) / n; }},
    {"program CPU per VNet", 2.0, [](const RunFigures& o, int n) { return o.cpuSeconds / n; }},
    {"peak memory per VNet", 1.5, [](const RunFigures& o, int n) { return double(o.peakRssKb) / n; }},
    {"bytes written to disk per VNet", 1.3, [](const RunFigures& o, int n) { return o.writtenKb / n; }},
};

inline double timed(const std::function<void()>& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The path of one route table (not a listing, not a route below it).
inline bool isRouteTable(const std::string& path) {
    const std::string plain = path.substr(0, path.find('?'));
    const std::string marker = "/providers/Microsoft.Network/routeTables/";
    const size_t at = plain.find(marker);
    return at != std::string::npos && plain.find('/', at + marker.size()) == std::string::npos;
}

// Every run goes through bench_own_usage, which forks the program from a process that has not
// grown: a fork of this benchmark would carry the benchmark's resident set into the program's
// peak. Its report gives the program's own CPU, peak memory and bytes written.
class MeasuredStage {
public:
    MeasuredStage(const rehearsal::Prepared& p, const std::string& name, int durationMs)
        : stage(p, name, {"--lro-duration-ms", std::to_string(durationMs), "--lro-polls", "0", "--poll-retry-after-s", "0"}),
          report_(stage.dir / "own-usage.txt") {
        stage.launcher = {std::string(TQ_BINARY_DIR) + "/bench_own_usage", report_.string()};
    }

    // One run; false (after printing its output) when it failed.
    bool run(const std::vector<std::string>& args, double& seconds, RunFigures* figures = nullptr) {
        rehearsal::RunResult r;
        // A launcher that fails leaves no report: the previous run's must not stand for it.
        std::error_code ignored;
        std::filesystem::remove(report_, ignored);
        seconds = timed([&] { r = stage.switchTraffic(args); });
        if (r.status != 0) {
            std::fprintf(stderr, "tq-switch-traffic failed:\n%s\n", r.out.c_str());
            return false;
        }
        if (figures) return ownUsage(*figures);
        return true;
    }

    // One run with --debug; false (after printing its output) when it failed. Its waits one
    // after another go to `figures`; none at all is a log that could not be read.
    bool countWaits(const std::vector<std::string>& args, RunFigures& figures) {
        std::vector<std::string> withDebug = args;
        withDebug.push_back("--debug");
        const rehearsal::RunResult r = stage.switchTraffic(withDebug);
        if (r.status != 0) {
            std::fprintf(stderr, "tq-switch-traffic --debug failed:\n%s\n", r.out.c_str());
            return false;
        }
        std::istringstream lines(r.out);
        figures.waits = 0;
        for (std::string line; std::getline(lines, line);) figures.waits += line.rfind("waited once for ", 0) == 0;
        if (figures.waits == 0) figures.unmeasured.push_back("waits one after another (no wait in the --debug log)");
        return true;
    }

    // The requests logged since the last call, counted into `figures`. A request log that
    // could not be read leaves the figures unmeasured, never read as none.
    void countRequests(RunFigures& figures) {
        std::set<std::string> polled;
        long last = lastSeq_;
        const Value all = stage.cloud->requests();
        if (!all.is_array() || all.empty()) {
            figures.unmeasured.push_back("Azure requests, route-table answers and bytes (the fake's request log could not be read)");
            return;
        }
        for (const auto& r : all) {
            const long seq = r["seq"].get<long>();
            last = std::max(last, seq);
            if (seq <= lastSeq_) continue;
            const std::string path = r["path"];
            ++figures.requests;
            const size_t bytes = r.value("bytes", size_t{0});
            figures.answerBytes += bytes;
            if (isRouteTable(path) && r["status"] == 200 && (r["method"] == "GET" || r["method"] == "PUT")) {
                ++figures.tableAnswers;
                figures.tableBytes += bytes;
            }
            if (r["status"] == 409) ++figures.conflicts;
            if (r["method"] == "GET" && (path.find("/operations/") != std::string::npos ||
                                         path.find("/operationResults/") != std::string::npos))
                polled.insert(path.substr(path.rfind('/') + 1));
        }
        figures.awaited = polled.size();
        const Value writes = stage.cloud->writes();
        if (writes.is_array()) figures.writes = writes.size();
        else figures.unmeasured.push_back("writes (the fake's log of changing requests could not be read)");
        lastSeq_ = last;
        stage.cloud->clearWriteFault();  // restarts the log of changing requests
    }
    // Leaves out of the next count what was logged so far.
    void skipRequests() {
        RunFigures ignored;
        countRequests(ignored);
    }

    rehearsal::Stage stage;

private:
    bool ownUsage(RunFigures& figures) const {
        int status = -1, signal = 0;
        long long userUs = 0, systemUs = 0;
        long peak = 0, blocks = 0;
        char bytes[32] = "";
        FILE* in = std::fopen(report_.c_str(), "r");
        const int read =
            in ? std::fscanf(in, "%d %d %lld %lld %ld %ld %31s", &status, &signal, &userUs, &systemUs, &peak, &blocks, bytes) : 0;
        if (in) std::fclose(in);
        if (read != 7) {
            std::fprintf(stderr, "bench_own_usage wrote no report in %s\n", report_.c_str());
            return false;
        }
        figures.cpuSeconds = double(userUs + systemUs) / 1e6;
        figures.peakRssKb = peak;
        // The bytes the program wrote, not the blocks it dirtied: those depend on when the
        // kernel writes back, so the same run counts more of them on a busy machine.
        char* end = nullptr;
        const long long written = std::strtoll(bytes, &end, 10);
        if (end == bytes || *end != '\0' || written < 0)
            figures.unmeasured.push_back("bytes written (no wchar in the program's /proc/<pid>/io)");
        else
            figures.writtenKb = double(written) / 1024.0;
        return true;
    }

    std::filesystem::path report_;
    long lastSeq_ = 0;
};

// With `dryRunOnly` only the forward run's dry run is made (and timed). With `slowMs` > 0 the
// forward run and the revert are made again in a second copy whose writes each take `slowMs`.
inline ProgramOutcome runProgram(int vnets, int durationMs, int slowMs, bool dryRunOnly) {
    ProgramOutcome out;
    e2e::Scenario s("bench-switch-" + std::to_string(vnets));
    const rehearsal::Prepared p = rehearsal::prepare(s, programEstate(vnets), programYaml(vnets));
    if (p.applied.is_null()) return out;
    MeasuredStage st(p, "run", durationMs);
    RunFigures& fwd = out.forward;
    RunFigures& rev = out.revert;
    if (!st.run({"--dry_run"}, fwd.drySeconds)) return out;
    if (dryRunOnly) {
        out.ok = true;
        return out;
    }
    st.skipRequests();
    if (!st.run({}, fwd.seconds, &fwd)) return out;
    st.countRequests(fwd);
    if (!st.run({"--revert", "--dry_run"}, rev.drySeconds)) return out;
    st.skipRequests();
    if (!st.run({"--revert"}, rev.seconds, &rev)) return out;
    st.countRequests(rev);
    if (slowMs > 0) {
        MeasuredStage slow(p, "run-slow", slowMs);
        if (!slow.run({}, fwd.slowSeconds) || !slow.run({"--revert"}, rev.slowSeconds)) return out;
    }
    MeasuredStage counting(p, "run-waits", durationMs);
    if (!counting.countWaits({}, fwd) || !counting.countWaits({"--revert"}, rev)) return out;
    out.ok = true;
    return out;
}

// Operations on the serial path per VNet, from the wall times at two durations of a write:
// each of them adds the difference of the durations to the wall time, the rest does not.
inline double serialPerVnet(const RunFigures& o, int vnets, int durationMs, int slowMs) {
    if (slowMs <= durationMs || o.slowSeconds <= 0) return 0;
    return (o.slowSeconds - o.seconds) / ((slowMs - durationMs) / 1000.0) / vnets;
}

// Prints one line per size and run, then the growth of each figure per VNet from the smallest
// size to the largest; false when a run failed, a 409 was answered, the wall time exceeds 1.2x
// the bound, the forward dry run's time per VNet at the largest size exceeds 1.2x that at the smallest
// (its reads and work per VNet must not grow with the estate), a figure of kGrowthGoals
// grows beyond its goal, a figure could not be measured, or the revert waits more times one
// after another per VNet than the forward run.
inline bool benchProgram(int durationMs, int slowMs, const std::vector<int>& sizes, bool dryRunOnly) {
    bool ok = true;
    std::printf("\nwhole program (discovery, simulated apply, tq-switch-traffic and its revert), each write %d ms", durationMs);
    if (slowMs > durationMs && !dryRunOnly) std::printf(", again at %d ms for the serial path", slowMs);
    std::printf("\nbound: awaited operations x duration + dry run; serial/vnet: operations on the serial path per VNet "
                "(wall at two durations), floor: serial x duration + dry run\n");
    std::printf("run      vnets  writes  awaited  409s  wall s  dry-run s  dry ms/vnet  bound s  ratio  serial/vnet  floor s  "
                "req/vnet  KB/vnet  tables/vnet  table KB/vnet  cpu s  cpu ms/vnet  peak MB  KB/vnet  written KB/vnet\n");
    std::fflush(stdout);  // the child processes must not inherit unwritten output
    std::vector<std::pair<int, ProgramOutcome>> done;
    for (int vnets : sizes) {
        const ProgramOutcome o = runProgram(vnets, durationMs, slowMs, dryRunOnly);
        if (!o.ok) {
            std::printf("%-7s  %5d  run failed\n", "", vnets);
            ok = false;
            continue;
        }
        done.emplace_back(vnets, o);
        if (dryRunOnly) {
            std::printf("%-7s  %5d  %6s  %7s  %4s  %6s  %9.2f  %11.1f\n", "forward", vnets, "-", "-", "-", "-",
                        o.forward.drySeconds, o.forward.drySeconds * 1000.0 / vnets);
            std::fflush(stdout);
            continue;
        }
        for (const auto& [what, f] : {std::pair<const char*, const RunFigures&>{"forward", o.forward}, {"revert", o.revert}}) {
            const double bound = static_cast<double>(f.awaited) * durationMs / 1000.0 + f.drySeconds;
            const double ratio = f.seconds / bound;
            const double serial = serialPerVnet(f, vnets, durationMs, slowMs);
            const double floor = serial * vnets * durationMs / 1000.0 + f.drySeconds;
            std::printf("%-7s  %5d  %6zu  %7zu  %4zu  %6.2f  %9.2f  %11.1f  %7.2f  %5.2f  %11.2f  %7.2f  %8.1f  %7.1f  %11.1f  "
                        "%13.1f  %5.2f  %11.1f  %7.1f  %7.1f  %15.1f\n",
                        what, vnets, f.writes, f.awaited, f.conflicts, f.seconds, f.drySeconds, f.drySeconds * 1000.0 / vnets,
                        bound, ratio, serial, floor, double(f.requests) / vnets, double(f.answerBytes) / 1024.0 / vnets,
                        double(f.tableAnswers) / vnets, double(f.tableBytes) / 1024.0 / vnets, f.cpuSeconds,
                        f.cpuSeconds * 1000.0 / vnets, f.peakRssKb / 1024.0, double(f.peakRssKb) / vnets, f.writtenKb / vnets);
            if (f.conflicts != 0 || ratio > 1.2) ok = false;
            for (const std::string& why : f.unmeasured) {
                std::printf("%s, %d VNets: not measured: %s\n", what, vnets, why.c_str());
                ok = false;
            }
        }
        // Each wait one after another costs a write's duration; the operator's way back must
        // not cost more of them than the way there.
        const bool waitsMeasured = o.forward.waits > 0 && o.revert.waits > 0;
        std::printf("awaited writes one after another per VNet (--debug log), %d VNets: forward %.2f, revert %.2f "
                    "(goal: the revert at most the forward run's)\n",
                    vnets, double(o.forward.waits) / vnets, double(o.revert.waits) / vnets);
        if (!waitsMeasured || o.revert.waits > o.forward.waits) ok = false;
        std::fflush(stdout);
    }
    if (done.size() < 2) return ok;
    const auto& [small, first] = done.front();
    const auto& [large, last] = done.back();
    // A figure that is 0 at either size was not measured (every run reads, writes and answers):
    // NaN, which fails every goal and prints as such.
    auto growth = [&](double before, double after) { return before > 0 && after > 0 ? after / before : std::nan(""); };
    auto fails = [](double grew, double limit) { return std::isnan(grew) || grew > limit; };
    for (const auto& [what, a, b] :
         {std::tuple<const char*, const RunFigures&, const RunFigures&>{"forward run", first.forward, last.forward},
          {"revert", first.revert, last.revert}}) {
        const double dry = growth(a.drySeconds / small, b.drySeconds / large);
        // The revert's dry run reads the VNets' new tables, each holding a route per spoke by
        // then: its time grows with those answers, as their bytes do.
        const bool forward = &a == &first.forward;
        std::printf("%s: dry run per VNet, %d over %d VNets: %.2f (%s)\n", what, large, small, dry,
                    forward ? "goal at most 1.20" : "route tables grow with the estate: no goal");
        if (forward && fails(dry, 1.2)) ok = false;
        if (dryRunOnly) break;
        for (const GrowthGoal& g : kGrowthGoals) {
            const double grew = growth(g.perVnet(a, small), g.perVnet(b, large));
            std::printf("%s: %s, %d over %d VNets: %.2f (goal at most %.2f)%s\n", what, g.what, large, small, grew, g.limit,
                        std::isnan(grew) ? " -- not measured" : "");
            if (fails(grew, g.limit)) ok = false;
        }
        std::printf("%s: bytes of all answers per VNet, %d over %d VNets: %.2f (route tables grow with the estate: no goal)\n",
                    what, large, small, growth(double(a.answerBytes) / small, double(b.answerBytes) / large));
        if (slowMs > durationMs)
            std::printf("%s: operations on the serial path per VNet, %d over %d VNets: %.2f (no goal: a difference of "
                        "wall times)\n",
                        what, large, small,
                        growth(serialPerVnet(a, small, durationMs, slowMs), serialPerVnet(b, large, durationMs, slowMs)));
    }
    return ok;
}

}  // namespace switchbench
