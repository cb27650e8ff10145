// The file writer: what lands in the account folder, and that it stays inside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "FakeTerraform.h"
#include "HclCheck.h"
#include "TempDir.h"
#include "tq/CrossCloudBasekit.h"
#include "tq/arm/basekit.h"
#include "tq/arm/pathbooks.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/route.h"
#include "tq/arm/subnets.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/AtomicFile.h"
#include "tq/core/Shell.h"
#include "tq/log/Capture.h"

#include <sys/wait.h>

namespace fs = std::filesystem;
using tq::Value;
using tq::arm::tf::FileWriter;
using tqtest::lines;
using tqtest::runScript;
using tqtest::writeFakeTerraform;

namespace {

Value subnetJson(const std::string& vnet, const std::string& name, const std::string& prefix) {
    return Value{{"name", name},
                 {"id", "/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/" + vnet + "/subnets/" + name},
                 {"properties", {{"addressPrefix", prefix}}}};
}

// One route table "rt-shared" in the given VNet, serving subnets a, b and c in gateway groups 1, 2
// and 1. Replicating it therefore yields two copies: the -1 copy for a and c, and the -2 copy for
// b.
std::shared_ptr<tq::arm::Pathbook> sharedTable(const std::string& vnet) {
    // The last argument is the optional copy name from a template; with nullopt the copy is named
    // from the table's own name.
    auto pb = std::make_shared<tq::arm::Pathbook>("rt-shared", nullptr, vnet, "a", std::nullopt);
    pb->setRegion("uksouth");
    auto infos = std::make_shared<tq::arm::SubnetGwInfoList>();
    for (const auto& [s, g] : std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}, {"c", "1"}})
        infos->push_back(std::make_shared<tq::arm::res::SubnetGwInfo>(s, g));
    // The list is shared through the pointer, so the names the writer assigns during replication
    // are visible to the test afterwards.
    pb->setSubnetGwGroupInfos(infos);
    return pb;
}

// An account folder written through the writer as the discovery program drives it.
FileWriter writeAccount(const fs::path& out, tq::arm::Pathbooks& books, const tq::arm::Subnets& subnets, bool replicate) {
    // REGION is a static that other tests also rely on, so each account setup sets it again before
    // writing anything.
    tq::arm::Common::REGION = Value{{"uksouth", "UK South"}};
    // terraform_output is the root that setupTargetFolder requires the account folder to lie
    // inside; see OutsideNamesNeverLeaveTheAccountFolder.
    const Value data = {{"terraform", {{"terraform_output", out.string()}}}};
    // The run record carries the provider versions and feature flags. generateModuleFolder takes
    // the arm provider version from it, and that version decides the subnet attribute forms tested
    // further down.
    const Value run = {{"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"}, {"aws_provider", "5.0"},
                       {"arm_provider", "3.90.0"},     {"pre_v2_21_0", false},         {"pre_v2_22_3", false},
                       {"pre_v3_0_0", false},          {"tf_controller_access", nullptr}};
    // The module folder and its versions file go to the output root before the account folder
    // exists.
    FileWriter w;
    w.generateModuleFolder(out.string(), run);
    w.generateModuleVersionsTf(out.string(), run);
    const std::string acct = out.string() + "/acct-1";
    // This must run before setDiscoveryTargetFolder. That call takes no argument and picks up the
    // folder prepared here, whose tq-records path becomes Globals' tmp path.
    tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", acct);
    w.setDiscoveryTargetFolder();
    Value acc = run;
    acc["provider"] = "acct-1";
    // The account is a copy of the run record plus the provider alias; isMainTfRequired is false
    // for every account these tests write.
    acc["isMainTfRequired"] = false;
    w.initAccountFolder(acc);
    w.generateProviderTf(acc);
    // This record is deliberately not the run record: arm_provider is "3.9" here.
    // VersionsFileFollowsTheConfiguredVersions passes the same record again to show that an
    // unchanged record leaves versions.tf untouched.
    w.generateVersionTf({{"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"}, {"aws_provider", "5.0"}, {"arm_provider", "3.9"}, {"tf_cloud", nullptr}});
    w.generateTfVars({{"account_name", "acct-1"}, {"controller_ip", "10.0.0.1"}, {"tf_controller_access", nullptr}, {"subscription_id", "s"}, {"tf_cloud", nullptr}});
    // HCL fragments are passed as ready strings: vnet_cidr is a list literal, and var_route_tables
    // holds a whole variable block. The writer inserts them into the VNet files.
    const Value vnetCtx = {{"vnet_name", "vnet.a"},
                           {"module_source", "../module_azure_brownfield_spoke_vnet"},
                           {"provider", "acct-1"},
                           {"account_name", "acct-1"},
                           {"resource_group", "rg-1"},
                           {"region", "UK South"},
                           {"vnet_cidr", "[\"10.1.0.0/16\"]"},
                           {"nbra_cidr", "10.1.255.0/24"},
                           {"nbra_gw_size", "Standard_D3_v2"},
                           {"spoke_ha", "true"},
                           {"hpe", "none"},
                           {"max_hpe_performance", nullptr},
                           {"use_azs", "false"},
                           {"var_route_tables", "variable \"route_tables_vnet.a\" {}"},
                           {"route_tables", "var.route_tables_vnet.a"},
                           {"main_route_table_prefix", nullptr},
                           {"disable_bgp_propagation", "true"},
                           {"tags", Value::object()}};
    // Together these two calls produce <vnet>.tf, which holds the switch_traffic flag, and
    // <vnet>-vnet.tf. NamesAndSizesAzureRefusesAreLeftOutWithTheirTableOrVnet checks that both are
    // left out when the main table name is refused.
    w.generateVnetTf(vnetCtx);
    w.generateVnetResourceTf(vnetCtx);
    // With replicate, each table gets one copy per gateway group and each subnet's info is pointed
    // at its copy; without it, each table is written once.
    if (replicate)
        w.pathbooksReplicationToHcl("vnet.a", books);
    else
        w.pathbooksToHcl("vnet.a", books);
    // The subnet resources go to vnet.a-subnets.tf. The import and undo lines for the same subnets
    // are only gathered in the writer here and reach disk at the flush below.
    w.subnetsToHcl("vnet.a", subnets);
    const Value vnet = {{"name", "vnet.a"}, {"id", "/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/vnet.a"}};
    w.subnetsToTfImport(vnet, subnets);
    w.undoSubnetsToTfImport(vnet, subnets);
    // Queued files reach disk only here. The tests read the account folder directly after this, so
    // it must stay the last step.
    w.flushAccountFiles();  // the account's end
    // The writer is returned by value with its gathered import lines intact: later tests add VNets
    // to it, and their lines are appended after this VNet's lines.
    return w;
}

// Subnet c.1 brings a dot into both label parts, giving the resource label vnet__2Ea_c__2E1 that
// the import and HCL checks look for.
tq::arm::Subnets threeSubnets() {
    tq::arm::Subnets subnets("vnet.a");
    for (const auto& [n, p] : std::vector<std::pair<std::string, std::string>>{{"a", "10.1.0.0/24"}, {"b", "10.1.1.0/24"}, {"c.1", "10.1.2.0/24"}}) {
        auto s = std::make_shared<tq::arm::Subnet>(subnetJson("vnet.a", n, p));
        s->setProvider("acct-1");
        subnets.add(s);
    }
    return subnets;
}

}  // namespace

