// Terraform addresses across releases: an account folder written by the release before the
// injective subnet labels, with its subnets imported and applied, taken over by tq-discovery
// now. fixtures/earlier_labels/terraform is that release's own output (its tq-discovery run on
// estate.json with in.yaml); the subnets of "vnet_prod" and "hub_vnet" had other addresses
// then. The simulated apply and plan keep the Terraform state by address, as Terraform does.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <regex>
#include <set>
#include <tuple>

#include "FakeTerraform.h"
#include "Harness.h"
#include "HclCheck.h"
#include "SwitchEstate.h"

using namespace e2e;

namespace {

const fs::path kFixture = fs::path(TQ_SOURCE_DIR) / "tests" / "discovery" / "fixtures" / "earlier_labels";

// The subnets whose address changed: earlier -> now.
const std::vector<std::pair<std::string, std::string>> kChanged = {
    {"azurerm_subnet.vnet_prod_data-1", "azurerm_subnet.vnet__5Fprod_data-1"},
    {"azurerm_subnet.vnet_prod_web", "azurerm_subnet.vnet__5Fprod_web"},
    {"azurerm_subnet.hub_vnet_shared", "azurerm_subnet.hub__5Fvnet_shared"},
};
const std::string kKept = "azurerm_subnet.spoke-app_app";
const std::string kByteOrderMark = "\xEF\xBB\xBF";

struct Upgrade {
    Scenario s{"address-upgrade"};
    fs::path bin = s.dir / "bin";
    fs::path state = bin / "state";
    fs::path acct = s.account("acct-1");

    Upgrade() { tqtest::writeFakeTerraform(bin); }

    // tq-fakecloud --apply or --plan of the account folder with the state; its status and output.
    int fakecloud(const std::string& mode, const fs::path& estate, std::string& out, const fs::path& written = {}) {
        std::string cmd = tq::shellQuote(std::string(TQ_BINARY_DIR) + "/tq-fakecloud") + " --estate " +
                          tq::shellQuote(estate.string()) + " --" + mode + " " + tq::shellQuote(acct.string()) + " --state " +
                          tq::shellQuote(state.string()) + " --hcl-check " + tq::shellQuote(switchestate::hclCheckScript());
        if (!written.empty()) cmd += " --write-estate " + tq::shellQuote(written.string());
        cmd += " >" + tq::shellQuote((s.dir / "fakecloud.out").string()) + " 2>&1";
        const int raw = std::system(cmd.c_str());
        out = slurp(s.dir / "fakecloud.out");
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }

    // Discovery of the estate file into the scenario's folder, with the fixture's YAML or
    // another one.
    RunResult run(const fs::path& estate, const Value& yaml = Value::parse(slurp(kFixture / "in.yaml"))) {
        s.cloud = std::make_unique<FakeCloudProcess>(estate, s.dir);
        writeYaml(s.dir / "in.yaml", yaml);
        const RunResult r = s.discover({"in.yaml"});
        s.cloud.reset();
        return r;
    }
    void discover(const fs::path& estate) {
        const RunResult r = run(estate);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // The stand-in terraform, as an operator would run it in the account folder.
    void terraform(const std::string& args) {
        const std::string cmd = "PATH=" + tq::shellQuote(bin.string()) + ":\"$PATH\" terraform " + args + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << args;
    }

    // The earlier release's folder, imported into the state and applied to the fixture's
    // estate (written to applied.json).
    void applyEarlierFolder(std::string& out) {
        fs::create_directories(s.dir / "out");
        fs::copy(kFixture / "terraform", s.dir / "out" / "terraform", fs::copy_options::recursive);
        ASSERT_EQ(tqtest::runScript(acct / "terraform-import-subnets.sh", bin), 0);
        ASSERT_EQ(fakecloud("apply", kFixture / "estate.json", out, s.dir / "applied.json"), 0) << out;
    }

    std::vector<std::string> addresses() const { return tqtest::stateAddresses(state); }
};

bool holds(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

TEST(AddressUpgradeE2E, AFolderOfTheEarlierLabelsConvergesWithoutADestroy) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    // The earlier release's folder, imported and applied.
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    ASSERT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    const auto before = u.addresses();
    for (const auto& [earlier, now] : kChanged) ASSERT_TRUE(holds(before, earlier)) << earlier;

    // Discovery now: new addresses, a moved block from each earlier one.
    u.discover(u.s.dir / "applied.json");
    const std::string moves = slurp(u.acct / "subnet-moves.tf");
    for (const auto& [earlier, now] : kChanged)
        EXPECT_TRUE(contains(moves, "moved {\n  from = " + earlier + "\n  to   = " + now + "\n}\n")) << moves;
    EXPECT_FALSE(contains(moves, kKept)) << moves;
    const auto hcl = tqtest::checkHcl({u.acct.string()});
    EXPECT_TRUE(hcl.ok) << tqtest::joinErrors(hcl);

    // Without the moved blocks, Terraform would destroy each subnet at its earlier address.
    const fs::path saved = u.s.dir / "subnet-moves.tf";
    fs::rename(u.acct / "subnet-moves.tf", saved);
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 3) << out;
    for (const auto& [earlier, now] : kChanged) {
        EXPECT_TRUE(contains(out, "- " + earlier + "\n")) << out;
        EXPECT_TRUE(contains(out, "+ " + now + "\n")) << out;
    }
    fs::rename(saved, u.acct / "subnet-moves.tf");

    // With them, the plan moves the state: nothing to add, nothing to destroy.
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    EXPECT_EQ(out, "No changes.\n");

    // The import script moves the earlier addresses in the state, imports nothing twice, and
    // a second run changes nothing.
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    const auto after = u.addresses();
    for (const auto& [earlier, now] : kChanged) {
        EXPECT_FALSE(holds(after, earlier)) << earlier;
        EXPECT_TRUE(holds(after, now)) << now;
    }
    EXPECT_TRUE(holds(after, kKept));
    EXPECT_EQ(after.size(), before.size());
    const std::string calls = slurp(u.bin / "calls");
    EXPECT_TRUE(contains(calls, "state mv azurerm_subnet.vnet_prod_web azurerm_subnet.vnet__5Fprod_web\n")) << calls;
    EXPECT_FALSE(contains(calls, "import azurerm_subnet.vnet__5Fprod_web")) << calls;
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;

