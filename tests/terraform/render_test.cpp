// The Terraform texts: parsed by the HCL parser, references resolved, hostile values escaped.
#include <gtest/gtest.h>

#include <filesystem>

#include "HclCheck.h"
#include "TempDir.h"
#include "tq/arm/basekit.h"
#include "tq/CrossCloudBasekit.h"
#include "tq/arm/pathbook.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/Rendering.h"

namespace fs = std::filesystem;
using tq::Value;
using namespace tq::arm::tf;

namespace {

void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    tq::writeFileAtomic(p, text);
}

// A value an outside party could put in a tag, a name or the YAML.
const std::string kHostile = "a\"b\\c ${x} %{y} \n $(rm -rf /) 'q'";
// How the parser reports that text when it stays a literal: in its JSON form a literal "${"
// reads "$${" (an interpolation would read "${").
const std::string kHostileLiteral = "a\"b\\c $${x} %%{y} \n $(rm -rf /) 'q'";

// What changes the account's files: provider releases that add or rename attributes, the
// controller login, the provider alias, onboarding and where the state is kept.
struct Variant {
    bool pre = false;
    std::string arm = "3.90.0";
    bool ssm = true;
    bool alias = true;
    bool onboard = true;
    bool cloud = true;
    bool s3 = false;
};

Value runContext(const Variant& v) {
    return Value{{"terraform_version", ">= 1.5"}, {"nimbara_provider", "3.1.0"}, {"aws_provider", "~> 5.0"},
                 {"arm_provider", v.arm},          {"pre_v2_21_0", v.pre},        {"pre_v2_22_3", v.pre},
                 {"pre_v2_23_0", v.pre},           {"pre_v3_0_0", v.pre}};
}