// Replicates the shared table, then checks both the in-memory gateway infos and the written tfvars
// and subnet files.
TEST(FileWriter, SharedTableIsReplicatedPerGatewayGroupAndSubnetsPointAtTheirReplica) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    books.add(sharedTable("vnet.a"));
    auto subnets = threeSubnets();
    writeAccount(f.path, books, subnets, true);

    // rTables holds pairs; .second is the pathbook. Its infos were renamed in place by
    // pathbooksReplicationToHcl.
    const auto& infos = *books.rTables[0].second->getSubnetGwGroupInfos();
    // Comparing the attributes Value also fixes the key order: subnetId, rtbName, gwGroup.
    EXPECT_EQ(infos[0]->attributes(), (Value{{"subnetId", "a"}, {"rtbName", "nimbara-rt-shared-1"}, {"gwGroup", "1"}}));
    EXPECT_EQ(infos[1]->getRtbName(), "nimbara-rt-shared-2");
    // Subnet c shares gateway group 1 with a, so it points at the same copy and no third copy is
    // made.
    EXPECT_EQ(infos[2]->getRtbName(), "nimbara-rt-shared-1");
    // The model keeps its own name once the replicas are written.
    EXPECT_EQ(books.rTables[0].second->getName(), "nimbara-rt-shared");

    // The remaining checks parse the written HCL. The macro skips them where its precondition is
    // missing, while the model checks above always run.
    TQ_SKIP_WITHOUT_NODE();
    const auto r = tqtest::checkHcl({(f.path / "acct-1").string()});
    EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
    // The tfvars variable key is built from vnet.a's escaped label, the same label that appears in
    // the subnet resource names.
    const Value& tables = r.files[(f.path / "acct-1" / "vnet.a-route-tables.auto.tfvars").string()]["route_tables_vnet__2Ea"];
    std::vector<std::string> names;
    // Only the keys are gathered, in the order the parsed object yields them. Exactly two copies
    // must be there, -1 before -2.
    for (const auto& [k, v] : tables.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"nimbara-rt-shared-1", "nimbara-rt-shared-2"}));
    EXPECT_EQ(tables["nimbara-rt-shared-2"]["tags"]["Name"], "nimbara-rt-shared-2");
    // Org_RT records the source table: "org_" followed by the source table's name, without the
    // copy suffix.
    EXPECT_EQ(tables["nimbara-rt-shared-2"]["tags"]["Org_RT"], "org_rt-shared");
    // Subnet resources are named <vnet label>_<subnet label>, as the switch-over refers to them.
    const Value& subnetFile = r.files[(f.path / "acct-1" / "vnet.a-subnets.tf").string()]["resource"]["azurerm_subnet"];
    // The resource label joins the VNet label and the subnet label with '_', each escaped on its
    // own. The name attribute keeps the raw Azure name c.1.
    EXPECT_TRUE(subnetFile.contains("vnet__2Ea_c__2E1"));
    EXPECT_EQ(subnetFile["vnet__2Ea_c__2E1"][0]["name"], "c.1");
}

// Uses a single unreplicated table and checks the import scripts, their removal at the account's
// end, the discovery record round trip, and the switch flag.
TEST(FileWriter, ImportListsRecordsAndSwitchFlag) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto pb = std::make_shared<tq::arm::Pathbook>("rt-1", nullptr, "vnet.a", "a", std::nullopt);
    pb->setRegion("uksouth");
    books.add(pb);
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, false);
    const fs::path acct = f.path / "acct-1";

    // Each import line is guarded by in_state, so a rerun skips addresses already imported instead
    // of failing on them.
    const std::string imports = tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT);
    EXPECT_NE(imports.find("in_state 'azurerm_subnet.vnet__2Ea_c__2E1' || terraform import 'azurerm_subnet.vnet__2Ea_c__2E1' "
                           "'/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/vnet.a/subnets/c.1'\n"),
              std::string::npos)
        << imports;
    const std::string undo = tq::arm::tf::readFile(acct / FileWriter::UNDO_IMPORT_SCRIPT);
    // Undo lines are guarded the other way round: state rm runs only while the address is still
    // present, so repeating the undo is harmless.
    EXPECT_NE(undo.find("! in_state 'azurerm_subnet.vnet__2Ea_a' || terraform state rm 'azurerm_subnet.vnet__2Ea_a'\n"),
              std::string::npos)
        << undo;
    // The lists stay until the account's end, which removes those no VNet gave a line.
    w.deleteTfImport();
    w.deleteUndoSubnetsTfImport();
    EXPECT_TRUE(fs::exists(acct / FileWriter::IMPORT_SCRIPT));
    EXPECT_TRUE(fs::exists(acct / FileWriter::UNDO_IMPORT_SCRIPT));
    // No VNet added lines after the deletes, so finishing the account removes both script files.
    w.finishAccountFolder();
    EXPECT_FALSE(fs::exists(acct / FileWriter::IMPORT_SCRIPT));
    EXPECT_FALSE(fs::exists(acct / FileWriter::UNDO_IMPORT_SCRIPT));

    // A nested record keyed by a source id, then by table name, holding each subnet's copy name
    // and gateway group.
    const Value info = {{"rtbSubnetGwGroupInfos",
                         {{"/subscriptions/s/x", {{"rt-1", Value::array({Value{{"subnetId", "a"}, {"rtbName", "n-1"}, {"gwGroup", "1"}}})}}}}}};
    w.storeDiscoveryInfo(info);
    EXPECT_EQ(*w.readDiscoveryInfo(), info);
    // Equal Values could still differ in key order, so the dumped text is compared as well.
    EXPECT_EQ(w.readDiscoveryInfo()->dump(), info.dump());  // key order kept

    // The switch flag starts false and is written as its own indented line, which is what the find
    // looks for.
    EXPECT_NE(tq::arm::tf::readFile(acct / "vnet.a.tf").find("\n  switch_traffic = false\n"), std::string::npos);
    // updateSwitchTraffic rewrites the flag inside vnet.a.tf. The read right after it, with no
    // flush in between, shows this write reaches disk at once.
    w.updateSwitchTraffic({{"vnet_name", "vnet.a"}, {"switch_traffic", true}});
    EXPECT_NE(tq::arm::tf::readFile(acct / "vnet.a.tf").find("\n  switch_traffic = true\n"), std::string::npos);
}

