// The Terraform texts: parsed by the HCL parser, references resolved, hostile values escaped.
#include <gtest/gtest.h>

#include <filesystem>

#include "HclCheck.h"
#include "tq/arm/basekit.h"
#include "tq/arm/pathbook.h"
#include "tq/arm/terraform/Rendering.h"

namespace fs = std::filesystem;
using tq::Value;
using namespace tq::arm::tf;

namespace {

struct TmpDir {
    fs::path path;
    TmpDir() {
        path = fs::temp_directory_path() / ("tq-render-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~TmpDir() { fs::remove_all(path); }
    static inline int counter = 0;
};

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    tq::writeFileAtomic(p, text);
}

// A value an outside party could put in a tag, a name or the YAML.
const std::string kHostile = "a\"b\\c ${x} %{y} \n $(rm -rf /) 'q'";
// How the parser reports that text when it stays a literal: in its JSON form a literal "${"
// reads "$${" (an interpolation would read "${").
const std::string kHostileLiteral = "a\"b\\c $${x} %%{y} \n $(rm -rf /) 'q'";

Value runContext(bool pre) {
    return Value{{"terraform_version", ">= 1.5"},   {"nimbara_provider", "3.1.0"}, {"aws_provider", "~> 5.0"},
                 {"arm_provider", "3.90.0"},        {"pre_v2_21_0", pre},          {"pre_v2_22_3", pre},
                 {"pre_v2_23_0", pre},              {"pre_v3_0_0", pre}};
}

Value vnetContext(const std::string& vnet, bool tables) {
    return Value{{"vnet_name", vnet},
                 {"module_source", "../" + std::string(kModuleFolderName)},
                 {"provider", "acct-1"},
                 {"account_name", kHostile},
                 {"resource_group", "rg-1"},
                 {"region", "UK South"},
                 {"vnet_cidr", "[\"10.1.0.0/16\",\"10.2.0.0/24\"]"},
                 {"nbra_cidr", "10.1.255.0/24"},
                 {"spoke_gw_name", nullptr},
                 {"nbra_gw_size", "Standard_D3_v2"},
                 {"spoke_ha", "true"},
                 {"hpe", "false"},
                 {"max_hpe_performance", nullptr},
                 {"use_azs", "true"},
                 {"var_route_tables", tables ? "variable \"route_tables_" + vnet + "\" {}" : ""},
                 {"route_tables", tables ? Value("var.route_tables_" + vnet) : Value::object()},
                 {"main_route_table_prefix", nullptr},
                 {"disable_bgp_propagation", "true"},
                 {"tags", Value{{"owner", kHostile}}}};
}

void writeAccount(const fs::path& out, bool pre) {
    const Value ctx = runContext(pre);
    const fs::path mod = out / kModuleFolderName;
    put(mod / "variables.tf", moduleVariablesTf());
    put(mod / "main.tf", moduleMainTf(ProviderFlags::fromContext(ctx)));
    put(mod / "outputs.tf", moduleOutputsTf());
    put(mod / "versions.tf", moduleVersionsTf(ctx));

    const fs::path acct = out / "acct";
    Value acc = ctx;
    acc["provider"] = "acct-1";
    acc["tf_controller_access"] = Value{{"mode", "SSM"}, {"ssm_region", "us-east-1"}, {"username_ssm_path", kHostile}, {"password_ssm_path", "/p"}};
    acc["tf_cloud"] = Value{{"organization", kHostile}, {"workspace", "w"}};
    acc["isMainTfRequired"] = true;
    acc["onboard_account"] = true;
    acc["subscriptionInfo"] = Value{{"account_name", "a"}, {"dir_id", "d"}, {"app_id", "x"}};
    put(acct / "provider.tf", providerTf(acc));
    put(acct / "versions.tf", versionsTf(Value{{"terraform_version", "1.5.7"}, {"nimbara_provider", "3.1.0"},
                                                {"aws_provider", "5.0"}, {"arm_provider", "3.90"}, {"tf_cloud", acc["tf_cloud"]}},
                                          true));
    put(acct / "variables.tf", variablesTf());
    put(acct / "main.tf", mainTf(acc));
    put(acct / "terraform.tfvars", tfvars(Value{{"account_name", kHostile}, {"controller_ip", "1.2.3.4"}, {"subscription_id", "s"}}));
    for (const bool tables : {true, false}) {
        const std::string vnet = tables ? "vnet-a" : "vnet_b";
        const Value v = vnetContext(vnet, tables);
        put(acct / (vnet + ".tf"), vnetTf(v));
        put(acct / (vnet + "-vnet.tf"), vnetResourceTf(v));
    }
    tq::arm::Common::REGION = Value{{"uksouth", "UK South"}};
    tq::arm::Pathbook pb("rt-web", Value{{"owner", kHostile}}, "vnet-a", "web", std::nullopt);
    pb.setRegion("uksouth");
    pb.add(std::make_shared<tq::arm::Route>("0.0.0.0/0", std::optional<std::string>("10.0.0.4"), "VirtualAppliance"));
    TextSink sink;
    sink.write("route_tables_vnet-a = {\n");
    pb.toHcl(sink, 2);
    sink.write("}\n");
    put(acct / "vnet-a-route-tables.auto.tfvars", sink.text);
}

}  // namespace

TEST(TerraformText, AccountAndModuleParseAndEveryReferenceResolves) {
    TQ_SKIP_WITHOUT_NODE();
    for (const bool pre : {false, true}) {
        TmpDir t;
        writeAccount(t.path, pre);
        const auto r = tqtest::checkHcl({(t.path / "acct").string()});
        EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
        // The hostile text comes back from the parser exactly as it went in.
        const Value& vnetFile = r.files[(t.path / "acct" / "vnet-a.tf").string()];
        ASSERT_TRUE(vnetFile.is_object());
        const Value& mod = vnetFile["module"]["vnet-a"][0];
        EXPECT_EQ(mod["account_name"], kHostileLiteral);
        EXPECT_EQ(mod["tags"]["owner"], kHostileLiteral);
        EXPECT_EQ(mod["switch_traffic"], false);
        EXPECT_EQ(mod["vnet_cidr"], Value::array({"10.1.0.0/16", "10.2.0.0/24"}));
        const Value& rt = r.files[(t.path / "acct" / "vnet-a-route-tables.auto.tfvars").string()]["route_tables_vnet-a"];
        EXPECT_EQ(rt["nimbara-rt-web"]["tags"]["owner"], kHostileLiteral);
        const Value& main = r.files[(t.path / "module_azure_brownfield_spoke_vnet" / "main.tf").string()];
        const Value& gw = main["resource"]["nimbara_spoke_gateway"]["spoke"][0];
        EXPECT_EQ(gw.contains("enable_active_mesh"), pre);
        EXPECT_EQ(gw.contains("max_hpe_performance"), !pre);
        EXPECT_EQ(gw.contains("manage_transit_gateway_attachment"), pre);
    }
}

TEST(TerraformText, CheckerCatchesBrokenFolders) {
    TQ_SKIP_WITHOUT_NODE();
    TmpDir t;
    writeAccount(t.path, false);
    // A reference to a module output that does not exist, an unterminated string, and a
    // providers map that leaves out a provider the module needs.
    put(t.path / "acct" / "extra.tf", "output \"x\" {\n  value = module.vnet-a.nope\n}\n");
    put(t.path / "acct" / "partial.tf",
        "module \"partial\" {\n  source = \"../" + std::string(kModuleFolderName) +
            "\"\n  providers = {\n    azurerm = azurerm.acct-1\n  }\n"
            "  vnet_name = \"v\"\n  resource_group = \"r\"\n  region = \"x\"\n  nbra_cidr = \"10.0.0.0/24\"\n"
            "  account_name = \"a\"\n  spoke_gw_size = \"s\"\n}\n");
    put(t.path / "acct" / "broken.tf", "locals {\n  a = \"open\n}\n");
    const auto r = tqtest::checkHcl({(t.path / "acct").string()});
    EXPECT_FALSE(r.ok);
    const std::string all = tqtest::joinErrors(r);
    EXPECT_NE(all.find("has no output \"nope\""), std::string::npos) << all;
    EXPECT_NE(all.find("broken.tf"), std::string::npos) << all;
    EXPECT_NE(all.find("module \"partial\" passes providers without \"nimbara\""), std::string::npos) << all;
    EXPECT_EQ(all.find("module \"vnet-a\" passes providers without"), std::string::npos) << all;
}

TEST(TerraformText, NamesAndFileNamesFromOutsideInput) {
    EXPECT_EQ(tfName("hub.a"), "hub_a");
    EXPECT_EQ(tfName("web 1/\"x"), "web_1__x");
    EXPECT_TRUE(isTfIdentifier("vnet-a_1"));
    EXPECT_FALSE(isTfIdentifier("1vnet"));
    EXPECT_FALSE(isTfIdentifier("hub.a"));
    // Only what could lead out of the folder is refused; other names Azure allows are kept.
    for (const std::string& bad : {std::string(), std::string("."), std::string(".."), std::string("../x"), std::string("a/b"),
                                  std::string("a\0b", 3)}) {
        EXPECT_THROW(safeFileName(bad), tq::ValueError) << bad;
    }
    for (const std::string good : {"vnet.a", "a..b", "a\\b", "..a", "_x-1"}) EXPECT_EQ(safeFileName(good), good);
}

TEST(TerraformText, CheckerCatchesBadAndRepeatedLabels) {
    TQ_SKIP_WITHOUT_NODE();
    struct Case {
        std::string file, text, error;
    };
    const std::vector<Case> cases = {
        {"bad-module.tf", "module \"hub.a\" {\n  source = \"../" + std::string(kModuleFolderName) + "\"\n}\n",
         "module \"hub.a\" is not a valid Terraform name"},
        {"bad-data.tf", "data \"azurerm_virtual_network\" \"1vnet\" {\n  name = \"x\"\n}\n",
         "data azurerm_virtual_network \"1vnet\" is not a valid Terraform name"},
        {"bad-variable.tf", "variable \"route_tables_hub.a\" {}\n", "variable \"route_tables_hub.a\" is not a valid Terraform name"},
        {"twice.tf", "resource \"azurerm_subnet\" \"a_1\" {\n  name = \"a.1\"\n}\nresource \"azurerm_subnet\" \"a_1\" {\n  name = \"a_1\"\n}\n",
         "duplicate resource azurerm_subnet.a_1"},
        {"again.tf", "data \"azurerm_virtual_network\" \"vnet-a\" {\n  name = \"x\"\n}\n", "duplicate data azurerm_virtual_network.vnet-a"},
        {"x.auto.tfvars", "route_tables_vnet-a = {\n  \"rt-1\" = { a = 1 }\n  \"rt-2\" = { a = 1 }\n  \"rt-1\" = { a = 2 }\n}\n",
         "key rt-1 (line 4) is repeated in its object"},
    };
    for (const auto& c : cases) {
        TmpDir t;
        writeAccount(t.path, false);
        put(t.path / "acct" / c.file, c.text);
        const auto r = tqtest::checkHcl({(t.path / "acct").string()});
        EXPECT_FALSE(r.ok) << c.file;
        const std::string all = tqtest::joinErrors(r);
        EXPECT_NE(all.find(c.error), std::string::npos) << c.file << ":\n" << all;
    }
}
