// The file writer: what lands in the account folder, and that it stays inside it.
#include <gtest/gtest.h>

#include <filesystem>

#include "HclCheck.h"
#include "tq/CrossCloudBasekit.h"
#include "tq/arm/basekit.h"
#include "tq/arm/pathbooks.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/subnets.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"

namespace fs = std::filesystem;
using tq::Value;
using tq::arm::tf::FileWriter;

namespace {

struct Folder {
    fs::path root;
    Folder() {
        root = fs::temp_directory_path() / ("tq-writer-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::remove_all(root);
        fs::create_directories(root);
    }
    ~Folder() { fs::remove_all(root); }
    static inline int n = 0;
};

Value subnetJson(const std::string& vnet, const std::string& name, const std::string& prefix) {
    return Value{{"name", name},
                 {"id", "/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/" + vnet + "/subnets/" + name},
                 {"properties", {{"addressPrefix", prefix}}}};
}

std::shared_ptr<tq::arm::Pathbook> sharedTable(const std::string& vnet) {
    auto pb = std::make_shared<tq::arm::Pathbook>("rt-shared", nullptr, vnet, "a", std::nullopt);
    pb->setRegion("uksouth");
    auto infos = std::make_shared<tq::arm::SubnetGwInfoList>();
    for (const auto& [s, g] : std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"b", "2"}, {"c", "1"}})
        infos->push_back(std::make_shared<tq::arm::res::SubnetGwInfo>(s, g));
    pb->setSubnetGwGroupInfos(infos);
    return pb;
}

// An account folder written through the writer as the discovery program drives it.
FileWriter writeAccount(const fs::path& out, tq::arm::Pathbooks& books, const tq::arm::Subnets& subnets, bool replicate) {
    tq::arm::Common::REGION = Value{{"uksouth", "UK South"}};
    const Value data = {{"terraform", {{"terraform_output", out.string()}}}};
    const Value run = {{"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"}, {"aws_provider", "5.0"},
                       {"arm_provider", "3.90.0"},     {"pre_v2_21_0", false},         {"pre_v2_22_3", false},
                       {"pre_v3_0_0", false},          {"tf_controller_access", nullptr}};
    FileWriter w;
    w.generateModuleFolder(out.string(), run);
    w.generateModuleVersionsTf(out.string(), run);
    const std::string acct = out.string() + "/acct-1";
    tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", acct);
    w.setDiscoveryTargetFolder();
    Value acc = run;
    acc["provider"] = "acct-1";
    acc["isMainTfRequired"] = false;
    w.initAccountFolder(acc);
    w.generateProviderTf(acc);
    w.generateVersionTf({{"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"}, {"aws_provider", "5.0"}, {"arm_provider", "3.9"}, {"tf_cloud", nullptr}});
    w.generateTfVars({{"account_name", "acct-1"}, {"controller_ip", "10.0.0.1"}, {"tf_controller_access", nullptr}, {"subscription_id", "s"}, {"tf_cloud", nullptr}});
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
    w.generateVnetTf(vnetCtx);
    w.generateVnetResourceTf(vnetCtx);
    if (replicate)
        w.pathbooksReplicationToHcl("vnet.a", books);
    else
        w.pathbooksToHcl("vnet.a", books);
    w.subnetsToHcl("vnet.a", subnets);
    const Value vnet = {{"name", "vnet.a"}, {"id", "/subscriptions/s/resourceGroups/rg-1/providers/Microsoft.Network/virtualNetworks/vnet.a"}};
    w.subnetsToTfImport(vnet, subnets);
    w.undoSubnetsToTfImport(vnet, subnets);
    return w;
}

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

