// tq-discovery run again on an account folder whose VNets are partly switched over: the switched
// VNets keep the files (and the import lines and discovery.json entries) the switch-over and
// its revert rely on, the others are written, and the revert then gives back a folder that
// plans no change.
#include <gtest/gtest.h>

#include "switch_program/SwitchRuns.h"
#include "tq/core/StaleTemporaries.h"

namespace {

using namespace switchtest;

class Rediscovery : public switchtest::AppliedDemoTest {};

// tq-discovery in the case's folder against its fake cloud, with the case's YAML.
SwitchResult rediscover(SwitchCase& c, const Value& yaml, const std::vector<std::string>& env = {}) {
    e2e::writeYaml(c.dir / "discovery.yaml", yaml);
    std::string cmd = "cd " + tq::shellQuote(c.dir.string()) + " && exec env";
    cmd += " AZURE_AUTHORITY_HOST=" + tq::shellQuote(c.cloud->url()) + " TQ_ARM_ENDPOINT=" + tq::shellQuote(c.cloud->url());
    cmd += " E2E_ARM_CLIENT_SECRET=" + tq::shellQuote(e2e::kSecret);
    cmd += " TQ_DATA_PATH=" + tq::shellQuote(std::string(TQ_SOURCE_DIR) + "/data");
    for (const auto& e : env) cmd += " " + tq::shellQuote(e);
    cmd += " " + tq::shellQuote(std::string(TQ_BINARY_DIR) + "/tq-discovery") + " discovery.yaml >out.txt 2>err.txt";
    const fs::path log = c.dir / "out" / "log" / "tq.log";
    const size_t logBefore = fs::exists(log) ? e2e::slurp(log).size() : 0;
    SwitchResult r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
    r.out = e2e::slurp(c.dir / "out.txt");
    r.err = e2e::slurp(c.dir / "err.txt");
    r.log = fs::exists(log) ? e2e::slurp(log).substr(logBefore) : "";
    return r;
}

// The files of the folder whose name begins with the VNet's ("spoke-app.tf", "spoke-app-vnet.tf", ...).
std::map<std::string, std::string> switchedVnetFiles(const std::map<std::string, std::string>& folder, const std::string& vnet) {
    std::map<std::string, std::string> out;
    for (const auto& [name, text] : folder)
        if (name.rfind(vnet + ".", 0) == 0 || name.rfind(vnet + "-", 0) == 0) out[name] = text;
    return out;
}

// The lines of a text that hold `part`.
std::string linesNaming(const std::string& text, const std::string& part) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        const std::string line = text.substr(at, end - at);
        if (line.find(part) != std::string::npos) out += line + "\n";
        at = end + 1;
    }
    return out;
}

// What discovery keeps of a switched VNet outside its own files: its lines of the import and
// undo lists, and its discovery.json entries ("null" for none).
std::vector<std::string> keptOf(const std::map<std::string, std::string>& folder, const std::string& vnet) {
    const auto text = [&](const std::string& name) {
        const auto it = folder.find(name);
        return it == folder.end() ? std::string() : it->second;
    };
    const std::string info = text("discovery.json");
    return {linesNaming(text("terraform-import-subnets.sh"), "azurerm_subnet." + vnet + "_"),
            linesNaming(text("terraform-undo-import-subnets.sh"), "azurerm_subnet." + vnet + "_"),
            info.empty() ? "null" : Value::parse(info)["rtbSubnetGwGroupInfos"][SwitchCase::vnetId(vnet)].dump()};
}

void restore(const fs::path& folder, const std::map<std::string, std::string>& files) {
    fs::remove_all(folder);
    for (const auto& [rel, text] : files) e2e::spit(folder / rel, text);
}

}  // namespace

// A run that stops part-way, before it reaches the switched VNet, and a run killed before any
// of its file replacements: the next run still keeps the VNet's lines and entries.
TEST_F(Rediscovery, ASwitchedVnetKeepsItsLinesAndEntriesOverARunThatStopsOrIsKilled) {
    SwitchCase c("rediscover-stopped");
    const Value allVnets = c.yaml["account_info"][0]["vnets"];
    Value discoveryYaml = c.yaml;
    discoveryYaml["alert"]["check_gateway_existence"] = false;
    // spoke-data is switched; Azure lists spoke-app before it.
    c.yaml["account_info"][0]["vnets"] = Value::array({allVnets[1]});
    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    const auto before = snapshot(c.account());
    const auto kept = keptOf(before, "spoke-data");
    for (const auto& part : kept) ASSERT_FALSE(part.empty() || part == "null") << part;

    // Stopped at spoke-app, by a folder in the way of one of its files.
    const fs::path inTheWay = c.account() / "spoke-app-subnets.tf";
    fs::remove(inTheWay);
    fs::create_directories(inTheWay / "in-the-way");
    const auto stopped = rediscover(c, discoveryYaml);
    EXPECT_EQ(stopped.status, 1) << stopped.log;
    EXPECT_TRUE(contains(stopped.log, "spoke-app-subnets.tf")) << stopped.log;
    auto after = snapshot(c.account());
    EXPECT_EQ(keptOf(after, "spoke-data"), kept);
    // The VNet it stopped in keeps its files (the one in the way aside), lines and entries as
    // they were.
    EXPECT_EQ(keptOf(after, "spoke-app"), keptOf(before, "spoke-app"));
    for (const auto& [name, text] : switchedVnetFiles(before, "spoke-app"))
        if (name != "spoke-app-subnets.tf") EXPECT_EQ(after.at(name), text) << name;
    fs::remove_all(inTheWay);
    e2e::spit(inTheWay, before.at("spoke-app-subnets.tf"));
    const auto again = rediscover(c, discoveryYaml);
    EXPECT_EQ(again.status, 1) << again.log;
    EXPECT_EQ(keptOf(snapshot(c.account()), "spoke-data"), kept);

    // Killed before each file replacement in turn, then run again.
    const auto written = snapshot(c.account());
    int killed = 0;
    for (int k = 1; k < 60; ++k) {
        restore(c.account(), before);
        const auto r = rediscover(c, discoveryYaml, {"TQ_KILL_BEFORE_FILE_REPLACEMENT=" + std::to_string(k)});
        if (r.status != 128 + 9) break;
        ++killed;
        const auto next = rediscover(c, discoveryYaml);
        EXPECT_EQ(next.status, 1) << "killed before replacement " << k << "\n" << next.log;
        EXPECT_EQ(keptOf(snapshot(c.account()), "spoke-data"), kept) << "killed before replacement " << k;
    }
    EXPECT_GE(killed, 4);
    EXPECT_EQ(keptOf(written, "spoke-app"), keptOf(snapshot(c.account()), "spoke-app"));
}

