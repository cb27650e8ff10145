// tq-discovery on account folders holding files it cannot take as they are: very long strings
// and references, a file that cannot be read. Each such run ends 0, or 1 with a line naming the
// file, before anything is written; never on a signal.
#include <gtest/gtest.h>

#include <unistd.h>

#include "Harness.h"

using namespace e2e;

namespace {

// One subscription with one VNet, "solo", and its route table.
Value soloEstate() {
    const Value table = {{"type", "Microsoft.Network/routeTables"}, {"name", "rt-a"}, {"properties", {{"routes", Value::array()}}}};
    const Value vnet = {{"type", "Microsoft.Network/virtualNetworks"},
                        {"name", "solo"},
                        {"properties",
                         {{"addressSpace", {{"addressPrefixes", {"10.1.0.0/16"}}}},
                          {"subnets", Value::array({Value{{"name", "s1"},
                                                          {"properties", {{"addressPrefix", "10.1.0.0/24"},
                                                                          {"routeTable", {{"name", "rt-a"}}}}}}})}}}};
    const Value rg = {{"name", "rg-a"}, {"location", "eastus"}, {"resources", Value::array({table, vnet})}};
    return Value{{"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
                 {"subscriptions", Value::array({Value{{"subscriptionId", subId(1)}, {"tenantId", "e2e-tenant"},
                                                       {"resourceGroups", Value::array({rg})}}})}};
}

// A scenario whose account folder acct-1 a first run has written.
struct Solo {
    Scenario s;
    explicit Solo(const std::string& name) : s(name) {
        s.startCloud(soloEstate());
        writeYaml(s.dir / "in.yaml",
                  baseYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("solo", "10.1.255.0/24")}))}), 0));
        const RunResult r = s.discover({"in.yaml"});
        EXPECT_EQ(r.status, 0) << r.out << r.err << s.log();
    }
    fs::path acct() const { return s.account("acct-1"); }
    std::string tail() const {
        const std::string log = s.log();
        return log.substr(log.size() > 3000 ? log.size() - 3000 : 0);
    }
};

std::string times(const std::string& part, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += part;
    return out;
}

}  // namespace

TEST(DiscoveryFolderText, VeryLongStringsEndTheRunWithoutASignal) {
    Solo solo("long-text");
    const size_t n = 50000;
    struct Case {
        std::string file, text;
        int status;
        std::string line;  // in the log when the run ends 1
    };
    const std::vector<Case> cases = {
        {"long-move.tf.json", R"({"moved": [{"from": ")" + std::string(n, 'a') + R"(.b", "to": "c.d"}]})", 0, ""},
        {"long-reference.tf.json",
         R"({"resource": {"azurerm_subnet": {"x": {"name": "x", "resource_group_name": "rg-a", "virtual_network_name": "${)" +
             times("a.", n) + R"(a}"}}}})",
         0, ""},
        {"long-label.tf.json",
         R"({"resource": {"azurerm_subnet": {")" + std::string(n, 'x') + R"(": {"name": "x", "virtual_network_name": "${ )" +
             std::string(n, 'd') + R"( }"}}}})",
         0, ""},
        {"long-reference.tf",
         "resource \"azurerm_subnet\" \"x\" {\n  name                 = \"x\"\n  virtual_network_name = " + times("a.", n) + "a\n}\n", 0,
         ""},
        // Not HCL (the block is not closed): refused, naming the file.
        {"long-label.tf", "resource \"azurerm_subnet_route_table_association\" \"" + std::string(n, 'x') + "\" {\n", 1,
         "the file long-label.tf of "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        spit(solo.acct() / c.file, c.text);
        const std::string before = slurp(solo.acct() / "solo.tf");
        const RunResult r = solo.s.discover({"in.yaml"});
        EXPECT_EQ(r.status, c.status) << r.out << r.err << solo.tail();
        if (!c.line.empty()) {
            EXPECT_TRUE(contains(solo.s.log(), c.line) && contains(solo.s.log(), " cannot be read back (")) << solo.tail();
        }
        EXPECT_EQ(slurp(solo.acct() / "solo.tf"), before);
        EXPECT_EQ(slurp(solo.acct() / c.file), c.text);
        fs::remove(solo.acct() / c.file);
    }
}

// A `*.tf.json` the run cannot read refuses the account, naming the file: its declarations and
// moves would otherwise be taken as none. (Tests may run as root, which reads a file of any mode:
// a write-only kernel setting is unreadable to it too.)
TEST(DiscoveryFolderText, AnUnreadableJsonFileRefusesTheAccount) {
    Solo solo("unreadable");
    const fs::path file = solo.acct() / "notes.tf.json";
    if (::geteuid() == 0) {
        ASSERT_TRUE(fs::exists("/proc/sys/vm/drop_caches"));
        fs::create_symlink("/proc/sys/vm/drop_caches", file);
    } else {
        spit(file, "{}");
        fs::permissions(file, fs::perms::none);
    }
    const std::string imports = slurp(solo.acct() / "terraform-import-subnets.sh");
    const std::string before = slurp(solo.acct() / "solo.tf");
    const RunResult r = solo.s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err << solo.tail();
    EXPECT_TRUE(contains(solo.s.log(), "the file notes.tf.json of ") &&
                contains(solo.s.log(), " cannot be read back (cannot read " + (solo.acct() / "notes.tf.json").string().substr(
                                           solo.s.dir.string().size() + 1) + ": Permission denied): ") &&
                contains(solo.s.log(), "; make it readable, then run discovery again -- "))
        << solo.tail();
    EXPECT_EQ(slurp(solo.acct() / "terraform-import-subnets.sh"), imports);
    EXPECT_EQ(slurp(solo.acct() / "solo.tf"), before);
    EXPECT_TRUE(fs::is_symlink(file) || fs::exists(file));
}

// A `*.tf.json` repeating a key is one Terraform takes: the line says what this program cannot
// read and how to mend it, not to make Terraform accept it.
TEST(DiscoveryFolderText, ARepeatedKeyIsNamedAsWhatThisProgramCannotRead) {
    Solo solo("repeated-key");
    const std::string text = R"({"locals": {"a": 1, "a": 2}})";
    spit(solo.acct() / "notes.tf.json", text);
    const RunResult r = solo.s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err << solo.tail();
    EXPECT_TRUE(contains(solo.s.log(), "the file notes.tf.json of ") &&
                contains(solo.s.log(), " cannot be read back (it repeats the key \"a\" in one object, which tq-discovery cannot "
                                       "read unambiguously): the moves of its subnets across releases would be lost; remove the "
                                       "repeat, then run discovery again"))
        << solo.tail();
    EXPECT_FALSE(contains(solo.s.log(), "terraform validate")) << solo.tail();
    EXPECT_EQ(slurp(solo.acct() / "notes.tf.json"), text);
}