// Account folder and VNet names that would place files outside the account folder are refused with
// ValueError.
TEST(FileWriter, OutsideNamesNeverLeaveTheAccountFolder) {
    TempDir f;
    const Value data = {{"terraform", {{"terraform_output", f.path.string()}}}};
    // Parent and current references, an empty name, a climbing path, and a nested path all throw,
    // so only a single plain component under the output root is accepted.
    for (const std::string bad : {"..", ".", "", "a/../../b", "x/y"}) {
        EXPECT_THROW(tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", f.path.string() + "/" + bad), tq::ValueError)
            << bad;
    }
    tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", f.path.string() + "/acct");
    // Preparing the account also sets the records folder inside it.
    EXPECT_EQ(tq::arm::res::Globals::getTmpPath(), f.path.string() + "/acct/tq-records");
    FileWriter w;
    w.setDiscoveryTargetFolder();
    // A VNet name holding a path is refused before any file is written; the next line confirms
    // that nothing escaped to the output root.
    EXPECT_THROW(w.generateVnetTf({{"vnet_name", "../escape"}}), tq::ValueError);
    EXPECT_THROW(w.generateVnetResourceTf({{"vnet_name", ".."}, {"resource_group", "rg"}}), tq::ValueError);
    EXPECT_FALSE(fs::exists(f.path / "escape.tf"));
}

// Each case pairs a provider constraint with Azure subnet properties, lists attribute text that
// must appear, and lists text that must not.
TEST(FileWriter, SubnetsKeepTheirNetworkPoliciesForEachProviderGeneration) {
    struct Case {
        std::string arm;
        Value props;
        std::vector<std::string> present, absent;
    };
    // The exact 3.90.0 and "~> 3.90.0" use the boolean _enabled forms, e.g. Disabled becomes
    // private_endpoint_network_policies_enabled = false. 4.1.0, ">= 3.90" and "~> 3.90" take the
    // policy name as a string. 3.100.0 uses the boolean form and drops default_outbound_access.
    const std::vector<Case> cases = {
        {"3.90.0",
         {{"privateEndpointNetworkPolicies", "Disabled"}, {"privateLinkServiceNetworkPolicies", "Enabled"}},
         {"private_endpoint_network_policies_enabled = false", "private_link_service_network_policies_enabled = true"},
         {"private_endpoint_network_policies ="}},
        {"~> 3.90.0",
         {{"privateEndpointNetworkPolicies", "Enabled"}, {"privateLinkServiceNetworkPolicies", "Disabled"}},
         {"private_endpoint_network_policies_enabled = true", "private_link_service_network_policies_enabled = false"},
         {}},
        {"4.1.0",
         {{"privateEndpointNetworkPolicies", "RouteTableEnabled"}, {"privateLinkServiceNetworkPolicies", "Enabled"}},
         {"private_endpoint_network_policies = \"RouteTableEnabled\"", "private_link_service_network_policies_enabled = true"},
         {"private_endpoint_network_policies_enabled"}},
        // Azure did not say: the attributes are left out.
        {"3.90.0", Value::object(), {}, {"network_policies", "default_outbound", "service_endpoint_policy"}},
        // Without an upper bound a 4.x provider is installed: its forms, whatever the lower bound.
        {">= 3.90",
         {{"privateEndpointNetworkPolicies", "NetworkSecurityGroupEnabled"},
          {"defaultOutboundAccess", false},
          {"serviceEndpointPolicies", Value::array({Value{{"id", "/subscriptions/s/resourceGroups/rg-1/providers/"
                                                                 "Microsoft.Network/serviceEndpointPolicies/sep-1"}}})}},
         {"private_endpoint_network_policies = \"NetworkSecurityGroupEnabled\"", "default_outbound_access_enabled = false",
          "service_endpoint_policy_ids = [\"/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/"
          "serviceEndpointPolicies/sep-1\"]"},
         {"private_endpoint_network_policies_enabled"}},
        // The last 3.x releases take the policy name and the outbound switch as well.
        {"~> 3.90",
         {{"privateEndpointNetworkPolicies", "RouteTableEnabled"}, {"defaultOutboundAccess", false}},
         {"private_endpoint_network_policies = \"RouteTableEnabled\"", "default_outbound_access_enabled = false"},
         {"private_endpoint_network_policies_enabled"}},
        {"~> 4.0",
         {{"defaultOutboundAccess", true}},
         {"default_outbound_access_enabled = true"},
         {"private_endpoint_network_policies"}},
        // An older 3.x release knows neither: the switch form, and no outbound attribute.
        {"3.100.0",
         {{"privateEndpointNetworkPolicies", "Disabled"},
          {"defaultOutboundAccess", false},
          {"serviceEndpointPolicies", Value::array({Value{{"id", "/x/sep-2"}}})}},
         {"private_endpoint_network_policies_enabled = false", "service_endpoint_policy_ids = [\"/x/sep-2\"]"},
         {"default_outbound_access_enabled", "private_endpoint_network_policies ="}},
    };
    // Each case gets a fresh folder and writer, so one provider generation's file cannot satisfy
    // another case's checks.
    for (const auto& c : cases) {
        TempDir f;
        // c.arm reaches the writer only through generateModuleFolder, so that call decides which
        // attribute forms the subnets get.
        const Value run = {{"arm_provider", c.arm}, {"nimbara_provider", "3.1.0"}};
        FileWriter w;
        w.generateModuleFolder(f.path.string(), run);
        const Value data = {{"terraform", {{"terraform_output", f.path.string()}}}};
        tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", f.path.string() + "/acct-1");
        w.setDiscoveryTargetFolder();
        tq::arm::Subnets subnets("v");
        Value json = subnetJson("v", "pe", "10.1.0.0/24");
        // The case's properties are merged into the subnet's properties; an empty object leaves
        // Azure's answer absent.
        for (const auto& [k, v] : c.props.items()) json["properties"][k] = v;
        auto s = std::make_shared<tq::arm::Subnet>(json);
        s->setProvider("acct-1");
        subnets.add(s);
        w.subnetsToHcl("v", subnets);
        // v-subnets.tf is only queued until this flush, and the read below needs it on disk.
        w.flushAccountFiles();
        // Without the blanks that align the "=" of a group, which depend on the group's other names.
        const std::string text =
            std::regex_replace(tq::arm::tf::readFile(f.path / "acct-1" / "v-subnets.tf"), std::regex(" +="), " =");
        for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.arm << ": " << p << "\n" << text;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.arm << ": " << a << "\n" << text;
    }
}

namespace {

// A terraform stand-in for the import lists: keeps the state as a list of addresses and fails
// as terraform does on an address already imported or no longer in the state.
tq::arm::Subnets subnetsOf(const std::string& vnet, const std::vector<std::string>& names) {
    tq::arm::Subnets subnets(vnet);
    int i = 0;
    for (const auto& n : names) {
        // i counts up per subnet, so the prefixes never overlap within one call; the import tests
        // care only about names and ids.
        auto s = std::make_shared<tq::arm::Subnet>(subnetJson(vnet, n, "10.1." + std::to_string(i++) + ".0/24"));
        s->setProvider("acct-1");
        subnets.add(s);
    }
    return subnets;
}

// The VNet record that the import and keep calls take: a name and an id under rg-1.
Value vnetJson(const std::string& vnet) {
    return Value{{"name", vnet}, {"id", "/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/" + vnet}};
}

}  // namespace

TEST(FileWriter, ImportListsCanBeRunAgainAfterAPartialRun) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto subnets = threeSubnets();
    writeAccount(f.path, books, subnets, false);
    const fs::path acct = f.path / "acct-1";
    const fs::path bin = f.path / "bin";
    writeFakeTerraform(bin);
    // A first run stopped after one import.
    tq::writeFileAtomic(bin / "state", "azurerm_subnet.vnet__2Ea_a\n");

    EXPECT_EQ(runScript(acct / FileWriter::IMPORT_SCRIPT, bin), 0);
    // The second run must also succeed and import nothing: every address already passes its
    // in_state guard.
    EXPECT_EQ(runScript(acct / FileWriter::IMPORT_SCRIPT, bin), 0);
    // Each subnet appears once; a second import of a would have failed the first run.
    EXPECT_EQ(tqtest::stateAddresses(bin / "state"),
              (std::vector<std::string>{"azurerm_subnet.vnet__2Ea_a", "azurerm_subnet.vnet__2Ea_b", "azurerm_subnet.vnet__2Ea_c__2E1"}));

    // The undo list likewise, after a first undo that removed one address.
    tq::writeFileAtomic(bin / "state", "azurerm_subnet.vnet__2Ea_b\nazurerm_subnet.vnet__2Ea_c__2E1\nother.kept\n");
    EXPECT_EQ(runScript(acct / FileWriter::UNDO_IMPORT_SCRIPT, bin), 0);
    EXPECT_EQ(runScript(acct / FileWriter::UNDO_IMPORT_SCRIPT, bin), 0);
    // Both undo runs succeed; only the two subnet addresses that were present are removed.
    EXPECT_EQ(tqtest::stateAddresses(bin / "state"), (std::vector<std::string>{"other.kept"}));

    // Before any import there is no state: everything is imported.
    fs::remove(bin / "state");
    EXPECT_EQ(runScript(acct / FileWriter::IMPORT_SCRIPT, bin), 0);
    EXPECT_EQ(tqtest::stateAddresses(bin / "state").size(), 3u);
}