Value vnetContext(const std::string& vnet, bool tables, bool alias = true) {
    return Value{{"vnet_name", vnet},
                 {"module_source", "../" + std::string(kModuleFolderName)},
                 {"provider", alias ? Value("acct-1") : Value()},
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

// A route table whose tags have keys of every width the formatter counts differently from
// bytes, with every kind of route.
tq::arm::Pathbook awkwardTable() {
    const Value tags = {{"caf\xc3\xa9", "precomposed"},
                        {"nai\xcc\x88ve", "combining"},
                        {"\xe6\xbc\xa2\xe5\xad\x97", "cjk"},
                        {"\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7", "joined emoji"},
                        {"\xf0\x9f\x87\xac\xf0\x9f\x87\xa7", "flag"},
                        {"\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8", "hangul jamo"},
                        {"\xe0\xa4\xa8\xe0\xa4\xae\xe0\xa4\xb8\xe0\xa5\x8d\xe0\xa4\xa4\xe0\xa5\x87", "devanagari"},
                        {"\xd8\x80" "1", "prepended"},
                        {"zw\xe2\x80\x8b\xcc\x81", "zero-width space, mark"},
                        {"\xef\xbb\xbf\xcc\x81" "bom", "byte order mark, mark"},
                        {"shy\xc2\xad\xcc\x81", "soft hyphen, mark"},
                        {"cost center = \"ops\"", kHostile},
                        {std::string(60, 'k'), ""}};
    tq::arm::Pathbook pb("rt.odd_1", tags, "vnet-a", "db", std::nullopt);
    pb.setRegion("uksouth");
    pb.setSubnetGroupUseOnly();
    using tq::arm::Route;
    const std::vector<Route> routes = {{"10.9.0.0/16", "10.0.0.4", "VirtualAppliance"}, {"0.0.0.0/0", std::nullopt, "Internet"},
                                       {"10.1.0.0/16", "local", "VnetLocal"},           {"192.168.0.0/16", std::nullopt, "VirtualNetworkGateway"},
                                       {"AzureCloud", std::nullopt, "Internet"},         {"::/0", "fd00::4", "VirtualAppliance"},
                                       {"fd00:1::/64", std::nullopt, "None"}};
    for (const auto& r : routes) pb.add(std::make_shared<Route>(r));
    pb.add(Route::DefaultNoneRoute());
    return pb;
}

void writeAccount(const fs::path& out, const Variant& variant) {
    const Value ctx = runContext(variant);
    const fs::path mod = out / kModuleFolderName;
    put(mod / "variables.tf", moduleVariablesTf());
    put(mod / "main.tf", moduleMainTf(ProviderFlags::fromContext(ctx)));
    put(mod / "outputs.tf", moduleOutputsTf());
    put(mod / "versions.tf", moduleVersionsTf(ctx));

    const fs::path acct = out / "acct";
    Value acc = ctx;
    if (variant.alias) acc["provider"] = "acct-1";
    if (variant.ssm) {
        acc["tf_controller_access"] =
            Value{{"mode", "SSM"}, {"ssm_region", "us-east-1"}, {"username_ssm_path", kHostile}, {"password_ssm_path", "/p"}};
    }
    if (variant.cloud) acc["tf_cloud"] = Value{{"organization", kHostile}, {"workspace", "w"}};
    acc["terraform"] = Value{{"enable_s3_backend", variant.s3}};
    acc["isMainTfRequired"] = true;
    acc["onboard_account"] = variant.onboard;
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
        const Value v = vnetContext(vnet, tables, variant.alias);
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
    awkwardTable().toHcl(sink, 2);
    sink.write("}\n");
    put(acct / "vnet-a-route-tables.auto.tfvars", sink.text);
}

}  // namespace

TEST(TerraformText, AccountAndModuleParseAndEveryReferenceResolves) {
    TQ_SKIP_WITHOUT_NODE();
    for (const bool pre : {false, true}) {
        TempDir t;
        writeAccount(t.path, Variant{.pre = pre});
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
    TempDir t;
    writeAccount(t.path, Variant{});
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
        // Moved blocks as Terraform refuses them.
        {"moved-declared.tf", "resource \"azurerm_subnet\" \"x\" {}\nmoved {\n  from = azurerm_subnet.x\n  to   = azurerm_subnet.y\n}\n",
         "moved object still exists: azurerm_subnet.x"},
        {"moved-twice.tf", "moved {\n  from = azurerm_subnet.a\n  to   = azurerm_subnet.b\n}\nmoved {\n  from = azurerm_subnet.a\n  to   = azurerm_subnet.c\n}\n",
         "azurerm_subnet.a is moved twice"},
        {"moved-onto.tf", "moved {\n  from = azurerm_subnet.a\n  to   = azurerm_subnet.c\n}\nmoved {\n  from = azurerm_subnet.b\n  to   = azurerm_subnet.c\n}\n",
         "two moves to azurerm_subnet.c"},
        {"unaligned.tf", "locals {\n  a = 1\n  bbb = 2\n}\n",
         "unaligned.tf: not as terraform fmt writes it: line 2 is \"  a = 1\", terraform fmt writes \"  a   = 1\""},
    };
    for (const auto& c : cases) {
        TempDir t;
        writeAccount(t.path, Variant{});
        put(t.path / "acct" / c.file, c.text);
        const auto r = tqtest::checkHcl({(t.path / "acct").string()});
        EXPECT_FALSE(r.ok) << c.file;
        const std::string all = tqtest::joinErrors(r);
        EXPECT_NE(all.find(c.error), std::string::npos) << c.file << ":\n" << all;
    }
}

// The checker (and the simulated apply and plan behind it) takes a folder's files as Terraform
// does: hidden files skipped, a byte-order mark dropped, `*.tf.json` read, override files merged
// into the blocks they override, a folder named like a file skipped, the same move in two files
// one move.
TEST(TerraformText, CheckerReadsTheFolderAsTerraformDoes) {
    TQ_SKIP_WITHOUT_NODE();
    struct Case {
        std::string file, text, error;  // error "" : the folder is accepted
        std::string otherFile = "", otherText = "";  // a second file beside it
        bool isFolder = false;                        // `file` is a folder holding `text` as notes.tf
    };
    const std::string moveIn = "moved {\n  from = module.vnet-old\n  to   = module.vnet-a\n}\n";
    const std::vector<Case> cases = {
        {".notes.tf", "not { HCL", ""},
        {"extra.tf", "\xEF\xBB\xBFlocals {\n  a = 1\n}\n", ""},
        {"override.tf", "data \"azurerm_virtual_network\" \"vnet-a\" {\n  name = \"y\"\n}\n", ""},
        {"again.tf.json", R"({"data": {"azurerm_virtual_network": {"vnet-a": {"name": "x"}}}})",
         "duplicate data azurerm_virtual_network.vnet-a"},
        {"broken.tf.json", "{", "broken.tf.json"},
        {"x_override.tf", "resource \"azurerm_subnet\" \"nope\" {}\n", "Missing resource to override"},
        {"moves_override.tf", "moved {\n  from = azurerm_subnet.a\n  to   = azurerm_subnet.b\n}\n",
         "moved blocks are not allowed in an override file"},
        {"moved-module.tf", "moved {\n  from = module.vnet-a\n  to   = module.vnet-b\n}\n",
         "moved object still exists: module.vnet-a"},
        {"sub.tf", "not { HCL", "", "", "", true},
        {"sub.tf.json", "{", "", "", "", true},
        {"moves-a.tf", moveIn, "", "moves-b.tf", moveIn},
        {"moves-a.tf", moveIn, "", "moves-b.tf.json", R"({"moved": [{"from": "module.vnet-old", "to": "module.vnet-a"}]})"},
        {"moves-a.tf", moveIn, "module.vnet-old is moved twice", "moves-b.tf",
         "moved {\n  from = module.vnet-old\n  to   = module.vnet_b\n}\n"},
    };
    for (const auto& c : cases) {
        TempDir t;
        writeAccount(t.path, Variant{});
        put(c.isFolder ? t.path / "acct" / c.file / "notes.tf" : t.path / "acct" / c.file, c.text);
        if (!c.otherFile.empty()) put(t.path / "acct" / c.otherFile, c.otherText);
        const auto r = tqtest::checkHcl({(t.path / "acct").string()});
        const std::string all = tqtest::joinErrors(r);
        EXPECT_EQ(r.ok, c.error.empty()) << c.file << ":\n" << all;
        if (!c.error.empty()) {
            EXPECT_NE(all.find(c.error), std::string::npos) << c.file << ":\n" << all;
        }
    }
}

TEST(TerraformText, EveryVariantIsAsTerraformFmtWritesIt) {
    TQ_SKIP_WITHOUT_NODE();
    const Variant variants[] = {
        {.arm = "4.10.0"},
        {.ssm = false, .alias = false, .onboard = false, .cloud = false, .s3 = true},
        {.pre = true, .arm = "~> 3.90", .ssm = false, .cloud = false},
    };
    for (const auto& v : variants) {
        SCOPED_TRACE(v.arm);
        TempDir t;
        writeAccount(t.path, v);
        const auto r = tqtest::checkHcl({(t.path / "acct").string()});
        EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
        // The parser reads string literals in their composed form, as Terraform does.
        const Value tables = r.files.value((t.path / "acct" / "vnet-a-route-tables.auto.tfvars").string(), Value());
        EXPECT_EQ(tables.value(Value::json_pointer("/route_tables_vnet-a/nimbara-rt.odd_1/tags/na\xc3\xafve"), Value()), "combining")
            << tables.dump();
    }
}

// The switch-over changes only the value of the switch mark and appends blocks as terraform fmt
// writes them: the VNet file stays as the formatter writes it, CRLF line ends included, and the
// revert's flip gives the very bytes back.
TEST(TerraformText, SwitchOverKeepsTheVnetFileAsTerraformFmtWritesIt) {
    TQ_SKIP_WITHOUT_NODE();
    for (const bool crlf : {false, true}) {
        SCOPED_TRACE(crlf ? "CRLF" : "LF");
        TempDir t;
        writeAccount(t.path, Variant{});
        const fs::path acct = t.path / "acct";
        std::string discovered = readFile(acct / "vnet-a.tf");
        if (crlf) {
            std::string converted;
            for (const char c : discovered) converted += c == '\n' ? std::string("\r\n") : std::string(1, c);
            discovered = converted;
            put(acct / "vnet-a.tf", discovered);
        }
        tq::CrossCloudBasekit::Common::setupTargetFolder({{"terraform", {{"terraform_output", t.path.string()}}}}, "in.yaml",
                                                         acct.string());
        FileWriter w;
        w.setSwitchTrafficTargetFolder();
        w.updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", true}});
        std::string marked = discovered;
        const std::string mark = "switch_traffic = false";
        ASSERT_NE(marked.find(mark), std::string::npos);
        marked.replace(marked.find(mark), mark.size(), "switch_traffic = true");
        EXPECT_EQ(readFile(acct / "vnet-a.tf"), marked);
        w.createImportAttachment(Value{{"vnet_name", "vnet-a"}, {"spoke_gw_name", "spoke \"a\""}, {"transit_gw_name", "t"}});
        w.createDomainAssociation(Value{{"vnet_name", "vnet-a"}, {"attachment_name", "spoke \"a\""}, {"domain", "prod"}});
        w.flushAccountFiles();
        const auto r = tqtest::checkHcl({acct.string()});
        EXPECT_TRUE(r.ok) << tqtest::joinErrors(r);
        put(acct / "vnet-a.tf", marked);
        w.updateSwitchTraffic(Value{{"vnet_name", "vnet-a"}, {"switch_traffic", false}});
        EXPECT_EQ(readFile(acct / "vnet-a.tf"), discovered);
    }
    tq::arm::res::Globals::resetForTests();
}