    // An apply with the moved state keeps every subnet.
    ASSERT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 0) << out;
    EXPECT_EQ(Value::parse(slurp(u.s.dir / "applied-2.json")), Value::parse(slurp(u.s.dir / "applied.json")));

    // The undo script takes a subnet out of the state at either address.
    tq::writeFileAtomic(u.state, "azurerm_subnet.vnet_prod_data-1\nazurerm_subnet.vnet__5Fprod_data-1\n"
                                 "azurerm_subnet.hub_vnet_shared\n" + kKept + "\nmodule.vnet_prod.kept\n");
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-undo-import-subnets.sh", u.bin), 0);
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-undo-import-subnets.sh", u.bin), 0);
    EXPECT_EQ(u.addresses(), std::vector<std::string>{"module.vnet_prod.kept"});
}

// What the import lists of the release before did: the subnet imported a second time at its
// new address. A moved block cannot move onto a taken address, so Terraform would destroy the
// earlier one: the import script stops instead, naming the state rm that ends it.
TEST(AddressUpgradeE2E, ASecondImportInsteadOfAStateMoveStopsTheImportScript) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    u.discover(u.s.dir / "applied.json");
    // Without the moved blocks a declared subnet the state lacks is refused, as Azure refuses
    // to create an existing one.
    fs::rename(u.acct / "subnet-moves.tf", u.s.dir / "subnet-moves.tf");
    EXPECT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 1) << out;
    EXPECT_TRUE(contains(out, "__5F") && contains(out, " is not in the state: Terraform would create it")) << out;
    fs::rename(u.s.dir / "subnet-moves.tf", u.acct / "subnet-moves.tf");

    // Each subnet at both addresses, as the earlier import lines left it: the plan destroys
    // the subnets at their earlier addresses.
    std::string text = slurp(u.state);
    for (const auto& [earlier, now] : kChanged) {
        const size_t at = text.find(earlier + "\t");
        ASSERT_NE(at, std::string::npos) << text;
        text += now + text.substr(at + earlier.size(), text.find('\n', at) + 1 - at - earlier.size());
    }
    tq::writeFileAtomic(u.state, text);
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 3) << out;
    for (const auto& [earlier, now] : kChanged) EXPECT_TRUE(contains(out, "- " + earlier + "\n")) << out;

    // The script stops on each, removing nothing; the state rm it names ends it.
    std::set<std::string> removed;
    for (size_t i = 0; i < kChanged.size(); ++i) {
        std::string err;
        ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin, &err), 1) << err;
        EXPECT_EQ(slurp(u.state), text) << err;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(err, m, std::regex("(azurerm_subnet\\S+) and (azurerm_subnet\\S+) both hold /subscriptions/\\S+ in the "
                                                         "state: remove the earlier address with terraform state rm '(\\S+)'")))
            << err;
        EXPECT_EQ(m[1].str(), m[3].str());
        EXPECT_TRUE(std::find(kChanged.begin(), kChanged.end(), std::pair{m[1].str(), m[2].str()}) != kChanged.end()) << err;
        removed.insert(m[3].str());
        ASSERT_NO_FATAL_FAILURE(u.terraform("state rm " + tq::shellQuote(m[3].str())));
        text = slurp(u.state);
    }
    EXPECT_EQ(removed.size(), kChanged.size());
    fs::remove(u.bin / "calls");
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    EXPECT_FALSE(contains(slurp(u.bin / "calls"), "import ")) << slurp(u.bin / "calls");
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    ASSERT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 0) << out;
    EXPECT_EQ(Value::parse(slurp(u.s.dir / "applied-2.json")), Value::parse(slurp(u.s.dir / "applied.json")));
}

// A later run on the upgraded folder whose YAML leaves the upgraded VNets out (a later wave)
// keeps their moved blocks: the state still holds the earlier addresses.
TEST(AddressUpgradeE2E, ALaterRunWithoutTheUpgradedVnetsKeepsTheirMoves) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    u.discover(u.s.dir / "applied.json");
    const std::string moves = slurp(u.acct / "subnet-moves.tf");

    Value yaml = Value::parse(slurp(kFixture / "in.yaml"));
    Value& vnets = yaml["account_info"][0]["vnets"];
    vnets.erase(vnets.begin(), vnets.begin() + 2);  // spoke-app only
    ASSERT_EQ(vnets.size(), 1u);
    const RunResult r = u.run(u.s.dir / "applied.json", yaml);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(slurp(u.acct / "subnet-moves.tf"), moves);
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    EXPECT_EQ(out, "No changes.\n");
    ASSERT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 0) << out;
    EXPECT_EQ(Value::parse(slurp(u.s.dir / "applied-2.json")), Value::parse(slurp(u.s.dir / "applied.json")));
    for (const auto& [earlier, now] : kChanged) EXPECT_TRUE(holds(u.addresses(), now)) << now;
}