TEST_F(Rediscovery, SwitchedVnetsKeepTheirFilesAndTheOthersAreWritten) {
    SwitchCase c("rediscover");
    const Value allVnets = c.yaml["account_info"][0]["vnets"];
    Value discoveryYaml = c.yaml;
    // Every VNet is read again, its gateway there or not.
    discoveryYaml["alert"]["check_gateway_existence"] = false;
    // The first wave: spoke-app only.
    c.yaml["account_info"][0]["vnets"] = Value::array({allVnets[0]});
    const auto forward = c.run({});
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;

    const auto before = snapshot(c.account());
    const auto r = rediscover(c, discoveryYaml);
    EXPECT_EQ(r.status, 1) << r.out << r.err << r.log;
    EXPECT_TRUE(contains(r.log, "ERROR - **Error** vnet spoke-app in resource group rg-spokes is switched over: revert it first "
                                "(tq-switch-traffic --revert) -- skipped, its files unchanged"))
        << r.log;
    EXPECT_FALSE(contains(r.log, "vnet spoke-data in resource group rg-spokes is switched over")) << r.log;
    EXPECT_TRUE(contains(r.log, "- Discover route table(s):")) << r.log;  // the others were read

    const auto after = snapshot(c.account());
    EXPECT_TRUE(switchedVnetFiles(after, "spoke-app") == switchedVnetFiles(before, "spoke-app"));
    EXPECT_FALSE(switchedVnetFiles(after, "spoke-data").empty());
    // Its import lines and discovery.json entries are kept with the others'.
    const std::string appSubnets = "/virtualNetworks/spoke-app/subnets/";
    for (const char* script : {"terraform-import-subnets.sh", "terraform-undo-import-subnets.sh"}) {
        const std::string was = before.at(script), now = after.at(script);
        EXPECT_EQ(linesNaming(now, "azurerm_subnet.spoke-app_"), linesNaming(was, "azurerm_subnet.spoke-app_")) << script;
        EXPECT_EQ(linesNaming(now, "azurerm_subnet.spoke-data_"), linesNaming(was, "azurerm_subnet.spoke-data_")) << script;
        EXPECT_FALSE(linesNaming(now, "azurerm_subnet.spoke-app_").empty()) << script;
    }
    EXPECT_TRUE(contains(after.at("terraform-import-subnets.sh"), appSubnets));
    const std::string appId = SwitchCase::vnetId("spoke-app");
    EXPECT_EQ(Value::parse(after.at("discovery.json"))["rtbSubnetGwGroupInfos"][appId],
              Value::parse(before.at("discovery.json"))["rtbSubnetGwGroupInfos"][appId]);

    // A record that cannot be read tells nothing of what is switched: the account is left alone.
    const std::string record = e2e::slurp(c.revertRecord());
    e2e::spit(c.revertRecord(), "{\"file_size\": ");
    // A killed run's temporary file too: the account is not cleaned up either.
    e2e::spit(c.account() / (std::string(tq::kTemporaryMark) + "spoke-data.tf.Ab3xYz"), "part of a file");
    const auto damagedBefore = snapshot(c.account());
    const auto damaged = rediscover(c, discoveryYaml);
    EXPECT_EQ(damaged.status, 1);
    EXPECT_TRUE(contains(damaged.log, "**Error** account_info entry 1 (subscription " + e2e::subId(1) +
                                          ", account demo-prod): its revert record cannot be read ("))
        << damaged.log;
    EXPECT_TRUE(contains(damaged.log, "so which of its VNets are switched over cannot be told -- skipped, its folder unchanged"))
        << damaged.log;
    EXPECT_TRUE(snapshot(c.account()) == damagedBefore);
    e2e::spit(c.revertRecord(), record);

    // The revert gives back the estate the folder describes: nothing to create or change.
    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    if (!tqtest::haveNode()) return;
    std::lock_guard guard(c.cloud->mutex());
    EXPECT_EQ(fakecloud::planAccountFolders(c.cloud->estate(), c.cloud->controller().dump(), {c.account().string()},
                                            switchestate::hclCheckScript()),
              std::vector<std::string>{});
}