// The import lists grow with every VNet: each is written once, whole, when the account ends,
// instead of being read and written again for every VNet.
TEST(FileWriter, ImportListsAreWrittenOnceWhenTheAccountEnds) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, false);
    const fs::path acct = f.path / "acct-1";
    // The import script as written at the end of writeAccount, holding vnet.a's lines only.
    const std::string firstVnet = tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT);

    // A snapshot of the process-wide write counters; the checks compare differences against it.
    const tq::FileWriteCounts c0 = tq::fileWriteCounts();
    // Three VNets with two subnets each add twelve lines to the lists, all held in the writer.
    for (const std::string vnet : {"b", "c", "d"}) {
        auto more = subnetsOf(vnet, {"x", "y"});
        w.subnetsToTfImport(vnetJson(vnet), more);
        w.undoSubnetsToTfImport(vnetJson(vnet), more);
    }
    // No bytes are written while the lists grow, and the file on disk is unchanged.
    EXPECT_EQ(tq::fileWriteCounts().bytes, c0.bytes);
    EXPECT_EQ(tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT), firstVnet);

    // Storing the discovery record ends the account here, which writes the lists together with
    // discovery.json.
    w.storeDiscoveryInfo(Value{{"rtbSubnetGwGroupInfos", Value::object()}});  // the account's end
    const tq::FileWriteCounts c1 = tq::fileWriteCounts();
    const std::string imports = tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT);
    const std::string undo = tq::arm::tf::readFile(acct / FileWriter::UNDO_IMPORT_SCRIPT);
    // Exactly three file replacements for the two lists and the record, so the lists are written
    // once each and not once per VNet.
    EXPECT_EQ(c1.replaced - c0.replaced, 3u);  // the two lists and discovery.json
    // The bytes written equal the three files' final sizes, so nothing was written and then
    // overwritten.
    EXPECT_EQ(c1.bytes - c0.bytes, imports.size() + undo.size() + tq::arm::tf::readFile(acct / FileWriter::DISCOVERY_INFO).size());
    // Earlier lines come first, followed by the new VNets' lines, e.g. azurerm_subnet.d_y for VNet
    // d and subnet y.
    EXPECT_TRUE(imports.starts_with(firstVnet)) << imports;
    EXPECT_NE(imports.find("terraform import 'azurerm_subnet.d_y'"), std::string::npos) << imports;
    EXPECT_NE(undo.find("terraform state rm 'azurerm_subnet.d_y'"), std::string::npos) << undo;
    // The import script stays executable after being rewritten.
    EXPECT_TRUE((fs::status(acct / FileWriter::IMPORT_SCRIPT).permissions() & fs::perms::owner_exec) != fs::perms::none);
}

// An account's files cost flushes per account, not per file: a hundred VNets' files wait, and
// are brought to disk at once, put in place and the folder flushed once, at the account's end
// or when the run stops part-way (what the discovery program then asks for), with the import
// lists of the VNets written.
TEST(FileWriter, AnAccountsFilesAreFlushedTogether) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, false);
    const fs::path acct = f.path / "acct-1";
    // Clearing the lists drops vnet.a's lines, which is why the check near the end finds no
    // vnet__2Ea_a.
    w.deleteTfImport();
    w.deleteUndoSubnetsTfImport();
    const tq::FileWriteCounts c0 = tq::fileWriteCounts();
    // Per VNet: a resource file, a subnets file, and one import line and one undo line. 100 VNets
    // make 200 files plus the two lists, which gives 202.
    for (int n = 0; n < 100; ++n) {
        const std::string vnet = "v" + std::to_string(n);
        auto more = subnetsOf(vnet, {"x"});
        w.generateVnetResourceTf({{"vnet_name", vnet}, {"provider", "acct-1"}, {"resource_group", "rg-1"}});
        w.subnetsToHcl(vnet, more);
        w.subnetsToTfImport(vnetJson(vnet), more);
        w.undoSubnetsToTfImport(vnetJson(vnet), more);
    }
    // Nothing is on disk yet and nothing has been flushed.
    EXPECT_FALSE(fs::exists(acct / "v0-subnets.tf"));
    EXPECT_EQ(tq::fileWriteCounts().flushes, c0.flushes);
    w.flushAccountFiles();
    const tq::FileWriteCounts c1 = tq::fileWriteCounts();
    EXPECT_EQ(c1.replaced - c0.replaced, 202u);  // the VNets' files and the two import lists
    // A large batch costs one whole-filesystem sync plus one flush of the folder, no matter how
    // many files it holds.
    EXPECT_EQ(c1.flushes - c0.flushes, 2u);      // one syncfs, the folder once
    EXPECT_NE(tq::arm::tf::readFile(acct / "v99-subnets.tf").find("\"v99_x\""), std::string::npos);
    for (const auto& script : {FileWriter::IMPORT_SCRIPT, FileWriter::UNDO_IMPORT_SCRIPT}) {
        EXPECT_NE(tq::arm::tf::readFile(acct / script).find("azurerm_subnet.v99_x"), std::string::npos) << script;
        // Both lists are written executable.
        EXPECT_NE(fs::status(acct / script).permissions() & fs::perms::owner_exec, fs::perms::none) << script;
    }
    EXPECT_EQ(tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT).find("azurerm_subnet.vnet__2Ea_a"), std::string::npos);

    // The account's end after two more VNets: their files and the import lists in one batch (the
    // moved blocks take this run's subnets from the writer, not from the folder).
    for (const std::string vnet : {"w1", "w2"}) {
        auto more = subnetsOf(vnet, {"x"});
        w.subnetsToHcl(vnet, more);
        w.subnetsToTfImport(vnetJson(vnet), more);
    }
    // finishAccountFolder both flushes the waiting files and writes the lists; it does not need a
    // flushAccountFiles call before it.
    w.finishAccountFolder();
    const tq::FileWriteCounts c2 = tq::fileWriteCounts();
    // Two subnets files and the two lists make four replacements.
    EXPECT_EQ(c2.replaced - c1.replaced, 4u);  // two VNet files, the two lists
    // Four files flushed one by one, plus the folder, make five flushes; per the line's own note,
    // a large batch would instead take one sync.
    EXPECT_EQ(c2.flushes - c1.flushes, 5u);    // a batch this small flushes each file, then the folder
    EXPECT_NE(tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT).find("azurerm_subnet.w2_x"), std::string::npos);
}