// A run that stops part-way has written the import script and the moved blocks of every VNet
// whose files it wrote.
TEST(AddressUpgradeE2E, ARunThatStopsPartWayWritesTheMovesOfTheVnetsItWrote) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    // hub_vnet's file cannot be written: the run stops after vnet_prod's files.
    fs::remove(u.acct / "hub_vnet.tf");
    fs::create_directories(u.acct / "hub_vnet.tf" / "in-the-way");
    const RunResult r = u.run(u.s.dir / "applied.json");
    ASSERT_EQ(r.status, 1) << r.out << r.err;
    fs::remove_all(u.acct / "hub_vnet.tf");
    fs::copy_file(kFixture / "terraform" / "acct-1" / "hub_vnet.tf", u.acct / "hub_vnet.tf");

    const std::string moves = slurp(u.acct / "subnet-moves.tf");
    // Files are put in place together at the stop: whichever subnet files reached the folder
    // with the new addresses have their moves beside them (hub_vnet's may, as only its VNet file
    // was in the way), and vnet_prod's always do.
    std::string declared;
    for (const auto& e : fs::directory_iterator(u.acct))
        if (e.path().extension() == ".tf" && e.path().filename() != "subnet-moves.tf") declared += slurp(e.path());
    for (const auto& [earlier, now] : kChanged) {
        const std::string label = now.substr(now.find('.') + 1);
        const bool isDeclared = contains(declared, "resource \"azurerm_subnet\" \"" + label + "\"");
        EXPECT_EQ(contains(moves, "from = " + earlier + "\n"), isDeclared) << moves;
        if (contains(now, "vnet__5Fprod")) {
            EXPECT_TRUE(isDeclared) << now;
        }
    }
    fs::remove(u.bin / "calls");
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    const std::string calls = slurp(u.bin / "calls");
    EXPECT_TRUE(contains(calls, "state mv azurerm_subnet.vnet_prod_web azurerm_subnet.vnet__5Fprod_web\n")) << calls;
    EXPECT_FALSE(contains(calls, "import ")) << calls;
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    EXPECT_EQ(out, "No changes.\n");
}

// Killed before any of its file replacements, the run leaves a folder that Terraform plans
// without a destroy or refuses (moves from addresses still declared): never the new subnet
// addresses without their moves.
TEST(AddressUpgradeE2E, AKilledRunLeavesAFolderThatPlansNoDestroy) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    const fs::path earlier = u.s.dir / "earlier-folder";
    fs::copy(u.acct, earlier, fs::copy_options::recursive);
    u.s.cloud = std::make_unique<FakeCloudProcess>(u.s.dir / "applied.json", u.s.dir);
    writeYaml(u.s.dir / "in.yaml", Value::parse(slurp(kFixture / "in.yaml")));
    int killed = 0, planned = 0;
    for (int k = 1; k < 60; ++k) {
        fs::remove_all(u.acct);
        fs::copy(earlier, u.acct, fs::copy_options::recursive);
        const RunResult r = u.s.discover({"in.yaml"}, {"TQ_KILL_BEFORE_FILE_REPLACEMENT=" + std::to_string(k)});
        if (r.status != 128 + 9) {
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            break;
        }
        ++killed;
        const int status = u.fakecloud("plan", u.s.dir / "applied.json", out);
        EXPECT_FALSE(contains(out, "- azurerm_subnet.")) << "killed before replacement " << k << ":\n" << out;
        if (status == 0) {
            ++planned;
        } else {
            EXPECT_TRUE(contains(out, "is moved from, but still declared")) << "killed before replacement " << k << ":\n" << out;
        }
    }
    EXPECT_GE(killed, 10);
    EXPECT_GE(planned, 1);
}

// "a_b" + "c" and "a" + "b_c" both had the address a_b_c; the earlier release gave it to c of
// a_b, and a/b_c is declared there now. The import script moves the state's a_b/c to its new
// address and imports a/b_c, so that Terraform never plans to replace a subnet.
TEST(AddressUpgradeE2E, AnEarlierAddressDeclaredForAnotherSubnetNowIsMovedByItsId) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    Value estate = Value::parse(slurp(kFixture / "estate.json"));
    Value& resources = estate["subscriptions"][0]["resourceGroups"][0]["resources"];
    for (const auto& [vnet, subnet, net] : {std::tuple{"a_b", "c", 8}, std::tuple{"a", "b_c", 9}}) {
        const std::string n = std::to_string(net);
        resources.push_back({{"type", "Microsoft.Network/virtualNetworks"}, {"name", vnet}, {"location", "eastus"},
                             {"properties",
                              {{"addressSpace", {{"addressPrefixes", {"10." + n + ".0.0/16"}}}},
                               {"subnets", {{{"name", subnet}, {"properties", {{"addressPrefix", "10." + n + ".1.0/24"}}}}}}}}});
    }
    tq::writeFileAtomic(u.s.dir / "start.json", estate.dump(1));
    Value yaml = Value::parse(slurp(kFixture / "in.yaml"));
    for (const auto& [vnet, net] : {std::pair{"a_b", 8}, std::pair{"a", 9}}) {
        Value entry = yaml["account_info"][0]["vnets"][0];
        entry["vnet_name"] = vnet;
        entry["nbra_cidr"] = "10." + std::to_string(net) + ".255.0/24";
        yaml["account_info"][0]["vnets"].push_back(entry);
    }
    const RunResult r = u.run(u.s.dir / "start.json", yaml);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    ASSERT_EQ(u.fakecloud("apply", u.s.dir / "start.json", out, u.s.dir / "applied.json"), 0) << out;

    // The state as the earlier release left it: a_b/c at a_b_c, a/b_c nowhere.
    const std::string aB = "/subscriptions/5e1f0c2a-0000-4000-8000-000000000001/resourceGroups/rg-prod/providers/"
                           "Microsoft.Network/virtualNetworks/a_b/subnets/c";
    std::string text;
    for (const auto& line : tqtest::lines(slurp(u.state))) {
        if (line.starts_with("azurerm_subnet.a_b_c\t")) continue;
        text += (line.starts_with("azurerm_subnet.a__5Fb_c\t") ? "azurerm_subnet.a_b_c\t" + aB : line) + "\n";
    }
    tq::writeFileAtomic(u.state, text);
    // Unmoved, Terraform would replace the subnet at a_b_c, which prevent_destroy refuses.
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 3) << out;
    EXPECT_TRUE(contains(out, "-/+ azurerm_subnet.a_b_c: the state holds " + aB + "\n")) << out;
    EXPECT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 1) << out;
    EXPECT_TRUE(contains(out, "Instance cannot be destroyed: azurerm_subnet.a_b_c has lifecycle.prevent_destroy set")) << out;
    EXPECT_FALSE(fs::exists(u.s.dir / "applied-2.json"));

    fs::remove(u.bin / "calls");
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    const std::string calls = slurp(u.bin / "calls");
    EXPECT_TRUE(contains(calls, "state mv azurerm_subnet.a_b_c azurerm_subnet.a__5Fb_c\n")) << calls;
    EXPECT_TRUE(contains(calls, "import azurerm_subnet.a_b_c /subscriptions/")) << calls;
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    EXPECT_EQ(out, "No changes.\n");
    ASSERT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 0) << out;
    EXPECT_EQ(Value::parse(slurp(u.s.dir / "applied-2.json")), Value::parse(slurp(u.s.dir / "applied.json")));
}

