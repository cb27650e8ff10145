// Terraform addresses across releases: an account folder written by the release before the
// injective subnet labels, with its subnets imported and applied, taken over by tq-discovery
// now. fixtures/earlier_labels/terraform is that release's own output (its tq-discovery run on
// estate.json with in.yaml); the subnets of "vnet_prod" and "hub_vnet" had other addresses
// then. The simulated apply and plan keep the Terraform state by address, as Terraform does.
#include <gtest/gtest.h>

#include <sys/wait.h>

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

    // Discovery of the estate file into the scenario's folder.
    void discover(const fs::path& estate) {
        s.cloud = std::make_unique<FakeCloudProcess>(estate, s.dir);
        fs::copy_file(kFixture / "in.yaml", s.dir / "in.yaml", fs::copy_options::overwrite_existing);
        const RunResult r = s.discover({"in.yaml"});
        s.cloud.reset();
        ASSERT_EQ(r.status, 0) << r.out << r.err;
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

// What the import lists did before: the subnet imported a second time at its new address.
// A moved block cannot move onto a taken address, so Terraform destroys the earlier one.
TEST(AddressUpgradeE2E, ASecondImportInsteadOfAStateMoveDestroysTheSubnet) {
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

    for (const auto& [earlier, now] : kChanged) std::ofstream(u.state, std::ios::app) << now << "\n";
    EXPECT_EQ(u.fakecloud("plan", u.s.dir / "applied.json", out), 3) << out;
    for (const auto& [earlier, now] : kChanged) EXPECT_TRUE(contains(out, "- " + earlier + "\n")) << out;
    ASSERT_EQ(u.fakecloud("apply", u.s.dir / "applied.json", out, u.s.dir / "applied-2.json"), 0) << out;
    const std::string applied = slurp(u.s.dir / "applied-2.json");
    EXPECT_FALSE(contains(applied, "\"web\"")) << "subnet web is left";
    EXPECT_TRUE(contains(applied, "\"app\""));
    for (const auto& [earlier, now] : kChanged) EXPECT_FALSE(holds(u.addresses(), earlier)) << earlier;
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
}
