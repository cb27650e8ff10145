// Reading the account folder's Terraform files back: any layout Terraform accepts gives the
// subnets and moves the writer's own layout gives, and the moved blocks the folder holds stay
// while they can act.
#include <gtest/gtest.h>

#include <filesystem>
#include <tuple>

#include "tq/arm/terraform/AddressMoves.h"
#include "tq/core/HclReader.h"
#include "tq/core/Value.h"

using namespace tq::arm::tf;

namespace {

const std::string kSub = "5e1f0c2a-0000-4000-8000-000000000001";
const std::string kWebId =
    "/subscriptions/" + kSub + "/resourceGroups/rg-prod/providers/Microsoft.Network/virtualNetworks/vnet_prod/subnets/web";

// The writer's own text of subnet web of vnet_prod at its address now.
const std::string kWritten = R"(resource "azurerm_subnet" "vnet__5Fprod_web" {
  provider             = azurerm.acct-1
  name                 = "web"
  resource_group_name  = "rg-prod"
  virtual_network_name = data.azurerm_virtual_network.vnet_prod.name
  address_prefixes     = ["10.5.2.0/24"]

  lifecycle {
    prevent_destroy = true
  }
}
)";

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(FolderReading, HandEditsTerraformAcceptsReadAsTheWritersText) {
    const std::vector<std::pair<std::string, std::string>> edits = {
        {"as written", kWritten},
        {"CRLF line ends", replaced(kWritten, "\n", "\r\n")},
        {"name= without blanks", replaced(kWritten, "name                 = ", "name=")},
        {"comments after { and after values",
         replaced(replaced(kWritten, "\"vnet__5Fprod_web\" {", "\"vnet__5Fprod_web\" { # web tier"),
                  "\"rg-prod\"", "\"rg-prod\" // owned by the network team /* } */")},
        {"block comments and blank lines",
         "/* subnets of vnet_prod\n   resource \"azurerm_subnet\" \"x\" { */\n\n" + replaced(kWritten, "  lifecycle", "\n\n  lifecycle")},
        {"attributes in another order, one-line blocks",
         "resource \"azurerm_subnet\" \"vnet__5Fprod_web\" {\n"
         "  virtual_network_name = data.azurerm_virtual_network.vnet_prod.name\n"
         "  address_prefixes = [\n    \"10.5.2.0/24\", # the only one\n  ]\n"
         "  resource_group_name = \"rg-\\u0070rod\"\n  name = \"web\"\n"
         "  lifecycle { prevent_destroy = true }\n}\n"},
        {"a heredoc and a template elsewhere",
         kWritten + "\nlocals {\n  note = <<-EOT\n    resource \"azurerm_subnet\" \"y\" {\n    EOT\n"
                    "  tag = \"${var.a}-{x}\"\n  m = { a = 1, b = [2, 3] }\n}\n"},
    };
    for (const auto& [what, text] : edits) {
        const FolderFile f = readFolderFile(text, kSub);
        ASSERT_EQ(f.subnets.size(), 1u) << what;
        const FolderSubnet& s = f.subnets.front();
        EXPECT_EQ(s.label, "vnet__5Fprod_web") << what;
        EXPECT_EQ(s.earlier, "vnet_prod_web") << what;
        EXPECT_EQ(s.id, kWebId) << what;
        EXPECT_EQ(s.owner, "subnet web of vnet vnet_prod") << what;
        EXPECT_EQ(f.addresses, std::set<std::string>{"azurerm_subnet.vnet__5Fprod_web"}) << what;
    }

    // The earlier release's label reads as its own earlier address; names that are not written
    // out plainly give no earlier address at all.
    const FolderSubnet earlier = readFolderFile(replaced(kWritten, "\"vnet__5Fprod_web\"", "\"vnet_prod_web\""), kSub).subnets.at(0);
    EXPECT_EQ(earlier.label, "vnet_prod_web");
    EXPECT_EQ(earlier.earlier, "vnet_prod_web");
    for (const char* name : {"\"${local.web}\"", "local.web", "\"w\" ? \"eb\" : \"\""}) {
        const FolderSubnet s = readFolderFile(replaced(kWritten, "\"web\"", name), kSub).subnets.at(0);
        EXPECT_EQ(s.earlier, s.label) << name;
    }
}