TEST(AddressUpgradeE2E, AFreshFolderGetsNoEffectiveMoves) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    const fs::path start = u.s.dir / "start.json";
    fs::copy_file(kFixture / "estate.json", start);
    u.discover(start);
    ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin), 0);
    ASSERT_EQ(u.fakecloud("apply", start, out, u.s.dir / "applied.json"), 0) << out;
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
    EXPECT_EQ(out, "No changes.\n");
    // Imported at the new addresses only; the moved blocks found nothing to move.
    const auto state = u.addresses();
    for (const auto& [earlier, now] : kChanged) {
        EXPECT_TRUE(holds(state, now)) << now;
        EXPECT_FALSE(holds(state, earlier)) << earlier;
    }
    EXPECT_FALSE(contains(slurp(u.bin / "calls"), "state mv"));

    // A state whose address holds another subnet: Terraform replaces it.
    std::string text = slurp(u.state);
    const std::string web = "virtualNetworks/vnet_prod/subnets/web\n";
    ASSERT_NE(text.find(web), std::string::npos) << text;
    text.replace(text.find(web), web.size(), "virtualNetworks/vnet_prod/subnets/data-1\n");
    tq::writeFileAtomic(u.state, text);
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 3) << out;
    EXPECT_TRUE(contains(out, "-/+ azurerm_subnet.vnet__5Fprod_web: the state holds /subscriptions/")) << out;
    // The apply refuses it, as Terraform refuses to destroy a protected subnet, and writes nothing.
    EXPECT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 1) << out;
    EXPECT_TRUE(contains(out, "Instance cannot be destroyed: azurerm_subnet.vnet__5Fprod_web")) << out;
    EXPECT_FALSE(fs::exists(u.s.dir / "applied-2.json"));
    EXPECT_EQ(slurp(u.state), text);
}

namespace {

// The YAML of the fixture listing only `keep` of its VNets.
Value yamlListing(const std::vector<std::string>& keep) {
    Value yaml = Value::parse(slurp(kFixture / "in.yaml"));
    Value& vnets = yaml["account_info"][0]["vnets"];
    Value listed = Value::array();
    for (const auto& v : vnets)
        if (std::find(keep.begin(), keep.end(), v["vnet_name"].get<std::string>()) != keep.end()) listed.push_back(v);
    vnets = listed;
    return yaml;
}

std::string replacedAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

// An operator's edits of an upgraded VNet's subnets file that Terraform accepts: a later wave
// without that VNet reads its subnets all the same and keeps their moves. A file that is not
// HCL at all refuses the wave, naming it, and leaves the folder as it was.
TEST(AddressUpgradeE2E, HandEditsOfAnUpgradedVnetKeepItsMovesOnALaterWave) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    u.discover(u.s.dir / "applied.json");
    const std::string moves = slurp(u.acct / "subnet-moves.tf");
    const fs::path subnets = u.acct / "vnet_prod-subnets.tf";
    const std::string written = slurp(subnets);
    ASSERT_TRUE(contains(written, "resource \"azurerm_subnet\" \"vnet__5Fprod_web\" {\n  provider")) << written;

    const std::vector<std::pair<std::string, std::string>> edits = {
        {"comments", replacedAll(replacedAll(written, "\"vnet__5Fprod_web\" {", "\"vnet__5Fprod_web\" { # web tier"),
                                 "  name                 = \"web\"", "  name                 = \"web\" // do not rename")},
        {"CRLF", replacedAll(written, "\n", "\r\n")},
        {"name=", replacedAll(written, "  name                 = ", "  name=")},
    };
    for (const auto& [what, text] : edits) {
        tq::writeFileAtomic(subnets, text);
        const RunResult r = u.run(u.s.dir / "applied.json", yamlListing({"spoke-app"}));
        ASSERT_EQ(r.status, 0) << what << r.out << r.err;
        EXPECT_EQ(slurp(u.acct / "subnet-moves.tf"), moves) << what;
        EXPECT_EQ(slurp(subnets), text) << what;  // the operator's file as it was
        EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << what << out;
        EXPECT_EQ(out, "No changes.\n") << what;
    }

    // Not HCL: the wave is refused before anything is written.
    const std::string broken = written.substr(0, written.rfind('}'));
    tq::writeFileAtomic(subnets, broken);
    const std::string script = slurp(u.acct / "terraform-import-subnets.sh");
    const RunResult r = u.run(u.s.dir / "applied.json", yamlListing({"spoke-app"}));
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(u.s.log(), "the file vnet_prod-subnets.tf of ") && contains(u.s.log(), " cannot be read back (line "))
        << u.s.log();
    EXPECT_EQ(slurp(u.acct / "subnet-moves.tf"), moves);
    EXPECT_EQ(slurp(u.acct / "terraform-import-subnets.sh"), script);
    EXPECT_EQ(slurp(subnets), broken);

    // Nor is a file in JSON syntax that is not JSON.
    tq::writeFileAtomic(subnets, written);
    const std::string brokenJson = "{\"resource\": {\"azurerm_subnet\": {}}\n";
    tq::writeFileAtomic(u.acct / "notes.tf.json", brokenJson);
    const RunResult j = u.run(u.s.dir / "applied.json", yamlListing({"spoke-app"}));
    EXPECT_EQ(j.status, 1) << j.out << j.err;
    EXPECT_TRUE(contains(u.s.log(), "the file notes.tf.json of ") && contains(u.s.log(), " cannot be read back (not valid JSON: line 2"))
        << u.s.log();
    EXPECT_EQ(slurp(u.acct / "subnet-moves.tf"), moves);
    EXPECT_EQ(slurp(u.acct / "terraform-import-subnets.sh"), script);
    EXPECT_EQ(slurp(u.acct / "notes.tf.json"), brokenJson);
}

