#pragma once
// The whole switch-over program on a simulated-apply estate: tq-discovery and the simulated
// apply make the estate, then tq-switch-traffic runs against a tq-fakecloud process whose
// long-running writes take a fixed time. Per VNet: four subnets (two on a table shared by
// every VNet, one on a table shared by its group of five, one on its own), a peering to the
// hub VNet whose gateways it uses, and every fifth VNet a Virtual WAN hub connection.
//
// Awaited operations are the operations the program polled to their end (their own write's,
// or an earlier write to the same resource); the bound is awaited x duration plus the time of
// a dry run, which makes the same reads and no write.
//
// Per VNet of the forward run: the Azure requests and the bytes of their answers (the fake's
// request log), the program's own CPU time (its process alone, not the fake's), its peak
// resident memory and the bytes it wrote to disk. None of them may grow with the estate beyond
// the goals in kGrowthGoals.
//
// A route table is read and written whole: Azure has no smaller answer for one, and the
// switch-over turns propagation off on each of a VNet's new tables after the attach, when the
// controller has put a route to every other spoke into them (a table shared by many VNets also
// names every subnet it serves). So the bytes of route-table answers grow with the estate
// whatever the program does; their number per VNet is held to the goal, and the bytes of every
// other answer. The bytes of all answers are printed beside them.
#include <chrono>
#include <cstdio>
#include <set>
#include <string>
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

struct ProgramOutcome {
    bool ok = false;
    size_t writes = 0, awaited = 0, conflicts = 0;
    double seconds = 0, drySeconds = 0;
    size_t requests = 0, answerBytes = 0;  // Azure requests of the forward run and their answers
    size_t tableAnswers = 0, tableBytes = 0;  // those that answer with a whole route table
    double cpuSeconds = 0;                 // the forward run's own CPU
    long peakRssKb = 0;                    // its peak resident memory
    double writtenKb = 0;                  // what it wrote to disk (records, folder files, log)
};

// A figure per VNet and how much it may grow from the smallest estate to the largest.
struct GrowthGoal {
    const char* what;
    double limit;
    double (*perVnet)(const ProgramOutcome&, int vnets);
};