// The first call gets the hub's subnets but writeAccount always writes them under VNet vnet.a.
// Three of them are the module's own gateway subnets.
TEST(FileWriter, EachSubnetHasOneResourceAndOwnGatewaySubnetsNone) {
    TempDir f;
    tq::arm::Pathbooks books("hub.a");
    auto first = subnetsOf("hub.a", {"a.1", "a_1", "nimbara-spoke-gw-subnet", "nimbara-spoke-hagw-subnet", "nmb-gwhp-subnet-2", "app"});
    FileWriter w = writeAccount(f.path, books, first, false);  // VNet "vnet.a" with these subnets
    // Two more VNets of the folder: "a_b"/"c" and "a"/"b_c" must not both be azurerm_subnet.a_b_c.
    auto ab = subnetsOf("a_b", {"c"});
    auto a = subnetsOf("a", {"b_c", "d"});
    // Captures the "tq" log for the whole run; no warning may be logged, because no address is
    // claimed twice.
    tq::log::LogCapture capture("tq");
    // Loops over the two subnet sets by pointer and picks the VNet name from which set is current.
    for (auto* pair : {&ab, &a}) {
        const std::string vnet = pair == &ab ? "a_b" : "a";
        w.generateVnetResourceTf({{"vnet_name", vnet}, {"provider", "acct-1"}, {"resource_group", "rg-1"}});
        w.subnetsToHcl(vnet, *pair);
        w.subnetsToTfImport(vnetJson(vnet), *pair);
        w.undoSubnetsToTfImport(vnetJson(vnet), *pair);
    }
    w.finishAccountFolder();
    const fs::path acct = f.path / "acct-1";
    const std::string imports = tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT);
    const std::string undo = tq::arm::tf::readFile(acct / FileWriter::UNDO_IMPORT_SCRIPT);
    // a.1 and a_1 get different labels (a__2E1 and a_1), so both are imported.
    for (const std::string addr : {"vnet__2Ea_a__2E1", "vnet__2Ea_a_1", "vnet__2Ea_app", "a__5Fb_c", "a_b_c", "a_d"}) {
        EXPECT_NE(imports.find("terraform import 'azurerm_subnet." + addr + "'"), std::string::npos) << addr << "\n" << imports;
        EXPECT_NE(undo.find("terraform state rm 'azurerm_subnet." + addr + "'"), std::string::npos) << addr;
    }
    // Each address is imported once; the module's own gateway subnets are not imported at all.
    EXPECT_EQ(imports.find("terraform import 'azurerm_subnet.a_b_c'"), imports.rfind("terraform import 'azurerm_subnet.a_b_c'"));
    // The a_b_c line carries vnet a's id for b_c.
    EXPECT_NE(imports.find("/subnets/b_c'"), std::string::npos) << imports;
    // None of the three gateway subnet names reach the import script or vnet.a's subnet file.
    EXPECT_EQ(imports.find("spoke-gw"), std::string::npos) << imports;
    EXPECT_EQ(imports.find("hagw"), std::string::npos) << imports;
    EXPECT_EQ(imports.find("gwhp"), std::string::npos) << imports;
    const std::string vnetSubnets = tq::arm::tf::readFile(acct / "vnet.a-subnets.tf");
    EXPECT_EQ(vnetSubnets.find("nimbara-spoke"), std::string::npos) << vnetSubnets;
    EXPECT_NE(tq::arm::tf::readFile(acct / "a-subnets.tf").find("\"b_c\""), std::string::npos);
    EXPECT_NE(tq::arm::tf::readFile(acct / "a_b-subnets.tf").find("resource \"azurerm_subnet\" \"a__5Fb_c\""), std::string::npos);
    EXPECT_TRUE(capture.messages().empty()) << capture.messages()[0];

    TQ_SKIP_WITHOUT_NODE();
    const auto r = tqtest::checkHcl({acct.string()});
    EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
}