// Operators gave an earlier release's subnet block count or for_each by hand: the state holds
// an instance at the earlier address, which no moved block or id check can tell. The import
// script stops naming it, imports nothing, and goes on once it is moved by hand.
TEST(AddressUpgradeE2E, AnInstanceAtAnEarlierAddressStopsTheImportScript) {
    TQ_SKIP_WITHOUT_NODE();
    for (const char* key : {"[0]", "[\"k\"]"}) {
        Upgrade u;
        std::string out;
        ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
        u.discover(u.s.dir / "applied.json");
        const std::string earlier = "azurerm_subnet.vnet_prod_web", instance = earlier + key;
        std::string text = slurp(u.state);
        ASSERT_NE(text.find(earlier + "\t"), std::string::npos) << text;
        text.replace(text.find(earlier + "\t"), earlier.size(), instance);
        tq::writeFileAtomic(u.state, text);
        EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 3) << out;
        EXPECT_TRUE(contains(out, "- " + instance + "\n")) << out;

        fs::remove(u.bin / "calls");
        std::string err;
        EXPECT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin, &err), 1) << key;
        EXPECT_TRUE(contains(err, "the state holds " + instance + " (instances of " + earlier + ", ")) << err;
        EXPECT_TRUE(contains(err, "move each by hand")) << err;
        EXPECT_FALSE(contains(slurp(u.bin / "calls"), "import ")) << slurp(u.bin / "calls");
        EXPECT_TRUE(holds(u.addresses(), instance));

        ASSERT_NO_FATAL_FAILURE(u.terraform("state mv " + tq::shellQuote(instance) + " azurerm_subnet.vnet__5Fprod_web"));
        ASSERT_EQ(tqtest::runScript(u.acct / "terraform-import-subnets.sh", u.bin, &err), 0) << err;
        EXPECT_FALSE(contains(slurp(u.bin / "calls"), "import ")) << slurp(u.bin / "calls");
        EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
        EXPECT_EQ(out, "No changes.\n");
    }
}