TEST(FolderReading, TextThatIsNotHclIsRefusedWithItsLine) {
    const std::vector<std::pair<std::string, size_t>> broken = {
        {kWritten.substr(0, kWritten.size() - 2), 11},                    // the block is not closed
        {replaced(kWritten, "\"rg-prod\"", "\"rg-prod"), 4},              // nor a string
        {replaced(kWritten, "[\"10.5.2.0/24\"]", "[\"10.5.2.0/24\""), 11},  // nor a bracket
        {"/* a comment\n\n" + kWritten, 1},
        {replaced(kWritten, "  name ", "  name name "), 3},
        {kWritten + "x = <<EOT\nnever closed\n", 12},
    };
    for (const auto& [text, line] : broken) {
        try {
            readFolderFile(text, kSub);
            ADD_FAILURE() << text;
        } catch (const tq::hcl::SyntaxError& e) {
            EXPECT_EQ(e.line(), line) << e.what() << "\n" << text;
        }
    }
}

TEST(FolderReading, LiteralStringsAreUnescapedAsTerraformReadsThem) {
    const auto literal = [](const std::string& text) {
        return tq::hcl::literalString(tq::hcl::parse("a = " + text + "\n").attributes.at(0).value);
    };
    EXPECT_EQ(literal(R"("a\"b\\c\n")"), std::optional<std::string>("a\"b\\c\n"));
    EXPECT_EQ(literal(R"("caf\u00e9 \U0001F600")"), std::optional<std::string>("caf\xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_EQ(literal(R"("$${x} %%{y}")"), std::optional<std::string>("${x} %{y}"));
    EXPECT_EQ(literal(R"("${x}")"), std::nullopt);
    EXPECT_EQ(literal(R"("a" + "b")"), std::nullopt);
    EXPECT_EQ(literal(R"("\u00e")"), std::nullopt);
}

TEST(FolderReading, MovedBlocksTheFolderHoldsStayWhileTheyCanAct) {
    const std::string held =
        "# heading\r\nmoved {\r\n  from = azurerm_subnet.vnet_prod_web // by hand\r\n  to=azurerm_subnet.vnet__5Fprod_web\r\n}\r\n"
        "moved { \n from = azurerm_subnet.gone_a\n to = azurerm_subnet.gone\n}\n"
        "moved {\n  from = azurerm_subnet.taken_a\n  to   = azurerm_subnet.taken\n}\n"
        "moved {\n  from = azurerm_subnet.x[0]\n  to   = azurerm_subnet.x\n}\n";
    const auto previous = readMovedBlocks(held);
    ASSERT_EQ(previous.size(), 4u);
    EXPECT_EQ(previous[0].from, "azurerm_subnet.vnet_prod_web");
    EXPECT_EQ(previous[0].to, "azurerm_subnet.vnet__5Fprod_web");

    // vnet_prod's file could not tell its names: its block stays. "gone" is no longer declared,
    // "taken_a" is declared now; the instance form is the operator's and stays as written.
    const std::vector<FolderSubnet> folder = {{"vnet__5Fprod_web", "vnet__5Fprod_web", "", "azurerm_subnet.vnet__5Fprod_web"},
                                              {"taken", "taken", "", "azurerm_subnet.taken"},
                                              {"taken_a", "taken_a", "", "azurerm_subnet.taken_a"},
                                              {"x", "x", "", "azurerm_subnet.x"}};
    const std::set<std::string> declared = {"azurerm_subnet.vnet__5Fprod_web", "azurerm_subnet.taken", "azurerm_subnet.taken_a",
                                            "azurerm_subnet.x"};
    const SubnetMoves moves = subnetMoves(folder, previous, declared);
    EXPECT_EQ(moves.movedBlocks,
              "moved {\n  from = azurerm_subnet.vnet_prod_web\n  to   = azurerm_subnet.vnet__5Fprod_web\n}\n\n"
              "moved {\n  from = azurerm_subnet.x[0]\n  to   = azurerm_subnet.x\n}\n");

    // A block made now from the subnet's names takes the place of a kept one of either address.
    const std::vector<FolderSubnet> readable = {{"vnet__5Fprod_web", "vnet_prod_web", kWebId, "subnet web of vnet vnet_prod"}};
    const std::vector<MovedBlock> other = {{"azurerm_subnet.other", "azurerm_subnet.vnet__5Fprod_web", ""}};
    EXPECT_EQ(subnetMoves(readable, other, {"azurerm_subnet.vnet__5Fprod_web"}).movedBlocks,
              "moved {\n  from = azurerm_subnet.vnet_prod_web\n  to   = azurerm_subnet.vnet__5Fprod_web\n}\n");
}

namespace {

// kWritten in Terraform's JSON syntax, with its blocks' levels given as `levels` makes them.
std::string jsonSubnet(const std::string& name = "web") {
    return R"({"provider": "${azurerm.acct-1}", "name": ")" + name +
           R"(", "resource_group_name": "rg-prod",
       "virtual_network_name": "${data.azurerm_virtual_network.vnet_prod.name}",
       "address_prefixes": ["10.5.2.0/24"], "lifecycle": {"prevent_destroy": true}})";
}

}  // namespace