// The earlier labelling joined raw names, so an earlier address must be moved only where it names
// exactly one subnet and no subnet is declared there now.
TEST(FileWriter, EarlierSubnetAddressesMoveOnlyWhereTheyNameOneSubnetNotDeclaredNow) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto first = threeSubnets();
    FileWriter w = writeAccount(f.path, books, first, false);
    // vnet_x/y and spoke/_z had another address; a_b/c had a_b_c, which a/b_c has now; p_q/r_s
    // and p_q_r/s both had p_q_r_s.
    const std::vector<std::pair<std::string, std::vector<std::string>>> vnets = {
        {"vnet_x", {"y"}}, {"spoke", {"_z"}}, {"a_b", {"c"}}, {"a", {"b_c"}}, {"p_q", {"r_s"}}, {"p_q_r", {"s"}}};
    // Captures the warnings about earlier addresses claimed by more than one subnet.
    tq::log::LogCapture capture("tq");
    for (const auto& [vnet, names] : vnets) {
        auto subnets = subnetsOf(vnet, names);
        w.generateVnetResourceTf({{"vnet_name", vnet}, {"provider", "acct-1"}, {"resource_group", "rg-1"}});
        w.subnetsToHcl(vnet, subnets);
        w.subnetsToTfImport(vnetJson(vnet), subnets);
        w.undoSubnetsToTfImport(vnetJson(vnet), subnets);
    }
    w.finishAccountFolder();
    const fs::path acct = f.path / "acct-1";
    const std::string moves = tq::arm::tf::readFile(acct / FileWriter::SUBNET_MOVES_TF);
    // Parses each moved block into its from and to addresses; the block layout, including the
    // aligned "to   =", is matched exactly.
    const std::regex movedBlock("moved \\{\n  from = (\\S+)\n  to   = (\\S+)\n\\}");
    std::vector<std::string> moved;
    for (auto it = std::sregex_iterator(moves.begin(), moves.end(), movedBlock); it != std::sregex_iterator(); ++it)
        moved.push_back((*it)[1].str() + " -> " + (*it)[2].str());
    // Only vnet_x/y and spoke/_z are moved. a_b_c is declared now by a/b_c, and p_q_r_s was shared
    // by two subnets, so neither of those addresses moves.
    EXPECT_EQ(moved, (std::vector<std::string>{"azurerm_subnet.spoke__z -> azurerm_subnet.spoke___5Fz",
                                               "azurerm_subnet.vnet_x_y -> azurerm_subnet.vnet__5Fx_y"}))
        << moves;
    // p_q/r_s and p_q_r/s each claim p_q_r_s, so two warnings are logged and no moved block is
    // written for it.
    ASSERT_EQ(capture.messages().size(), 2u);  // p_q/r_s and p_q_r/s
    EXPECT_NE(capture.messages()[0].find("azurerm_subnet.p_q_r_s to more than one subnet"), std::string::npos)
        << capture.messages()[0];
    // The undo script finds a subnet at either address, each address once.
    const std::string undo = tq::arm::tf::readFile(acct / FileWriter::UNDO_IMPORT_SCRIPT);
    // The undo list names each subnet at its current and its earlier address, each line once.
    for (const std::string address : {"vnet_x_y", "vnet__5Fx_y", "a_b_c", "a__5Fb_c", "p_q_r_s", "p__5Fq_r_s", "p__5Fq__5Fr_s"}) {
        const std::string line = "terraform state rm 'azurerm_subnet." + address + "'\n";
        EXPECT_NE(undo.find(line), std::string::npos) << address;
        EXPECT_EQ(undo.find(line), undo.rfind(line)) << address;
    }

    // Run against the state an earlier release left: what it holds at an earlier address is
    // told by its id.
    const fs::path bin = f.path / "bin";
    writeFakeTerraform(bin);
    const auto id = [](const std::string& vnet, const std::string& subnet) {
        return "/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/" + vnet + "/subnets/" + subnet;
    };
    const auto at = [](const std::string& label, const std::string& held) { return "azurerm_subnet." + label + "\t" + held + "\n"; };
    struct Case {
        std::string what;
        std::string state;                // before the import script
        int status;                       // of the import script
        std::vector<std::string> holds;   // lines of the state after it
        std::vector<std::string> lacks;   // addresses not in it
        std::string says;                 // on the script's standard error
    };
    // An id in another resource group that matches no subnet of the folder.
    const std::string unknown = "/subscriptions/s/resourceGroups/other/providers/Microsoft.Network/virtualNetworks/v/subnets/w";
    // Each case gives a state, the script's exit status, the state lines and absent addresses
    // expected afterwards, and the text its error output must hold.
    const std::vector<Case> cases = {
        {"taken over, not imported a second time", at("vnet_x_y", id("vnet_x", "y")), 0,
         {at("vnet__5Fx_y", id("vnet_x", "y")), at("p__5Fq__5Fr_s", id("p_q_r", "s"))}, {"vnet_x_y"}, ""},
        {"a_b_c holds the subnet declared there now: a_b/c is imported beside it", at("a_b_c", id("a", "b_c")), 0,
         {at("a_b_c", id("a", "b_c")), at("a__5Fb_c", id("a_b", "c"))}, {}, ""},
        {"a_b_c holds a_b/c: moved to its address, a/b_c imported at a_b_c", at("a_b_c", id("a_b", "c")), 0,
         {at("a__5Fb_c", id("a_b", "c")), at("a_b_c", id("a", "b_c"))}, {}, ""},
        {"the id tells which subnet p_q_r_s holds", at("p_q_r_s", id("p_q_r", "s")), 0,
         {at("p__5Fq__5Fr_s", id("p_q_r", "s")), at("p__5Fq_r_s", id("p_q", "r_s"))}, {"p_q_r_s"}, ""},
        {"ids compare without regard to letter case", at("vnet_x_y", tq::toLower(id("vnet_x", "y"))), 0,
         {at("vnet__5Fx_y", tq::toLower(id("vnet_x", "y")))}, {"vnet_x_y"}, ""},
        {"an id the folder does not know stops the script before any import", at("p_q_r_s", unknown), 1,
         {at("p_q_r_s", unknown)}, {"p__5Fq_r_s", "p__5Fq__5Fr_s", "vnet__5Fx_y"},
         "move it by hand to the address of the one it holds"},
        {"nor at a declared address", at("a_b_c", unknown), 1, {at("a_b_c", unknown)}, {"a__5Fb_c"}, "azurerm_subnet.a_b_c holds"},
        {"a subnet at both addresses: the script names the state rm and removes nothing",
         at("vnet_x_y", id("vnet_x", "y")) + at("vnet__5Fx_y", id("vnet_x", "y")), 1,
         {at("vnet_x_y", id("vnet_x", "y")), at("vnet__5Fx_y", id("vnet_x", "y"))}, {"a_b_c"},
         "azurerm_subnet.vnet_x_y and azurerm_subnet.vnet__5Fx_y both hold " + id("vnet_x", "y") +
             " in the state: remove the earlier address with terraform state rm 'azurerm_subnet.vnet_x_y', then run this "
             "script again"},
    };
    // Each case starts from its own state, and its calls log is removed so only this run's
    // terraform calls are checked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tq::writeFileAtomic(bin / "state", c.state);
        fs::remove(bin / "calls");
        std::string err;
        EXPECT_EQ(runScript(acct / FileWriter::IMPORT_SCRIPT, bin, &err), c.status) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        const std::string calls = tq::arm::tf::readFile(bin / "calls");
        // Nothing is imported at an address the state holds the subnet at already.
        if (c.state.find("vnet_x_y\t") != std::string::npos) {
            EXPECT_EQ(calls.find("import azurerm_subnet.vnet__5Fx_y "), std::string::npos) << calls;
        }
        // The script never runs state rm itself; in the both-addresses case it only prints the
        // command for the user to run.
        EXPECT_EQ(calls.find("state rm"), std::string::npos) << calls;
        const std::string state = tq::arm::tf::readFile(bin / "state");
        for (const auto& line : c.holds) EXPECT_NE(state.find(line), std::string::npos) << state << line;
        const auto addresses = tqtest::stateAddresses(bin / "state");
        for (const auto& a : c.lacks)
            EXPECT_EQ(std::find(addresses.begin(), addresses.end(), "azurerm_subnet." + a), addresses.end()) << state << a;
        // A successful run is repeated and must leave the state byte for byte as it was.
        if (c.status == 0) {
            const std::string before = state;
            EXPECT_EQ(runScript(acct / FileWriter::IMPORT_SCRIPT, bin), 0);  // and again, changing nothing
            EXPECT_EQ(tq::arm::tf::readFile(bin / "state"), before);
        }
    }

    // A later run that writes none of these VNets reads them back from their files: the same
    // moved blocks, and the same first step of its import script.
    const auto firstStep = [](const std::string& script) {
        std::vector<std::string> out;
        for (const auto& line : lines(script))
            if (line.starts_with("earlier_address ")) out.push_back(line);
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto steps = firstStep(tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT));
    // One earlier_address line each for vnet_x_y, spoke__z, a_b_c and p_q_r_s; the shared p_q_r_s
    // still gets its check, which stops on an unknown id.
    ASSERT_EQ(steps.size(), 4u);  // vnet_x_y, spoke__z, a_b_c, p_q_r_s
    // A later run writes no VNet: after the lists are cleared, finishing must rebuild the moved
    // blocks and the first step from the files already in the folder.
    FileWriter later;
    // setPreparedFolder is static and stands in for setupTargetFolder. It must come before
    // setDiscoveryTargetFolder, which then uses it.
    FileWriter::setPreparedFolder(acct.string());
    later.setDiscoveryTargetFolder();
    later.deleteTfImport();
    later.deleteUndoSubnetsTfImport();
    later.finishAccountFolder();
    EXPECT_EQ(tq::arm::tf::readFile(acct / FileWriter::SUBNET_MOVES_TF), moves);
    const std::string imports = tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT);
    EXPECT_EQ(firstStep(imports), steps) << imports;
    // a/b_c is imported after the first step may have moved a_b/c out of its address.
    EXPECT_NE(imports.find("in_state 'azurerm_subnet.a_b_c' || terraform import 'azurerm_subnet.a_b_c' '" + id("a", "b_c") + "'"),
              std::string::npos)
        << imports;

    TQ_SKIP_WITHOUT_NODE();
    const auto r = tqtest::checkHcl({acct.string()});
    EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
}

