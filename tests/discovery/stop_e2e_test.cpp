// tq-discovery run again on an account folder and stopped part-way, by a file it cannot write or
// an Azure read that fails beyond its retries: the VNets whose files it did not write keep their
// import lines, undo lines and discovery.json entries, and a stop before any VNet was written
// leaves the lists and the record as they were, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "Harness.h"
#include "fakecloud/FakeCloud.h"

using namespace e2e;

namespace {

// VNet v<n> ("10.<n>.0.0/16") in rg-a, its subnet "web" on its own route table rt-<n>; `grown`:
// with a second subnet "app" on it, so that what a run writes for the VNet is not what the
// earlier run wrote.
Value stoppedVnet(int n, bool grown) {
    const std::string net = "10." + std::to_string(n);
    const auto subnet = [&](const std::string& name, const std::string& prefix) {
        return Value{{"name", name},
                     {"properties", {{"addressPrefix", prefix}, {"routeTable", {{"name", "rt-" + std::to_string(n)}}}}}};
    };
    Value subnets = Value::array({subnet("web", net + ".1.0/24")});
    if (grown) subnets.push_back(subnet("app", net + ".2.0/24"));
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", "v" + std::to_string(n)},
                 {"properties", {{"addressSpace", {{"addressPrefixes", {net + ".0.0/16"}}}}, {"subnets", subnets}}}};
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

Value stoppedEstate(bool grown = false) {
    Value resources = Value::array();
    for (int n = 1; n <= 3; ++n) {
        resources.push_back(stoppedTable(n));
        resources.push_back(stoppedVnet(n, grown));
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

// The lines of a text that name the VNet's subnets.
std::string linesOfVnet(const std::string& text, int n) {
    const std::string part = "azurerm_subnet.v" + std::to_string(n) + "_";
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

size_t importLines(const std::string& text) {
    size_t count = 0;
    for (size_t at = 0; at < text.size();) {
        if (text.compare(at, 10, "in_state '") == 0) ++count;
        const size_t end = text.find('\n', at);
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return count;
}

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

    RunResult run(std::vector<std::string> env = {}) {
        env.push_back("AZURE_AUTHORITY_HOST=" + cloud->url());
        env.push_back("TQ_ARM_ENDPOINT=" + cloud->url());
        return s.discover({"in.yaml"}, env);
    }

    // The ways a run is stopped in VNet v<n>: its first file cannot be written, or (the first
    // VNet only) the resource groups it reads cannot be; or at a file that the disk has no room
    // for, or that cannot be renamed into place (test settings of the program).
    struct Stop {
        std::string what;
        std::function<void(DiscoveryStop&)> make;
        std::vector<std::string> env = {};
    };
    static Stop fullDiskAt(const std::string& file) {
        return {"a full disk at " + file, [](DiscoveryStop&) {}, {"TQ_FAIL_FILE_WRITE=" + file}};
    }
    static Stop renameFailsInto(const std::string& file) {
        return {"the rename into " + file + " fails", [](DiscoveryStop&) {}, {"TQ_FAIL_FILE_RENAME=" + file}};
    }
    static Stop noStop() {
        return {"no stop", [](DiscoveryStop&) {}};
    }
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
        const RunResult r = run(stop.env);
        cloud->clearFaults();
        return r;
    }

    // The estate grown by a subnet in each VNet; `fresh`: what a whole run writes for it over the
    // earlier folder.
    void growEstate() {
        cloud->stop();
        cloud = std::make_unique<fakecloud::FakeCloud>(stoppedEstate(true));
        cloud->start();
        const RunResult whole = stopped(noStop());
        ASSERT_EQ(whole.status, 0) << whole.out << whole.err << s.log();
        fresh = folderFiles(s.account("acct-1"));
        for (int n = 1; n <= 3; ++n) ASSERT_NE(heldFor(fresh, n), heldFor(earlier, n)) << n;
    }

    // Each VNet of `written` has what a whole run writes for it, each other one what the folder
    // held: its subnets file, its import and undo lines, its discovery.json entries; and the
    // import list holds no other import line.
    void expectVnetsAsWritten(const std::vector<int>& written) {
        const auto after = folderFiles(s.account("acct-1"));
        size_t imports = 0;
        for (int n = 1; n <= 3; ++n) {
            const bool anew = std::find(written.begin(), written.end(), n) != written.end();
            const auto& source = anew ? fresh : earlier;
            const std::string subnetsFile = "v" + std::to_string(n) + "-subnets.tf";
            EXPECT_EQ(heldFor(after, n), heldFor(source, n)) << "v" << n << (anew ? " written anew" : " kept");
            EXPECT_EQ(after.at(subnetsFile), source.at(subnetsFile)) << subnetsFile;
            imports += importLines(heldFor(source, n)[0]);
        }
        EXPECT_EQ(importLines(after.at("terraform-import-subnets.sh")), imports) << after.at("terraform-import-subnets.sh");
    }

    Scenario s{"stop"};
    std::unique_ptr<fakecloud::FakeCloud> cloud;
    std::map<std::string, std::string> earlier, fresh;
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

// A stop inside a VNet, or at a file of it that cannot be put in place: no VNet whose files are
// not all new loses its lines or entries. The one it stopped in gets none of its files, and a
// stop in the first leaves the folder as it was.
TEST_F(DiscoveryStop, AVnetWhoseFilesAreNotAllNewKeepsItsLinesAndEntries) {
    growEstate();
    struct Case {
        Stop stop;
        std::vector<int> written;  // the VNets written anew
    };
    const std::vector<Case> cases = {
        {fullDiskAt("v1-vnet.tf"), {}},   {fullDiskAt("v1-subnets.tf"), {}},     {fullDiskAt("v2.tf"), {1}},
        {fullDiskAt("v2-vnet.tf"), {1}}, {renameFailsInto("v1-subnets.tf"), {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop.what);
        const RunResult r = stopped(c.stop);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        expectVnetsAsWritten(c.written);
        if (!c.written.empty()) continue;
        const auto after = folderFiles(s.account("acct-1"));
        for (const auto& [name, text] : earlier) EXPECT_EQ(after.count(name) ? after.at(name) : "(none)", text) << name;
    }
}

// A file that closes the account (an import list, discovery.json) that the disk has no room for,
// at the account's end or after a stop in a VNet: no VNet's file goes in place, at the run's end
// or later, and the folder is as it was, byte for byte.
TEST_F(DiscoveryStop, AClosingFileThatCannotBeWrittenLeavesEveryVnetAsItWas) {
    growEstate();
    struct Case {
        std::string file;  // the file the disk has no room for
        int stopIn = 0;    // the VNet whose first file is in the way (0: none)
    };
    const std::vector<Case> cases = {
        {"terraform-import-subnets.sh"}, {"terraform-undo-import-subnets.sh"}, {"discovery.json"},
        {"terraform-import-subnets.sh", 2}, {"discovery.json", 3},
    };
    for (const auto& c : cases) {
        Stop stop = fullDiskAt(c.file);
        if (c.stopIn != 0) stop.make = fileInTheWay(c.stopIn).make;
        SCOPED_TRACE(stop.what + (c.stopIn != 0 ? " after a stop in v" + std::to_string(c.stopIn) : ""));
        const RunResult r = stopped(stop);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const std::string said = r.out + r.err;  // the log holds the earlier cases' lines too
        EXPECT_TRUE(contains(said, c.file) && contains(said, "are left as they were")) << said;
        // The file in the way is a folder, which the listing passes over.
        auto expected = earlier;
        if (c.stopIn != 0) expected.erase("v" + std::to_string(c.stopIn) + ".tf");
        const auto after = folderFiles(s.account("acct-1"));
        for (const auto& [name, text] : expected) EXPECT_EQ(after.count(name) ? after.at(name) : "(none)", text) << name;
        for (const auto& [name, text] : after) EXPECT_TRUE(expected.count(name)) << "new beside the folder's files: " << name;
    }
}

// A folder that keeps its record and lists in a layout of its own (re-indented, with a line of
// the operator's) has them byte for byte after a stop before any VNet's file is in place.
TEST_F(DiscoveryStop, AStopInTheFirstVnetLeavesARecordInItsOwnLayoutByteForByte) {
    earlier["discovery.json"] = Value::parse(earlier["discovery.json"]).dump(4) + "\n";
    earlier["terraform-import-subnets.sh"] += "\n# checked by hand\n";
    earlier["terraform-undo-import-subnets.sh"] += "\n# checked by hand\n";
    for (const Stop& stop : {fullDiskAt("v1.tf"), fullDiskAt("v1-vnet.tf"), fullDiskAt("v1-subnets.tf"), fileInTheWay(1), readFails()}) {
        SCOPED_TRACE(stop.what);
        const RunResult r = stopped(stop);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto after = folderFiles(s.account("acct-1"));
        for (const auto& name : kRecordFiles) EXPECT_EQ(after.count(name) ? after.at(name) : "(none)", earlier.at(name)) << name;
    }
}

// A VNet skipped for an error keeps the lines and entries of the files it keeps, in a run that
// ends and in one that stops after it.
TEST_F(DiscoveryStop, AVnetSkippedForAnErrorKeepsItsLinesAndEntries) {
    growEstate();
    Value vnets = Value::array();
    for (int n = 1; n <= 3; ++n) vnets.push_back(vnetEntry("v" + std::to_string(n), n == 2 ? "no-network" : "10." + std::to_string(n) + ".255.0/24"));
    writeYaml(s.dir / "in.yaml", baseYaml(Value::array({accountEntry(subId(1), "acct-1", vnets)}), 1));
    const std::vector<std::pair<Stop, std::vector<int>>> cases = {
        {noStop(), {1, 3}}, {fullDiskAt("v3-vnet.tf"), {1}}, {renameFailsInto("v1.tf"), {3}}};
    for (const auto& [stop, written] : cases) {
        SCOPED_TRACE(stop.what);
        const RunResult r = stopped(stop);
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(s.log(), "nbra_cidr 'no-network'")) << s.log();
        expectVnetsAsWritten(written);
    }
}

}  // namespace