TEST(FolderReading, JsonSyntaxReadsAsTheNativeText) {
    const std::string body = jsonSubnet();
    const std::vector<std::pair<std::string, std::string>> forms = {
        {"objects", R"({"resource": {"azurerm_subnet": {"vnet__5Fprod_web": )" + body + "}}}"},
        {"an array of types", R"({"resource": [{"azurerm_subnet": {"vnet__5Fprod_web": )" + body + "}}]}"},
        {"an array of labels", R"({"resource": {"azurerm_subnet": [{"vnet__5Fprod_web": )" + body + "}]}}"},
        {"an array of bodies", R"({"resource": {"azurerm_subnet": {"vnet__5Fprod_web": [)" + body + "]}}}"},
        {"comments", R"({"//": "subnets of vnet_prod", "resource": {"azurerm_subnet": {"//": "web tier", "vnet__5Fprod_web": )" +
                         body + "}}}"},
    };
    for (const auto& [what, text] : forms) {
        const FolderFile f = readJsonFolderFile(text, kSub);
        ASSERT_EQ(f.subnets.size(), 1u) << what;
        const FolderSubnet& s = f.subnets.front();
        EXPECT_EQ(s.label, "vnet__5Fprod_web") << what;
        EXPECT_EQ(s.earlier, "vnet_prod_web") << what;
        EXPECT_EQ(s.id, kWebId) << what;
        EXPECT_EQ(s.owner, "subnet web of vnet vnet_prod") << what;
        EXPECT_EQ(f.addresses, std::set<std::string>{"azurerm_subnet.vnet__5Fprod_web"}) << what;
        EXPECT_TRUE(f.moves.empty()) << what;
    }

    // A name given as a template is not written out plainly: nothing is computed to move to it.
    for (const char* name : {"${local.web}", "w%{if true}eb%{endif}", "$${web}"}) {
        const std::string text = R"({"resource": {"azurerm_subnet": {"vnet__5Fprod_web": )" + jsonSubnet(name) + "}}}";
        const FolderSubnet s = readJsonFolderFile(text, kSub).subnets.at(0);
        EXPECT_EQ(s.earlier, s.label) << name;
        EXPECT_EQ(s.id, "") << name;
    }
}