// A VNet "a_b" written by an earlier release declares azurerm_subnet.a_b_c for its subnet "c";
// a later wave that lists "a" (subnet "b_c", whose address is a_b_c now) would declare it a
// second time: that subnet is refused, naming both, unless the same run writes a_b anew.
TEST(AddressUpgradeE2E, AnEarlierLabelHeldByAnotherWavesFileIsNotDeclaredTwice) {
    TQ_SKIP_WITHOUT_NODE();
    // Read as Terraform reads it, with or without a byte-order mark at the file's head.
    for (const std::string& mark : {std::string(), kByteOrderMark}) {
        SCOPED_TRACE(mark.empty() ? "without a byte-order mark" : "with a byte-order mark");
        Upgrade u;
        Value estate = Value::parse(slurp(kFixture / "estate.json"));
        Value& resources = estate["subscriptions"][0]["resourceGroups"][0]["resources"];
        // "a" first in Azure's listing: its subnets are written before a_b's.
        for (const auto& [vnet, subnet, net] : {std::tuple{"a", "b_c", 9}, std::tuple{"a_b", "c", 8}}) {
            const std::string n = std::to_string(net);
            resources.push_back({{"type", "Microsoft.Network/virtualNetworks"}, {"name", vnet}, {"location", "eastus"},
                                 {"properties",
                                  {{"addressSpace", {{"addressPrefixes", {"10." + n + ".0.0/16"}}}},
                                   {"subnets", {{{"name", subnet}, {"properties", {{"addressPrefix", "10." + n + ".1.0/24"}}}}}}}}});
        }
        tq::writeFileAtomic(u.s.dir / "start.json", estate.dump(1));
        Value yaml = Value::parse(slurp(kFixture / "in.yaml"));
        Value& vnets = yaml["account_info"][0]["vnets"];
        const Value entry = vnets[0];
        vnets = Value::array();
        const auto listing = [&](const std::vector<std::pair<std::string, int>>& listed) {
            Value y = yaml;
            for (const auto& [vnet, net] : listed) {
                Value e = entry;
                e["vnet_name"] = vnet;
                e["nbra_cidr"] = "10." + std::to_string(net) + ".255.0/24";
                y["account_info"][0]["vnets"].push_back(e);
            }
            return y;
        };

        // Wave 1 as the earlier release wrote it: a_b's subnet c at a_b_c.
        RunResult r = u.run(u.s.dir / "start.json", listing({{"a_b", 8}}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const fs::path abFile = u.acct / "a_b-subnets.tf";
        const std::string earlierText = mark + replacedAll(slurp(abFile), "\"a__5Fb_c\"", "\"a_b_c\"");
        ASSERT_NE(earlierText, slurp(abFile));
        tq::writeFileAtomic(abFile, earlierText);
        fs::remove(u.acct / "subnet-moves.tf");

        // Wave 2 lists a alone: b_c is refused, naming both; the folder declares a_b_c once.
        r = u.run(u.s.dir / "start.json", listing({{"a", 9}}));
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(u.s.log(), "**Error** subnet b_c of vnet a would be azurerm_subnet.a_b_c, which is already subnet c of "
                                        "vnet a_b in a_b-subnets.tf -- subnet b_c of vnet a is skipped"))
            << u.s.log();
        EXPECT_FALSE(contains(slurp(u.acct / "a-subnets.tf"), "resource \"azurerm_subnet\"")) << slurp(u.acct / "a-subnets.tf");
        EXPECT_FALSE(contains(slurp(u.acct / "terraform-import-subnets.sh"), "virtualNetworks/a/subnets/b_c"));
        EXPECT_FALSE(contains(slurp(u.acct / "terraform-undo-import-subnets.sh"), "azurerm_subnet.a_b_c"));
        EXPECT_EQ(slurp(abFile), earlierText);
        auto hcl = tqtest::checkHcl({u.acct.string()});
        EXPECT_TRUE(hcl.ok) << tqtest::joinErrors(hcl);

        // A run that writes a_b anew, after a, frees the address for b_c.
        r = u.run(u.s.dir / "start.json", listing({{"a", 9}, {"a_b", 8}}));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(contains(slurp(u.acct / "a-subnets.tf"), "resource \"azurerm_subnet\" \"a_b_c\" {"));
        EXPECT_TRUE(contains(slurp(abFile), "resource \"azurerm_subnet\" \"a__5Fb_c\" {"));
        const std::string script = slurp(u.acct / "terraform-import-subnets.sh");
        EXPECT_TRUE(contains(script, "in_state 'azurerm_subnet.a_b_c' || terraform import 'azurerm_subnet.a_b_c' "
                                     "'/subscriptions/5e1f0c2a-0000-4000-8000-000000000001/resourceGroups/rg-prod/providers/"
                                     "Microsoft.Network/virtualNetworks/a/subnets/b_c'\n"))
            << script;
        EXPECT_TRUE(contains(slurp(u.acct / "terraform-undo-import-subnets.sh"), "terraform state rm 'azurerm_subnet.a_b_c'"));
        hcl = tqtest::checkHcl({u.acct.string()});
        EXPECT_TRUE(hcl.ok) << tqtest::joinErrors(hcl);
    }
}

namespace {

// vnet_prod's subnets as discovery writes them, in Terraform's JSON syntax.
std::string vnetProdSubnetsJson() {
    std::string text = "{\n  \"resource\": {\n    \"azurerm_subnet\": {\n";
    const std::vector<std::tuple<std::string, std::string, std::string>> subnets = {
        {"vnet__5Fprod_data-1", "data-1", "10.5.1.0/24"}, {"vnet__5Fprod_web", "web", "10.5.2.0/24"}};
    for (const auto& [label, name, prefix] : subnets) {
        text += "      \"" + label + "\": {\n        \"provider\": \"azurerm.acct-1\",\n        \"name\": \"" + name +
                "\",\n        \"resource_group_name\": \"rg-prod\",\n"
                "        \"virtual_network_name\": \"${data.azurerm_virtual_network.vnet_prod.name}\",\n"
                "        \"address_prefixes\": [\"" + prefix + "\"],\n        \"lifecycle\": {\"prevent_destroy\": true}\n      }" +
                (name == "web" ? "\n" : ",\n");
    }
    return text + "    }\n  }\n}\n";
}

}  // namespace

// The folder as Terraform reads it, whatever the operator left in it: a byte-order mark at a
// file's head, hidden copies of the subnets file (Terraform skips names beginning with "."),
// the subnets in JSON syntax, an override file, a moved block of a module call. A later wave
// and a full run on the upgraded folder keep every move, write nothing over the operator's
// files, and plan no change.
TEST(AddressUpgradeE2E, TheFolderIsReadAsTerraformReadsIt) {
    TQ_SKIP_WITHOUT_NODE();
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    u.discover(u.s.dir / "applied.json");
    const std::string moves = slurp(u.acct / "subnet-moves.tf");
    ASSERT_EQ(std::count(moves.begin(), moves.end(), '{'), 3) << moves;
    const fs::path upgraded = u.s.dir / "upgraded", upgradedState = u.s.dir / "upgraded-state";
    fs::copy(u.acct, upgraded, fs::copy_options::recursive);
    fs::copy_file(u.state, upgradedState);
    const std::string subnets = slurp(u.acct / "vnet_prod-subnets.tf");
    const std::string earlierSubnets = slurp(kFixture / "terraform" / "acct-1" / "vnet_prod-subnets.tf");
    const std::string moduleMove = "\nmoved {\n  from = module.vnet-prod-old\n  to   = module.vnet_prod\n}\n";

    struct Case {
        std::string what;
        std::map<std::string, std::string> files;  // written over the upgraded folder; "" removes
        std::string moves;                         // subnet-moves.tf after either run
        int fullRunStatus = 0;
        std::string fullRunSubnets;  // vnet_prod-subnets.tf after the full run
        std::string fullRunError;    // in its log
    };
    const std::vector<Case> cases = {
        {"a byte-order mark on a subnets file", {{"vnet_prod-subnets.tf", kByteOrderMark + subnets}}, moves, 0, subnets},
        {"a byte-order mark on the moves file", {{"subnet-moves.tf", kByteOrderMark + moves}}, moves, 0, subnets},
        {"a hidden copy of the earlier subnets file", {{".vnet_prod-subnets.tf", earlierSubnets}}, moves, 0, subnets},
        {"a hidden copy of the current subnets file", {{".vnet_prod-subnets.tf", subnets}}, moves, 0, subnets},
        {"a hidden file that is not HCL", {{".notes.tf", "not { HCL"}}, moves, 0, subnets},
        {"the subnets in JSON syntax",
         {{"vnet_prod-subnets.tf", ""}, {"vnet_prod-subnets.tf.json", vnetProdSubnetsJson()}},
         moves,
         1,
         "# No subnet to manage.\n",
         "**Error** subnet web of vnet vnet_prod would be azurerm_subnet.vnet__5Fprod_web, which is already subnet web of vnet "
         "vnet_prod in vnet_prod-subnets.tf.json -- subnet web of vnet vnet_prod is skipped"},
        {"an override file",
         {{"override.tf", "resource \"azurerm_subnet\" \"vnet__5Fprod_web\" {\n  service_endpoints = [\"Microsoft.Storage\"]\n}\n"}},
         moves,
         0,
         subnets},
        {"a module call moved", {{"subnet-moves.tf", moves + moduleMove}}, moves + moduleMove, 0, subnets},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(u.acct);
        fs::copy(upgraded, u.acct, fs::copy_options::recursive);
        fs::copy_file(upgradedState, u.state, fs::copy_options::overwrite_existing);
        std::map<std::string, std::string> operatorFiles;
        for (const auto& [name, text] : c.files) {
            if (text.empty()) {
                fs::remove(u.acct / name);
                continue;
            }
            tq::writeFileAtomic(u.acct / name, text);
            if (name != "vnet_prod-subnets.tf" && name != "subnet-moves.tf") operatorFiles[name] = text;
        }
        if (c.files.count("subnet-moves.tf") && contains(c.files.at("subnet-moves.tf"), "module.vnet-prod-old")) {
            // The state as a rename of the module call left it: only the moved block keeps it.
            std::string state = replacedAll(slurp(u.state), "module.vnet_prod.", "module.vnet-prod-old.");
            ASSERT_NE(state, slurp(u.state));
            tq::writeFileAtomic(u.state, state);
        }
        const fs::path savedState = u.s.dir / "case-state";
        fs::copy_file(u.state, savedState, fs::copy_options::overwrite_existing);

        // A later wave: vnet_prod's files are the folder's as they are.
        RunResult r = u.run(u.s.dir / "applied.json", yamlListing({"spoke-app"}));
        EXPECT_EQ(r.status, 0) << r.out << r.err << u.s.log();
        EXPECT_EQ(slurp(u.acct / "subnet-moves.tf"), c.moves);
        for (const auto& [name, text] : operatorFiles) EXPECT_EQ(slurp(u.acct / name), text) << name;
        EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
        EXPECT_EQ(out, "No changes.\n");

        // A full run writes vnet_prod's subnets anew beside them.
        r = u.run(u.s.dir / "applied.json");
        EXPECT_EQ(r.status, c.fullRunStatus) << r.out << r.err << u.s.log();
        EXPECT_TRUE(contains(u.s.log(), c.fullRunError)) << u.s.log();
        EXPECT_EQ(slurp(u.acct / "subnet-moves.tf"), c.moves);
        EXPECT_EQ(slurp(u.acct / "vnet_prod-subnets.tf"), c.fullRunSubnets);
        for (const auto& [name, text] : operatorFiles) EXPECT_EQ(slurp(u.acct / name), text) << name;
        EXPECT_EQ(slurp(u.state), slurp(savedState));
        EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
        EXPECT_EQ(out, "No changes.\n");
    }
}

namespace {

// Each entry of a folder as it stands: a file's text, a link's target ("-> target").
std::map<std::string, std::string> folderEntries(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink()) {
            out[name] = "-> " + fs::read_symlink(e.path()).string();
        } else if (e.is_regular_file()) {
            out[name] = slurp(e.path());
        }
    }
    return out;
}