inline const std::vector<GrowthGoal> kGrowthGoals = {
    {"Azure requests per VNet", 1.3, [](const ProgramOutcome& o, int n) { return double(o.requests) / n; }},
    {"route-table answers per VNet", 1.3, [](const ProgramOutcome& o, int n) { return double(o.tableAnswers) / n; }},
    {"bytes of the other answers per VNet", 1.3,
     [](const ProgramOutcome& o, int n) { return double(o.answerBytes - o.tableBytes) / n; }},
    {"program CPU per VNet", 2.0, [](const ProgramOutcome& o, int n) { return o.cpuSeconds / n; }},
    {"peak memory per VNet", 1.5, [](const ProgramOutcome& o, int n) { return double(o.peakRssKb) / n; }},
    {"bytes written to disk per VNet", 1.3, [](const ProgramOutcome& o, int n) { return o.writtenKb / n; }},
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

// With `dryRunOnly` only the dry run is made (and timed).
inline ProgramOutcome runProgram(int vnets, int durationMs, bool dryRunOnly) {
    ProgramOutcome out;
    e2e::Scenario s("bench-switch-" + std::to_string(vnets));
    const rehearsal::Prepared p = rehearsal::prepare(s, programEstate(vnets), programYaml(vnets));
    if (p.applied.is_null()) return out;
    rehearsal::Stage st(p, "run", {"--lro-duration-ms", std::to_string(durationMs), "--lro-polls", "0", "--poll-retry-after-s", "0"});
    rehearsal::RunResult dry, real;
    out.drySeconds = timed([&] { dry = st.switchTraffic({"--dry_run"}); });
    if (dryRunOnly) {
        if (dry.status != 0) std::fprintf(stderr, "the dry run failed:\n%s\n", dry.out.c_str());
        out.ok = dry.status == 0;
        return out;
    }
    long lastSeq = 0;
    for (const auto& r : st.cloud->requests()) lastSeq = std::max<long>(lastSeq, r["seq"].get<long>());
    st.cloud->clearWriteFault();  // restarts the log of changing requests
    out.seconds = timed([&] { real = st.switchTraffic({}); });
    if (dry.status != 0 || real.status != 0) {
        std::fprintf(stderr, "a run failed:\n%s\n%s\n", dry.out.c_str(), real.out.c_str());
        return out;
    }
    out.writes = st.cloud->writes().size();
    std::set<std::string> polled;
    for (const auto& r : st.cloud->requests()) {
        if (r["seq"].get<long>() <= lastSeq) continue;
        const std::string path = r["path"];
        ++out.requests;
        const size_t bytes = r.value("bytes", size_t{0});
        out.answerBytes += bytes;
        if (isRouteTable(path) && r["status"] == 200 && (r["method"] == "GET" || r["method"] == "PUT")) {
            ++out.tableAnswers;
            out.tableBytes += bytes;
        }
        if (r["status"] == 409) ++out.conflicts;
        if (r["method"] == "GET" && (path.find("/operations/") != std::string::npos ||
                                     path.find("/operationResults/") != std::string::npos))
            polled.insert(path.substr(path.rfind('/') + 1));
    }
    out.awaited = polled.size();
    out.cpuSeconds = real.cpuSeconds;
    out.peakRssKb = real.peakRssKb;
    out.writtenKb = real.writtenBlocks / 2.0;
    out.ok = true;
    return out;
}

// Prints one line per size; false when a run failed, a 409 was answered, the wall time exceeds
// 1.2x the bound, the dry run's time per VNet at the largest size exceeds 1.2x that at the
// smallest (its reads and work per VNet must not grow with the estate), or a figure of
// kGrowthGoals grows from the smallest size to the largest beyond its goal.
inline bool benchProgram(int durationMs, const std::vector<int>& sizes, bool dryRunOnly) {
    bool ok = true;
    std::printf("\nwhole program (discovery, simulated apply, tq-switch-traffic), each write %d ms\n", durationMs);
    std::printf("vnets  writes  awaited  409s  wall s  dry-run s  dry ms/vnet  bound s  ratio  req/vnet  KB/vnet  "
                "tables/vnet  table KB/vnet  cpu s  cpu ms/vnet  peak MB  KB/vnet  written KB/vnet\n");
    std::fflush(stdout);  // the child processes must not inherit unwritten output
    std::vector<double> perVnet;
    std::vector<std::pair<int, ProgramOutcome>> forward;
    for (int vnets : sizes) {
        const ProgramOutcome o = runProgram(vnets, durationMs, dryRunOnly);
        if (!o.ok) {
            std::printf("%5d  run failed\n", vnets);
            ok = false;
            continue;
        }
        const double dryPerVnet = o.drySeconds * 1000.0 / vnets;
        perVnet.push_back(dryPerVnet);
        if (dryRunOnly) {
            std::printf("%5d  %6s  %7s  %4s  %6s  %9.2f  %11.1f\n", vnets, "-", "-", "-", "-", o.drySeconds, dryPerVnet);
            std::fflush(stdout);
            continue;
        }
        const double bound = static_cast<double>(o.awaited) * durationMs / 1000.0 + o.drySeconds;
        const double ratio = o.seconds / bound;
        std::printf("%5d  %6zu  %7zu  %4zu  %6.2f  %9.2f  %11.1f  %7.2f  %5.2f  %8.1f  %7.1f  %11.1f  %13.1f  %5.2f  %11.1f  "
                    "%7.1f  %7.1f  %15.1f\n",
                    vnets, o.writes, o.awaited, o.conflicts, o.seconds, o.drySeconds, dryPerVnet, bound, ratio,
                    double(o.requests) / vnets, double(o.answerBytes) / 1024.0 / vnets, double(o.tableAnswers) / vnets,
                    double(o.tableBytes) / 1024.0 / vnets, o.cpuSeconds,
                    o.cpuSeconds * 1000.0 / vnets, o.peakRssKb / 1024.0, double(o.peakRssKb) / vnets, o.writtenKb / vnets);
        std::fflush(stdout);
        if (o.conflicts != 0 || ratio > 1.2) ok = false;
        forward.emplace_back(vnets, o);
    }
    if (forward.size() >= 2) {
        const auto& [small, first] = forward.front();
        const auto& [large, last] = forward.back();
        for (const GrowthGoal& g : kGrowthGoals) {
            const double before = g.perVnet(first, small);
            const double growth = before > 0 ? g.perVnet(last, large) / before : 0;
            std::printf("%s, %d over %d VNets: %.2f (goal at most %.2f)\n", g.what, large, small, growth, g.limit);
            if (growth > g.limit) ok = false;
        }
        const double allBefore = double(first.answerBytes) / small;
        if (allBefore > 0)
            std::printf("bytes of all answers per VNet, %d over %d VNets: %.2f (route tables grow with the estate: no goal)\n",
                        large, small, double(last.answerBytes) / large / allBefore);
    }
    if (perVnet.size() >= 2 && perVnet.front() > 0) {
        const double growth = perVnet.back() / perVnet.front();
        std::printf("dry run per VNet, largest over smallest estate: %.2f (goal at most 1.20)\n", growth);
        if (growth > 1.2) ok = false;
    }
    return ok;
}

}  // namespace switchbench