TEST(FolderReading, EveryDeclaredAddressCountsInEitherSyntax) {
    const std::set<std::string> want = {"azurerm_subnet.vnet__5Fprod_web", "data.azurerm_virtual_network.vnet_prod",
                                        "module.vnet_prod", "azurerm_route_table.rt"};
    const std::string native = kWritten +
                               "\ndata \"azurerm_virtual_network\" \"vnet_prod\" {\n  name = \"vnet_prod\"\n}\n"
                               "\nmodule \"vnet_prod\" {\n  source = \"../m\"\n}\n"
                               "\nresource \"azurerm_route_table\" \"rt\" {}\n"
                               "\nvariable \"v\" {}\n\noutput \"o\" {\n  value = 1\n}\n"
                               "\nmoved {\n  from = azurerm_subnet.a\n  to   = azurerm_subnet.b\n}\n";
    EXPECT_EQ(readFolderFile(native, kSub).addresses, want);
    const std::string json = R"({"resource": {"azurerm_subnet": {"vnet__5Fprod_web": )" + jsonSubnet() +
                             R"(}, "azurerm_route_table": {"rt": {}}},
        "data": {"azurerm_virtual_network": {"vnet_prod": {"name": "vnet_prod"}}},
        "module": [{"vnet_prod": {"source": "../m"}}],
        "variable": {"v": {}}, "output": {"o": {"value": 1}}})";
    EXPECT_EQ(readJsonFolderFile(json, kSub).addresses, want);

    // A moved block stays while its new address is declared, a module call as any other.
    const std::vector<MovedBlock> held = readMovedBlocks("moved {\n  from = module.vnet-prod-old\n  to = module.vnet_prod\n}\n");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(subnetMoves({}, held, want).movedBlocks, "moved {\n  from = module.vnet-prod-old\n  to   = module.vnet_prod\n}\n");
    EXPECT_EQ(subnetMoves({}, held, {"azurerm_subnet.vnet__5Fprod_web"}).movedBlocks, "");
    EXPECT_EQ(subnetMoves({}, held, {"module.vnet_prod", "module.vnet-prod-old"}).movedBlocks, "");
}

TEST(FolderReading, JsonMovedBlocksHoldTheirAddressesAsStrings) {
    const FolderFile one = readJsonFolderFile(R"({"moved": {"from": "azurerm_subnet.a", "to": "azurerm_subnet.b"}})", kSub);
    ASSERT_EQ(one.moves.size(), 1u);
    EXPECT_EQ(one.moves[0].from, "azurerm_subnet.a");
    EXPECT_EQ(one.moves[0].to, "azurerm_subnet.b");
    EXPECT_EQ(one.moves[0].text, "");
    const FolderFile two = readJsonFolderFile(
        R"({"moved": [{"from": "module.old", "to": "module.new"}, {"//": "by hand", "from": "azurerm_subnet.x[0]", "to": "azurerm_subnet.x"}]})",
        kSub);
    ASSERT_EQ(two.moves.size(), 2u);
    EXPECT_EQ(two.moves[0].from, "module.old");
    EXPECT_EQ(two.moves[0].to, "module.new");
    EXPECT_EQ(two.moves[1].text, "moved {\n  from = azurerm_subnet.x[0]\n  to   = azurerm_subnet.x\n}\n");
}