// A link in vnet_prod's upgraded folder, and what a full run (and, where asked, a later wave
// without vnet_prod first) makes of it.
struct LinkCase {
    std::string what;
    std::vector<std::pair<std::string, std::string>> links;  // name in the folder -> target
    std::map<std::string, std::string> files;  // written first ("outside/" for that folder; "" removes, "@subnets" is
                                               // vnet_prod-subnets.tf as the upgrade wrote it)
    int fullRunStatus = 0;
    std::string fullRunLine;     // in the log of the full run
    bool refused = false;        // the full run writes nothing; without the first link it runs through
    std::string fullRunSubnets;  // vnet_prod-subnets.tf after a full run that is not refused ("@subnets" as above)
    enum { NoLaterWave, LaterWave, LaterWaveRefused } laterWave = NoLaterWave;
};

const std::string kLinkOfAcct = "the file copy.tf of out/terraform/acct-1";
const std::string kRefusal = "remove the link, then run discovery again";

void runLinkCases(const std::vector<LinkCase>& cases) {
    Upgrade u;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(u.applyEarlierFolder(out));
    u.discover(u.s.dir / "applied.json");
    const fs::path upgraded = u.s.dir / "upgraded", upgradedState = u.s.dir / "upgraded-state";
    fs::copy(u.acct, upgraded, fs::copy_options::recursive);
    fs::copy_file(u.state, upgradedState);
    const std::string subnets = slurp(u.acct / "vnet_prod-subnets.tf");
    const auto text = [&](const std::string& t) { return t == "@subnets" ? subnets : t; };
    const fs::path outside = u.s.dir / "outside";
    fs::create_directory_symlink("acct-1", u.acct.parent_path() / "acct-1-again");
    // What a run rewrites whether or not it writes vnet_prod's files.
    const std::set<std::string> rewritten = {"discovery.json", "terraform-import-subnets.sh", "terraform-undo-import-subnets.sh"};
    const Value fullYaml = Value::parse(slurp(kFixture / "in.yaml"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto prepare = [&] {
            fs::remove_all(u.acct);
            fs::remove_all(outside);
            fs::copy(upgraded, u.acct, fs::copy_options::recursive);
            fs::copy_file(upgradedState, u.state, fs::copy_options::overwrite_existing);
            fs::create_directories(outside);
            for (const auto& [name, t] : c.files) {
                const fs::path p = name.starts_with("outside/") ? outside / name.substr(8) : u.acct / name;
                if (t.empty()) {
                    fs::remove(p);
                } else {
                    tq::writeFileAtomic(p, text(t));
                }
            }
            for (const auto& [name, target] : c.links) fs::create_symlink(target, u.acct / name);
        };
        const auto run = [&](const Value& yaml, std::string& log) {
            const size_t logStart = u.s.log().size();
            const RunResult r = u.run(u.s.dir / "applied.json", yaml);
            log = u.s.log().substr(logStart);
            return r.status;
        };
        std::string log;
        prepare();
        const auto before = folderEntries(u.acct);
        const auto outsideBefore = folderEntries(outside);

        if (c.laterWave != LinkCase::NoLaterWave) {
            // A later wave: vnet_prod's files, their links and the file outside stay as they are.
            const bool refused = c.laterWave == LinkCase::LaterWaveRefused;
            EXPECT_EQ(run(yamlListing({"spoke-app"}), log), refused ? 1 : 0) << log;
            EXPECT_EQ(contains(log, kRefusal), refused) << log;
            auto after = folderEntries(u.acct), expected = before;
            for (const auto& name : rewritten) after.erase(name), expected.erase(name);
            EXPECT_EQ(after, expected);
            EXPECT_EQ(folderEntries(outside), outsideBefore);
            u.fakecloud("plan", u.s.dir / "applied.json", out);
            EXPECT_FALSE(contains(out, "- azurerm_subnet.")) << out;
            prepare();
        }

        // A full run writes vnet_prod's files.
        EXPECT_EQ(run(fullYaml, log), c.fullRunStatus) << log;
        EXPECT_TRUE(contains(log, c.fullRunLine)) << log;
        EXPECT_EQ(contains(log, kRefusal), c.refused) << log;
        EXPECT_EQ(folderEntries(outside), outsideBefore);
        for (const auto& [name, target] : c.links) {
            if (name != "vnet_prod-subnets.tf") {
                EXPECT_TRUE(fs::is_symlink(u.acct / name)) << name;
            }
        }
        // Whatever Terraform makes of the folder, it destroys no subnet.
        const int status = u.fakecloud("plan", u.s.dir / "applied.json", out);
        EXPECT_FALSE(contains(out, "- azurerm_subnet.")) << out;
        if (c.refused) {
            EXPECT_EQ(folderEntries(u.acct), before);
            // Without the link the run writes the folder.
            fs::remove(u.acct / c.links.front().first);
            EXPECT_EQ(run(fullYaml, log), 0) << log;
        } else {
            EXPECT_FALSE(fs::is_symlink(u.acct / "vnet_prod-subnets.tf"));
            EXPECT_EQ(slurp(u.acct / "vnet_prod-subnets.tf"), text(c.fullRunSubnets));
            if (c.what == "a dangling link") {
                EXPECT_NE(status, 0) << out;  // Terraform cannot read the link
                fs::remove(u.acct / "gone.tf");
            }
        }
        EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 0) << out;
        EXPECT_EQ(out, "No changes.\n");
    }
}

}  // namespace