// A later run that writes some VNets of the folder and keeps the others' lines as they were
// (VNets switched over): a kept VNet's import lines unchanged, undo lines for both addresses of
// its subnets, and one import line per address, also where a kept subnet is declared at
// another subnet's earlier address (a/b_c at a_b_c, which a_b/c had).
TEST(FileWriter, KeptVnetsKeepTheirLinesWithUndoLinesForEveryAddressAndEachAddressImportedOnce) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto first = threeSubnets();
    FileWriter w = writeAccount(f.path, books, first, false);
    for (const auto& [vnet, names] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"a_b", {"c"}}, {"a", {"b_c", "d"}}, {"vnet_x", {"y"}}}) {
        auto subnets = subnetsOf(vnet, names);
        w.generateVnetResourceTf({{"vnet_name", vnet}, {"provider", "acct-1"}, {"resource_group", "rg-1"}});
        w.subnetsToHcl(vnet, subnets);
        w.subnetsToTfImport(vnetJson(vnet), subnets);
        w.undoSubnetsToTfImport(vnetJson(vnet), subnets);
    }
    w.finishAccountFolder();
    const fs::path acct = f.path / "acct-1";
    // Collects the import lines whose id lies under the given VNet.
    const auto importsOf = [&](const std::string& vnet) {
        std::vector<std::string> out;
        for (const auto& line : lines(tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT)))
            if (line.find("terraform import ") != std::string::npos && line.find("/virtualNetworks/" + vnet + "/subnets/") != std::string::npos)
                out.push_back(line);
        return out;
    };
    // vnet a has two subnets, b_c and d, and vnet_x has one; these are the lines the later run
    // must keep as they are.
    const auto keptA = importsOf("a"), keptX = importsOf("vnet_x");
    ASSERT_EQ(keptA.size(), 2u);
    ASSERT_EQ(keptX.size(), 1u);

    // The next run writes a_b again and keeps a and vnet_x (its id in another letter case, and
    // a asked for twice, as a run that stops may).
    FileWriter later;
    FileWriter::setPreparedFolder(acct.string());
    later.setDiscoveryTargetFolder();
    later.deleteTfImport();
    later.deleteUndoSubnetsTfImport();
    auto ab = subnetsOf("a_b", {"c"});
    later.generateVnetResourceTf({{"vnet_name", "a_b"}, {"provider", "acct-1"}, {"resource_group", "rg-1"}});
    later.subnetsToHcl("a_b", ab);
    later.subnetsToTfImport(vnetJson("a_b"), ab);
    later.undoSubnetsToTfImport(vnetJson("a_b"), ab);
    later.keepSubnetImports(vnetJson("a"));
    // The id differs only in letter case, and the kept lines must still be found; the second keep
    // of a must add nothing.
    later.keepSubnetImports(Value{{"name", "vnet_x"}, {"id", "/SUBSCRIPTIONS/s/resourcegroups/RG-1/providers/microsoft.network/virtualnetworks/VNET_X"}});
    later.keepSubnetImports(vnetJson("a"));
    later.finishAccountFolder();
    EXPECT_EQ(importsOf("a"), keptA);
    EXPECT_EQ(importsOf("vnet_x"), keptX);
    const std::string undo = tq::arm::tf::readFile(acct / FileWriter::UNDO_IMPORT_SCRIPT);
    // The undo list holds both addresses of vnet_x's subnet, plus a_b_c and a__5Fb_c, each line
    // once.
    for (const std::string address : {"a_b_c", "a_d", "vnet__5Fx_y", "vnet_x_y", "a__5Fb_c"}) {
        const std::string line = "terraform state rm 'azurerm_subnet." + address + "'\n";
        EXPECT_NE(undo.find(line), std::string::npos) << address << "\n" << undo;
        EXPECT_EQ(undo.find(line), undo.rfind(line)) << address;
    }

    // The script imports each subnet once: a second import at one address would fail.
    const fs::path bin = f.path / "bin";
    writeFakeTerraform(bin);
    std::string err;
    EXPECT_EQ(runScript(acct / FileWriter::IMPORT_SCRIPT, bin, &err), 0) << err;
    const auto state = tqtest::stateAddresses(bin / "state");
    for (const std::string address : {"a_b_c", "a_d", "vnet__5Fx_y", "a__5Fb_c"})
        EXPECT_NE(std::find(state.begin(), state.end(), "azurerm_subnet." + address), state.end()) << address;
}

TEST(FileWriter, CopyNamesAreUniqueInTheAccountFolder) {
    TempDir f;
    // vnet.a's shared table rt-shared becomes nimbara-rt-shared-1/-2 ...
    tq::arm::Pathbooks books("vnet.a");
    books.add(sharedTable("vnet.a"));
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, true);
    // ... and another VNet's table whose copy is named nimbara-rt-shared-1 meets it; a third
    // table of that VNet keeps its copy.
    tq::arm::Pathbooks other("vnet-b");
    // A table in another VNet whose copy gets the same name as vnet.a's first copy; rt-own's copy
    // does not clash.
    auto clash = std::make_shared<tq::arm::Pathbook>("rt-shared-1", nullptr, "vnet-b", "x", std::nullopt);
    clash->setRegion("uksouth");
    auto clashInfos = std::make_shared<tq::arm::SubnetGwInfoList>();
    clashInfos->push_back(std::make_shared<tq::arm::res::SubnetGwInfo>("x", "1"));
    clash->setSubnetGwGroupInfos(clashInfos);
    auto fine = std::make_shared<tq::arm::Pathbook>("rt-own", nullptr, "vnet-b", "y", std::nullopt);
    fine->setRegion("uksouth");
    other.add(clash);
    other.add(fine);
    // The clash must be logged as one error naming both tables.
    tq::log::LogCapture capture("tq");
    w.generateVnetResourceTf({{"vnet_name", "vnet-b"}, {"provider", "acct-1"}, {"resource_group", "rg-1"}});
    w.pathbooksReplicationToHcl("vnet-b", other);

    ASSERT_EQ(capture.messages().size(), 1u);
    const std::string msg = capture.messages()[0];
    EXPECT_NE(msg.find("**Error** the copy nimbara-rt-shared-1 of route table rt-shared-1 of vnet vnet-b has the name of the copy "
                       "of route table rt-shared of vnet vnet.a"),
              std::string::npos)
        << msg;
    // The later table is left out and its subnet points at no copy; the earlier one is kept.
    EXPECT_EQ((*clashInfos)[0]->getRtbName(), "");
    EXPECT_EQ((*books.rTables[0].second->getSubnetGwGroupInfos())[0]->getRtbName(), "nimbara-rt-shared-1");
    w.flushAccountFiles();
    // vnet-b's tfvars hold rt-own's copy and leave out the clashing one.
    const std::string text = tq::arm::tf::readFile(f.path / "acct-1" / "vnet-b-route-tables.auto.tfvars");
    EXPECT_EQ(text.find("nimbara-rt-shared-1"), std::string::npos) << text;
    EXPECT_NE(text.find("nimbara-rt-own"), std::string::npos) << text;
}

// The clash test is repeated with a different resource group and letter case.
TEST(FileWriter, CopyNamesAreComparedAsAzureComparesThemInTheVnetsResourceGroup) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    books.add(sharedTable("vnet.a"));  // nimbara-rt-shared-1/-2 in rg-1
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, true);
    struct Case {
        std::string vnet, rg, table;
        bool written;
    };
    // rg-1 and RG-1 are the same group, and RT-Shared-1 against rt-shared-1 clashes when compared
    // without regard to case. rg-2 is a different group, so its table is written.
    const std::vector<Case> cases = {
        {"vnet-c", "RG-1", "RT-Shared-1", false},  // nimbara-RT-Shared-1 is nimbara-rt-shared-1 to Azure
        {"vnet-d", "rg-2", "rt-shared-1", true},   // another resource group: no clash
    };
    for (const auto& c : cases) {
        tq::arm::Pathbooks other(c.vnet);
        auto table = std::make_shared<tq::arm::Pathbook>(c.table, nullptr, c.vnet, "x", std::nullopt);
        table->setRegion("uksouth");
        // The source id's resource group, rg-9, only appears in the message; the clash check uses
        // the VNet's group c.rg.
        table->setSourceId("/subscriptions/s/resourceGroups/rg-9/providers/Microsoft.Network/routeTables/" + c.table);
        other.add(table);
        tq::log::LogCapture capture("tq");
        w.generateVnetResourceTf({{"vnet_name", c.vnet}, {"provider", "acct-1"}, {"resource_group", c.rg}});
        w.pathbooksToHcl(c.vnet, other);
        // Each case flushes its own tfvars so they can be read before the next case.
        w.flushAccountFiles();
        const std::string text = tq::arm::tf::readFile(f.path / "acct-1" / (c.vnet + "-route-tables.auto.tfvars"));
        EXPECT_EQ(text.find("nimbara-" + c.table) != std::string::npos, c.written) << c.vnet << "\n" << text;
        if (c.written) {
            EXPECT_TRUE(capture.messages().empty()) << c.vnet;
        } else {
            ASSERT_EQ(capture.messages().size(), 1u) << c.vnet;
            EXPECT_NE(capture.messages()[0].find("**Error** the copy nimbara-" + c.table + " of route table " + c.table +
                                                 " (rg-9) of vnet " + c.vnet +
                                                 " has the name of the copy of route table rt-shared of vnet vnet.a"),
                      std::string::npos)
                << capture.messages()[0];
        }
    }
}