// The reference of a subnet's virtual_network_name and the ends of a moved block, in every form
// and of any length: a plain one is read, any other taken as not written out plainly.
TEST(FolderReading, JsonReferencesAndMovesOfAnyLengthAreRead) {
    const size_t n = 200000;
    const auto subnetIn = [&](const std::string& reference) {
        const std::string text = R"({"resource": {"azurerm_subnet": {"vnet__5Fprod_web": {"name": "web", "resource_group_name": )"
                                 R"("rg-prod", "virtual_network_name": )" + tq::Value(reference).dump() + "}}}}";
        return readJsonFolderFile(text, kSub).subnets.at(0);
    };
    std::string many = "${";
    for (size_t i = 0; i < n; ++i) many += "a.";
    const std::vector<std::pair<std::string, std::string>> references = {  // reference, the subnet's id
        {"${data.azurerm_virtual_network.vnet_prod.name}", kWebId},
        {"${ data.azurerm_virtual_network.vnet_prod.name\n}", kWebId},
        {"${data.azurerm_virtual_network.vnet_prod.name}x", ""},
        {"${data.azurerm_virtual_network.vnet_prod..name}", ""},
        {"${data.azurerm_virtual_network.vnet_prod.name", ""},
        {"${data.azurerm_virtual_network.1vnet.name}", ""},
        {many + "a}", ""},
        {many + "}", ""},
        {"${ " + std::string(n, ' ') + "data.azurerm_virtual_network.vnet_prod.name" + std::string(n, '\t') + "}", kWebId},
    };
    for (const auto& [reference, id] : references) EXPECT_EQ(subnetIn(reference).id, id) << reference.substr(0, 60);

    const std::string longLabel(n, 'a');
    const std::vector<std::tuple<std::string, std::string, bool>> moves = {  // from, to, plain
        {"azurerm_subnet.a", "azurerm_subnet.b", true},
        {longLabel + ".b", "c.d", true},
        {"c.d", "azurerm_subnet." + longLabel, true},
        {longLabel + ".b.c", "c.d", false},
        {"module." + longLabel + ".x.y", "c.d", false},
        {"azurerm_subnet.x[0]", "c.d", false},
        {longLabel + "[0]", "c.d", false},
    };
    for (const auto& [from, to, plain] : moves) {
        const std::string text = R"({"moved": [{"from": )" + tq::Value(from).dump() + R"(, "to": )" + tq::Value(to).dump() + "}]}";
        const FolderFile f = readJsonFolderFile(text, kSub);
        ASSERT_EQ(f.moves.size(), 1u);
        EXPECT_EQ(f.moves[0].text.empty(), plain) << from.substr(0, 40) << " -> " << to.substr(0, 40);
    }
}

TEST(FolderReading, JsonThatCannotBeReadReliablyIsRefused) {
    const std::string subnet = R"({"resource": {"azurerm_subnet": {"vnet__5Fprod_web": )" + jsonSubnet() + "}}}";
    const std::vector<std::pair<std::string, std::string>> refused = {
        {subnet.substr(0, subnet.size() - 1), "not valid JSON: line 3, column"},
        {"resource \"azurerm_subnet\" \"a\" {}\n", "not valid JSON: line 1, column 1"},
        {"[" + subnet + "]", "the file is not a JSON object"},
        {R"({"resource": {"azurerm_subnet": {"a": {"name": "x"}, "a": {"name": "y"}}}})", "it repeats the key \"a\" in one object, which tq-discovery cannot read unambiguously"},
        {R"({"resource": {"azurerm_subnet": {"a": {"name": "x", "name": "y"}}}})", "it repeats the key \"name\" in one object, which tq-discovery cannot read unambiguously"},
        {R"({"resource": {"azurerm_subnet": {"a": "x"}}})", "azurerm_subnet.a: a block body must be an object"},
        {R"({"resource": {"azurerm_subnet": ["a"]}})", "resource.azurerm_subnet: expected an object or an array of objects"},
        {R"({"module": {"m": [1]}})", "module.m: a block body must be an object"},
        {R"({"moved": [{"from": "azurerm_subnet.a"}]})", "moved: \"to\" must be a string"},
    };
    for (const auto& [text, message] : refused) {
        try {
            readJsonFolderFile(text, kSub);
            ADD_FAILURE() << text;
        } catch (const ConfigFileError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what() << "\n" << text;
        }
    }
}