// Terraform reads a link as the file it names. A configuration file that is a link to a file
// the run writes would show the run's new text under a second name: the account is refused
// before anything is written, naming both, and the folder plans no destroy. A later wave that
// writes none of vnet_prod's files leaves them, and the link, as they are.
TEST(AddressUpgradeE2E, ALinkToAFileTheRunWritesRefusesTheAccount) {
    TQ_SKIP_WITHOUT_NODE();
    runLinkCases({
        {"a link to the subnets file", {{"copy.tf", "vnet_prod-subnets.tf"}}, {}, 1,
         kLinkOfAcct + " is a link to vnet_prod-subnets.tf, a file the programs write there", true, "", LinkCase::LaterWave},
        {"a chain of links to the subnets file", {{"copy.tf", "step"}, {"step", "./vnet_prod-subnets.tf"}}, {}, 1,
         kLinkOfAcct + " is a link to vnet_prod-subnets.tf", true},
        {"a link through a folder outside to the subnets file", {{"copy.tf", "../acct-1-again/vnet_prod-subnets.tf"}}, {}, 1,
         kLinkOfAcct + " is a link to vnet_prod-subnets.tf", true},
        {"a link to the VNet's file", {{"copy.tf", "vnet_prod.tf"}}, {}, 1, kLinkOfAcct + " is a link to vnet_prod.tf", true},
        {"a link to the moves file", {{"copy.tf", "subnet-moves.tf"}}, {}, 1, kLinkOfAcct + " is a link to subnet-moves.tf", true,
         "", LinkCase::LaterWaveRefused},
        {"a dangling link to a file the run writes", {{"copy.tf", "main.tf"}}, {}, 1, kLinkOfAcct + " is a link to main.tf", true},
    });
}

// Other links: a hidden one is skipped, a link to a file the run does not write is read as
// that file (a second owner of its subnets), and a file the run writes that is a link is
// replaced by the run's own file; the file the link named is kept as it was.
TEST(AddressUpgradeE2E, OtherLinksAreReadAsTheFilesTheyName) {
    TQ_SKIP_WITHOUT_NODE();
    const std::string cut = "in copy.tf -- subnet web of vnet vnet_prod is skipped", none = "# No subnet to manage.\n";
    runLinkCases({
        {"a hidden link to the subnets file", {{".copy.tf", "vnet_prod-subnets.tf"}}, {}, 0, "", false, "@subnets"},
        {"a dangling link", {{"gone.tf", "nowhere.tf"}}, {}, 0, "", false, "@subnets"},
        {"a link to a file outside", {{"notes.tf", "../../../outside/notes.tf"}},
         {{"outside/notes.tf", "locals {\n  team = \"net\"\n}\n"}}, 0, "", false, "@subnets"},
        {"a link to a copy of the subnets file outside", {{"copy.tf", "../../../outside/copy.tf"}}, {{"outside/copy.tf", "@subnets"}},
         1, cut, false, none},
        {"the subnets file a link to a file outside",
         {{"vnet_prod-subnets.tf", "../../../outside/vnet_prod-subnets.tf"}},
         {{"vnet_prod-subnets.tf", ""}, {"outside/vnet_prod-subnets.tf", "@subnets"}}, 0,
         "/vnet_prod-subnets.tf is a link to ../../../outside/vnet_prod-subnets.tf: where this run writes it, its file takes the "
         "link's place",
         false, "@subnets", LinkCase::LaterWave},
        {"the subnets file a link to another file of the folder", {{"vnet_prod-subnets.tf", "copy.tf"}},
         {{"vnet_prod-subnets.tf", ""}, {"copy.tf", "@subnets"}}, 1, cut, false, none},
    });
}