TEST(FileWriter, SharedTableIsReplicatedPerGatewayGroupAndSubnetsPointAtTheirReplica) {
    Folder f;
    tq::arm::Pathbooks books("vnet.a");
    books.add(sharedTable("vnet.a"));
    auto subnets = threeSubnets();
    writeAccount(f.root, books, subnets, true);

    const auto& infos = *books.rTables[0].second->getSubnetGwGroupInfos();
    EXPECT_EQ(infos[0]->attributes(), (Value{{"subnetId", "a"}, {"rtbName", "nimbara-rt-shared-1"}, {"gwGroup", "1"}}));
    EXPECT_EQ(infos[1]->getRtbName(), "nimbara-rt-shared-2");
    EXPECT_EQ(infos[2]->getRtbName(), "nimbara-rt-shared-1");
    // The model keeps its own name once the replicas are written.
    EXPECT_EQ(books.rTables[0].second->getName(), "nimbara-rt-shared");

    TQ_SKIP_WITHOUT_NODE();
    const auto r = tqtest::checkHcl({(f.root / "acct-1").string()});
    EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
    const Value& tables = r.files[(f.root / "acct-1" / "vnet.a-route-tables.auto.tfvars").string()]["route_tables_vnet_a"];
    std::vector<std::string> names;
    for (const auto& [k, v] : tables.items()) names.push_back(k);
    EXPECT_EQ(names, (std::vector<std::string>{"nimbara-rt-shared-1", "nimbara-rt-shared-2"}));
    EXPECT_EQ(tables["nimbara-rt-shared-2"]["tags"]["Name"], "nimbara-rt-shared-2");
    EXPECT_EQ(tables["nimbara-rt-shared-2"]["tags"]["Org_RT"], "org_rt-shared");
    // Subnet resources are named <vnet>_<subnet> with "." replaced, as the switch-over refers to them.
    const Value& subnetFile = r.files[(f.root / "acct-1" / "vnet.a-subnets.tf").string()]["resource"]["azurerm_subnet"];
    EXPECT_TRUE(subnetFile.contains("vnet_a_c_1"));
    EXPECT_EQ(subnetFile["vnet_a_c_1"][0]["name"], "c.1");
}

TEST(FileWriter, ImportListsRecordsAndSwitchFlag) {
    Folder f;
    tq::arm::Pathbooks books("vnet.a");
    auto pb = std::make_shared<tq::arm::Pathbook>("rt-1", nullptr, "vnet.a", "a", std::nullopt);
    pb->setRegion("uksouth");
    books.add(pb);
    auto subnets = threeSubnets();
    FileWriter w = writeAccount(f.root, books, subnets, false);
    const fs::path acct = f.root / "acct-1";

    const std::string imports = tq::arm::tf::readFile(acct / FileWriter::IMPORT_SCRIPT);
    EXPECT_NE(imports.find("terraform import 'azurerm_subnet.vnet_a_c_1' '/subscriptions/s/resourceGroups/rg-1/providers/"
                           "Microsoft.Network/virtualNetworks/vnet.a/subnets/c.1'\n"),
              std::string::npos)
        << imports;
    const std::string undo = tq::arm::tf::readFile(acct / FileWriter::UNDO_IMPORT_SCRIPT);
    EXPECT_NE(undo.find("terraform state rm 'azurerm_subnet.vnet_a_a'\n"), std::string::npos) << undo;
    w.deleteTfImport();
    w.deleteUndoSubnetsTfImport();
    EXPECT_FALSE(fs::exists(acct / FileWriter::IMPORT_SCRIPT));
    EXPECT_FALSE(fs::exists(acct / FileWriter::UNDO_IMPORT_SCRIPT));

    const Value info = {{"rtbSubnetGwGroupInfos",
                         {{"/subscriptions/s/x", {{"rt-1", Value::array({Value{{"subnetId", "a"}, {"rtbName", "n-1"}, {"gwGroup", "1"}}})}}}}}};
    w.storeDiscoveryInfo(info);
    EXPECT_EQ(w.readDiscoveryInfo(), info);
    EXPECT_EQ(w.readDiscoveryInfo().dump(), info.dump());  // key order kept

    EXPECT_NE(tq::arm::tf::readFile(acct / "vnet.a.tf").find("\n  switch_traffic = false\n"), std::string::npos);
    w.updateSwitchTraffic({{"vnet_name", "vnet.a"}, {"switch_traffic", true}});
    EXPECT_NE(tq::arm::tf::readFile(acct / "vnet.a.tf").find("\n  switch_traffic = true\n"), std::string::npos);
}

