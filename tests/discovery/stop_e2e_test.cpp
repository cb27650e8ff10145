// tq-discovery run again on an account folder and stopped part-way, by a file it cannot write or
// an Azure read that fails beyond its retries: the VNets whose files it did not write keep their
// import lines, undo lines and discovery.json entries, and a stop before any VNet was written
// leaves the lists and the record as they were, byte for byte.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "Harness.h"
#include "fakecloud/FakeCloud.h"

using namespace e2e;

namespace {

// VNet v<n> ("10.<n>.0.0/16") in rg-a, its subnet "web" on its own route table rt-<n>.
Value stoppedVnet(int n) {
    const std::string net = "10." + std::to_string(n);
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", "v" + std::to_string(n)},
                 {"properties",
                  {{"addressSpace", {{"addressPrefixes", {net + ".0.0/16"}}}},
                   {"subnets", Value::array({Value{{"name", "web"},
                                                   {"properties",
                                                    {{"addressPrefix", net + ".1.0/24"},
                                                     {"routeTable", {{"name", "rt-" + std::to_string(n)}}}}}}})}}}};
}

Value stoppedTable(int n) {
    return Value{{"type", "Microsoft.Network/routeTables"},
                 {"name", "rt-" + std::to_string(n)},
                 {"properties",
                  {{"routes", Value::array({Value{{"name", "to-fw"},
                                                  {"properties",
                                                   {{"addressPrefix", "172.16.0.0/16"},
                                                    {"nextHopType", "VirtualAppliance"},
                                                    {"nextHopIpAddress", "10.0.0.4"}}}}})}}}};
}

Value stoppedEstate() {
    Value resources = Value::array();
    for (int n = 1; n <= 3; ++n) {
        resources.push_back(stoppedTable(n));
        resources.push_back(stoppedVnet(n));
    }
    return Value{{"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", subId(1)},
                                      {"tenantId", "e2e-tenant"},
                                      {"resourceGroups", Value::array({Value{{"name", "rg-a"}, {"location", "eastus"},
                                                                             {"resources", resources}}})}}})}};
}

std::string stoppedVnetId(int n) {
    return "/subscriptions/" + subId(1) + "/resourceGroups/rg-a/providers/Microsoft.Network/virtualNetworks/v" + std::to_string(n);
}

std::map<std::string, std::string> folderFiles(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file()) out[e.path().filename().string()] = slurp(e.path());
    return out;
}

void putBack(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::remove_all(folder);
    for (const auto& [name, text] : files) spit(folder / name, text);
}

// The lines of a text that name the VNet's subnet.
std::string linesOfVnet(const std::string& text, int n) {
    const std::string part = "v" + std::to_string(n) + "_web";
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        if (text.substr(at, end - at).find(part) != std::string::npos) out += text.substr(at, end - at) + "\n";
        at = end + 1;
    }
    return out;
}

// What the folder holds for VNet v<n> outside its own files: its import lines, its undo lines
// and its discovery.json entries ("null" for none).
std::vector<std::string> heldFor(const std::map<std::string, std::string>& files, int n) {
    const auto text = [&](const std::string& name) { return files.count(name) ? files.at(name) : std::string(); };
    return {linesOfVnet(text("terraform-import-subnets.sh"), n), linesOfVnet(text("terraform-undo-import-subnets.sh"), n),
            Value::parse(text("discovery.json"))["rtbSubnetGwGroupInfos"][stoppedVnetId(n)].dump()};
}

const std::vector<std::string> kRecordFiles = {"discovery.json", "terraform-import-subnets.sh", "terraform-undo-import-subnets.sh"};

class DiscoveryStop : public ::testing::Test {
protected:
    void SetUp() override {
        cloud = std::make_unique<fakecloud::FakeCloud>(stoppedEstate());
        cloud->start();
        Value vnets = Value::array();
        for (int n = 1; n <= 3; ++n) vnets.push_back(vnetEntry("v" + std::to_string(n), "10." + std::to_string(n) + ".255.0/24"));
        writeYaml(s.dir / "in.yaml", baseYaml(Value::array({accountEntry(subId(1), "acct-1", vnets)}), 1));
        const RunResult first = run();
        ASSERT_EQ(first.status, 0) << first.out << first.err << s.log();
        earlier = folderFiles(s.account("acct-1"));
        for (int n = 1; n <= 3; ++n)
            for (const auto& part : heldFor(earlier, n)) ASSERT_FALSE(part.empty() || part == "null") << n << ": " << part;
    }
    void TearDown() override { cloud->stop(); }

    RunResult run() { return s.discover({"in.yaml"}, {"AZURE_AUTHORITY_HOST=" + cloud->url(), "TQ_ARM_ENDPOINT=" + cloud->url()}); }

    // The ways a run is stopped in VNet v<n>: its first file cannot be written, or (the first
    // VNet only) the resource groups it reads cannot be.
    struct Stop {
        std::string what;
        std::function<void(DiscoveryStop&)> make;
    };
    static Stop fileInTheWay(int n) {
        return {"v" + std::to_string(n) + ".tf in the way", [n](DiscoveryStop& t) {
                    const fs::path file = t.s.account("acct-1") / ("v" + std::to_string(n) + ".tf");
                    fs::remove(file);
                    fs::create_directories(file / "in-the-way");
                }};
    }
    static Stop readFails() {
        return {"an Azure read fails", [](DiscoveryStop& t) {
                    fakecloud::Fault f;
                    f.method = "GET";
                    f.pathRegex = "/resource[gG]roups$";
                    f.retryAfter = "0";
                    t.cloud->injectFault(f);
                }};
    }
    RunResult stopped(const Stop& stop) {
        const fs::path acct = s.account("acct-1");
        putBack(acct, earlier);
        cloud->clearFaults();
        stop.make(*this);
        const RunResult r = run();
        cloud->clearFaults();
        return r;
    }

    Scenario s{"stop"};
    std::unique_ptr<fakecloud::FakeCloud> cloud;
    std::map<std::string, std::string> earlier;
};

TEST_F(DiscoveryStop, AStopInTheFirstVnetLeavesTheListsAndTheRecordByteForByte) {
    for (const Stop& stop : {fileInTheWay(1), readFails()}) {
        SCOPED_TRACE(stop.what);
        const RunResult r = stopped(stop);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto after = folderFiles(s.account("acct-1"));
        for (const auto& name : kRecordFiles) EXPECT_EQ(after.count(name) ? after.at(name) : "(none)", earlier.at(name)) << name;
    }
}

TEST_F(DiscoveryStop, AStopInTheSecondOfThreeKeepsWhatItDidNotWrite) {
    const RunResult r = stopped(fileInTheWay(2));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(s.log(), "v2.tf")) << s.log();
    const auto after = folderFiles(s.account("acct-1"));
    // v1 was written anew (the same estate gives the same lines); v2, where it stopped before
    // its first file, and v3, not reached, keep what the folder held for them.
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(heldFor(after, n), heldFor(earlier, n)) << "v" << n;
    EXPECT_EQ(after.at("v3.tf"), earlier.at("v3.tf"));
}

}  // namespace