TEST(FileWriter, NamesAndSizesAzureRefusesAreLeftOutWithTheirTableOrVnet) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, false);

    // A copy: its name ("nimbara-" and the table's name unless a template names it), tags (the
    // table's, "Name", "Org_RT" and "vnet") and routes; or the VNet's two main tables, named by
    // the prefix and "-main-1"/"-main-2". `refusal`: what the error line says after "would
    // have"; empty when written.
    enum class Kind { Copy, Main };
    struct Case {
        Kind kind;
        std::string table;                 // the table's name, or the main-table prefix
        std::optional<std::string> named;  // the copy's name from a template
        size_t tags, routes;
        std::string refusal;
    };
    // The rule text ends every character refusal, so each expected message is built by appending
    // it.
    const std::string rule =
        "; Azure allows only letters, digits, '_', '.' and '-', a letter or digit first and a letter, digit or '_' last";
    // The copy name is the 8-character prefix plus the table name, so 72 characters give 80 and 73
    // give 81. The three added tags plus 47 make 50. Main names add "-main-1", so 73 characters
    // reach 80.
    const std::vector<Case> cases = {
        {Kind::Copy, std::string(72, 'm'), std::nullopt, 47, 400, ""},  // 80 characters, 50 tags, 400 routes
        {Kind::Copy, std::string(73, 'n'), std::nullopt, 0, 1, "a name of 81 characters; Azure allows at most 80"},
        {Kind::Copy, "rt-tags", std::nullopt, 48, 1, "51 tags; Azure allows at most 50"},
        {Kind::Copy, "rt-routes", std::nullopt, 0, 401, "401 routes; Azure allows at most 400"},
        {Kind::Copy, "rt-web", "spoke-app copy of rt-web.", 0, 1, "a name holding ' '" + rule},
        {Kind::Copy, "rt-web", "spoke-app.rt-web.", 0, 1, "a name ending in '.'" + rule},
        {Kind::Copy, "rt-web", "spoke-app.rt-web-", 0, 1, "a name ending in '-'" + rule},
        {Kind::Copy, "rt-web", "_rt-web", 0, 1, "a name beginning with '_'" + rule},
        {Kind::Copy, "rt-web", "rt-web_", 0, 1, ""},
        {Kind::Copy, "rt-web", "rt-w\xc3\xa9" "b", 0, 1, "a name holding '\xc3\xa9'" + rule},
        {Kind::Copy, "rt-web", "rt/web", 0, 1, "a name holding '/'" + rule},
        {Kind::Copy, "rt-web", "rt\tweb", 0, 1, "a name holding '\\t'" + rule},
        {Kind::Main, std::string(73, 'p'), std::nullopt, 0, 0, ""},  // 80 characters
        {Kind::Main, std::string(74, 'p'), std::nullopt, 0, 0, "81 characters; Azure allows at most 80"},
        {Kind::Main, "spoke app", std::nullopt, 0, 0, "a name holding ' '" + rule},
        {Kind::Main, ".spoke", std::nullopt, 0, 0, "a name beginning with '.'" + rule},
    };
    auto model = [](const Case& c, const std::string& vnet) {
        Value t = Value::object();
        for (size_t i = 0; i < c.tags; ++i) t["tag-" + std::to_string(i)] = "v";
        auto pb = std::make_shared<tq::arm::Pathbook>(c.table, t, vnet, "x", c.named);
        pb->setRegion("uksouth");
        for (size_t i = 0; i < c.routes; ++i) {
            const Value route = {{"name", "r" + std::to_string(i)},
                                 {"properties",
                                  {{"addressPrefix", "172.16." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32"},
                                   {"nextHopType", "VirtualAppliance"},
                                   {"nextHopIpAddress", "10.0.0.4"}}}};
            // Every route must be accepted by the model, so a refusal can come only from the
            // writer.
            EXPECT_EQ(pb->add(std::make_shared<tq::arm::Route>(route)).getStatus(), tq::arm::res::PathbookReply::ACCEPT);
        }
        return pb;
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const std::string vnet = "vnet-" + std::to_string(i);
        SCOPED_TRACE(vnet);
        const Value context = {{"vnet_name", vnet},           {"module_source", "../module"}, {"provider", "acct-1"},
                               {"account_name", "acct-1"},    {"resource_group", "rg-1"},    {"region", "UK South"},
                               {"vnet_cidr", "[\"10.1.0.0/16\"]"}, {"nbra_cidr", "10.1.255.0/24"},
                               {"main_route_table_prefix", c.kind == Kind::Main ? Value(c.table) : Value()}};
        tq::log::LogCapture capture("tq");
        w.generateVnetTf(context);
        w.generateVnetResourceTf(context);
        w.flushAccountFiles();
        // A main table prefix is checked while the VNet files are written; a refused name leaves
        // out both VNet files, and no table is written.
        if (c.kind == Kind::Main) {
            const std::string mainTable = c.table + "-main-1";
            EXPECT_EQ(fs::exists(f.path / "acct-1" / (vnet + ".tf")), c.refusal.empty());
            EXPECT_EQ(fs::exists(f.path / "acct-1" / (vnet + "-vnet.tf")), c.refusal.empty());
            EXPECT_EQ(capture.messages(), c.refusal.empty() ? std::vector<std::string>{}
                                                            : std::vector<std::string>{"  **Error** vnet " + vnet + ": its main route table " +
                                                                                       mainTable + " would have " + c.refusal + " -- skipped"});
            continue;
        }
        tq::arm::Pathbooks other(vnet);
        auto table = model(c, vnet);
        other.add(table);
        w.pathbooksToHcl(vnet, other);
        w.flushAccountFiles();
        // A template name is used as given, so "rt-web_" passes: '_' may come last.
        const std::string copy = c.named.value_or("nimbara-" + c.table);
        const std::string owner = "route table " + c.table + " of vnet " + vnet;
        const std::string text = tq::arm::tf::readFile(f.path / "acct-1" / (vnet + "-route-tables.auto.tfvars"));
        // The name is looked up in its quoted form, so a longer name that contains it cannot
        // match.
        EXPECT_EQ(text.find(tq::hcl::quote(copy)) != std::string::npos, c.refusal.empty()) << text;
        EXPECT_EQ(capture.messages(), c.refusal.empty() ? std::vector<std::string>{}
                                                        : std::vector<std::string>{"  **Error** the copy " + copy + " of " + owner +
                                                                                   " would have " + c.refusal + " -- " + owner +
                                                                                   " is skipped"});
    }
}

TEST(FileWriter, VersionsFileFollowsTheConfiguredVersions) {
    TempDir f;
    tq::arm::Pathbooks books("vnet.a");
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.path, books, subnets, false);
    const fs::path versions = f.path / "acct-1" / "versions.tf";
    Value record = {{"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"}, {"aws_provider", "5.0"}, {"arm_provider", "3.9"}, {"tf_cloud", nullptr}};
    // The timestamp is taken after writeAccount wrote versions.tf from the same record.
    const auto before = fs::last_write_time(versions);
    // The record is the same one writeAccount passed, so the file is not rewritten and its
    // timestamp stays.
    w.generateVersionTf(record);  // unchanged: left as it is
    EXPECT_EQ(fs::last_write_time(versions), before);
    record["arm_provider"] = "~> 4.1";
    w.generateVersionTf(record);
    // A changed version is queued like the other account files and can only be read after a flush.
    w.flushAccountFiles();
    EXPECT_NE(tq::arm::tf::readFile(versions).find("version = \"~> 4.1\""), std::string::npos);
}