TEST(FileWriter, OutsideNamesNeverLeaveTheAccountFolder) {
    Folder f;
    const Value data = {{"terraform", {{"terraform_output", f.root.string()}}}};
    for (const std::string bad : {"..", ".", "", "a/../../b", "x/y"}) {
        EXPECT_THROW(tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", f.root.string() + "/" + bad), tq::ValueError)
            << bad;
    }
    tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", f.root.string() + "/acct");
    EXPECT_EQ(tq::arm::res::Globals::getTmpPath(), f.root.string() + "/acct/tq-records");
    FileWriter w;
    w.setDiscoveryTargetFolder();
    EXPECT_THROW(w.generateVnetTf({{"vnet_name", "../escape"}}), tq::ValueError);
    EXPECT_THROW(w.generateVnetResourceTf({{"vnet_name", ".."}, {"resource_group", "rg"}}), tq::ValueError);
    EXPECT_FALSE(fs::exists(f.root / "escape.tf"));
}

TEST(FileWriter, SubnetsKeepTheirNetworkPoliciesForEachProviderGeneration) {
    struct Case {
        std::string arm;
        Value props;
        std::vector<std::string> present, absent;
    };
    const std::vector<Case> cases = {
        {"3.90.0",
         {{"privateEndpointNetworkPolicies", "Disabled"}, {"privateLinkServiceNetworkPolicies", "Enabled"}},
         {"private_endpoint_network_policies_enabled = false", "private_link_service_network_policies_enabled = true"},
         {"private_endpoint_network_policies ="}},
        {"~> 3.90",
         {{"privateEndpointNetworkPolicies", "Enabled"}, {"privateLinkServiceNetworkPolicies", "Disabled"}},
         {"private_endpoint_network_policies_enabled = true", "private_link_service_network_policies_enabled = false"},
         {}},
        {"4.1.0",
         {{"privateEndpointNetworkPolicies", "RouteTableEnabled"}, {"privateLinkServiceNetworkPolicies", "Enabled"}},
         {"private_endpoint_network_policies = \"RouteTableEnabled\"", "private_link_service_network_policies_enabled = true"},
         {"private_endpoint_network_policies_enabled"}},
        // Azure did not say: the attributes are left out.
        {"3.90.0", Value::object(), {}, {"network_policies"}},
    };
    for (const auto& c : cases) {
        Folder f;
        const Value run = {{"arm_provider", c.arm}, {"nimbara_provider", "3.1.0"}};
        FileWriter w;
        w.generateModuleFolder(f.root.string(), run);
        const Value data = {{"terraform", {{"terraform_output", f.root.string()}}}};
        tq::CrossCloudBasekit::Common::setupTargetFolder(data, "in.yaml", f.root.string() + "/acct-1");
        w.setDiscoveryTargetFolder();
        tq::arm::Subnets subnets("v");
        Value json = subnetJson("v", "pe", "10.1.0.0/24");
        for (const auto& [k, v] : c.props.items()) json["properties"][k] = v;
        auto s = std::make_shared<tq::arm::Subnet>(json);
        s->setProvider("acct-1");
        subnets.add(s);
        w.subnetsToHcl("v", subnets);
        const std::string text = tq::arm::tf::readFile(f.root / "acct-1" / "v-subnets.tf");
        for (const auto& p : c.present) EXPECT_NE(text.find(p), std::string::npos) << c.arm << ": " << p << "\n" << text;
        for (const auto& a : c.absent) EXPECT_EQ(text.find(a), std::string::npos) << c.arm << ": " << a << "\n" << text;
    }
}
