// tq-discovery killed before each of its file replacements (TQ_KILL_BEFORE_FILE_REPLACEMENT):
// over an output folder that an earlier run wrote, every file is then the earlier run's or the
// new run's whole, and the next run ends as if nothing had happened.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "Harness.h"

using namespace e2e;

// Named: the folder's tests share one translation unit.
namespace discovery_replacement {

Value routeTable(const std::string& name, const std::string& prefix) {
    return Value{{"type", "Microsoft.Network/routeTables"},
                 {"name", name},
                 {"properties",
                  {{"routes", Value::array({Value{{"name", "r"},
                                                  {"properties",
                                                   {{"addressPrefix", prefix},
                                                    {"nextHopType", "VirtualAppliance"},
                                                    {"nextHopIpAddress", "10.0.0.4"}}}}})}}}};
}

// VNet "v<n>" (10.<n>.0.0/16) with subnet "s" on its own table "rt-<n>", or on `table` in
// resource group `tableGroup` when given.
Value vnet(int n, const std::string& table = "", const std::string& tableGroup = "") {
    const std::string net = "10." + std::to_string(n);
    Value rt = {{"name", table.empty() ? "rt-" + std::to_string(n) : table}};
    if (!tableGroup.empty()) rt["resourceGroup"] = tableGroup;
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", "v" + std::to_string(n)},
                 {"properties",
                  {{"addressSpace", {{"addressPrefixes", {net + ".0.0/16"}}}},
                   {"subnets", Value::array({Value{{"name", "s"}, {"properties", {{"addressPrefix", net + ".1.0/24"}, {"routeTable", rt}}}}})}}}};
}

// VNets 1..count, each on its own table whose route goes to `routePrefix`.
Value estate(int count, const std::string& routePrefix) {
    Value resources = Value::array();
    for (int n = 1; n <= count; ++n) {
        resources.push_back(routeTable("rt-" + std::to_string(n), routePrefix));
        resources.push_back(vnet(n));
    }
    return Value{{"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", subId(1)},
                                      {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", Value::array({Value{{"name", "rg"}, {"location", "eastus"}, {"resources", resources}}})}}})}};
}

Value yaml(int count) {
    Value vnets = Value::array();
    for (int n = 1; n <= count; ++n) vnets.push_back(vnetEntry("v" + std::to_string(n), "10." + std::to_string(n) + ".255.0/24"));
    return baseYaml(Value::array({accountEntry(subId(1), "acct", vnets)}), 1);
}

// Every file below `root` by relative path, and apart the temporary files a killed write leaves
// (".<name>.XXXXXX").
struct Tree {
    std::map<std::string, std::string> files;
    std::vector<std::string> temporary;
};

Tree snapshot(const fs::path& root) {
    static const std::regex temp(R"(\..+\.[A-Za-z0-9]{6})");
    Tree t;
    if (!fs::exists(root)) return t;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), root).string();
        if (std::regex_match(e.path().filename().string(), temp)) t.temporary.push_back(rel);
        else t.files[rel] = slurp(e.path());
    }
    return t;
}

void restore(const fs::path& root, const Tree& t) {
    fs::remove_all(root);
    for (const auto& [rel, text] : t.files) spit(root / rel, text);
}

const std::string kKill = "TQ_KILL_BEFORE_FILE_REPLACEMENT=";
constexpr int kKilled = 128 + 9;  // the shell's status for a child killed by SIGKILL

TEST(DiscoveryFileReplacement, KilledBeforeAnyReplacementEachFileIsTheEarlierOrTheNewOneWhole) {
    Scenario s("discovery-kill");
    const fs::path out = s.dir / "out" / "terraform";
    // The earlier run: three VNets.
    s.startCloud(estate(3, "172.30.0.0/16"));
    writeYaml(s.dir / "in.yaml", yaml(3));
    ASSERT_EQ(s.discover({"in.yaml"}).status, 0) << s.log();
    const Tree earlier = snapshot(out);
    // The new run: every table's route changed, a fourth VNet.
    s.cloud.reset();
    s.startCloud(estate(4, "172.31.0.0/16"));
    writeYaml(s.dir / "in.yaml", yaml(4));
    const RunResult whole = s.discover({"in.yaml"});
    ASSERT_EQ(whole.status, 0) << s.log();
    const Tree fresh = snapshot(out);
    ASSERT_TRUE(fresh.temporary.empty());
    size_t changed = 0;
    for (const auto& [rel, text] : fresh.files) changed += earlier.files.count(rel) == 0 || earlier.files.at(rel) != text;
    ASSERT_GE(changed, 8u) << "the new run must replace files for the test to mean anything";

    long killed = 0;
    for (long k = 1;; ++k) {
        ASSERT_LT(k, 500) << "still killed before file replacement " << k;
        restore(out, earlier);
        const RunResult r = s.discover({"in.yaml"}, {kKill + std::to_string(k)});
        if (r.status != kKilled) {
            EXPECT_EQ(r.status, 0) << "k = " << k << "\n" << s.log();
            break;
        }
        ++killed;
        const Tree after = snapshot(out);
        for (const auto& [rel, text] : after.files) {
            const auto old = earlier.files.find(rel);
            const auto now = fresh.files.find(rel);
            EXPECT_TRUE((old != earlier.files.end() && old->second == text) || (now != fresh.files.end() && now->second == text))
                << "killed before replacement " << k << ": " << rel << " is neither the earlier nor the new file";
        }
        // Nothing is gone: the import lists and discovery.json stay until the batch replaces them.
        for (const auto& [rel, text] : earlier.files)
            EXPECT_EQ(after.files.count(rel), 1u) << "killed before replacement " << k << ": " << rel << " is gone";
        // The next run gives what an uninterrupted one gives.
        ASSERT_EQ(s.discover({"in.yaml"}).status, 0) << "after a kill before replacement " << k << "\n" << s.log();
        EXPECT_EQ(snapshot(out).files, fresh.files) << "after a kill before replacement " << k;
    }
    // Each file the new run changes is one position at least.
    EXPECT_GE(killed, static_cast<long>(changed));
}

}  // namespace discovery_replacement
