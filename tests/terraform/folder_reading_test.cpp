// Reading the account folder's Terraform files back: any layout Terraform accepts gives the
// subnets and moves the writer's own layout gives, and the moved blocks the folder holds stay
// while they can act.
#include <gtest/gtest.h>

#include <filesystem>

#include "tq/arm/terraform/AddressMoves.h"
#include "tq/core/HclReader.h"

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
        EXPECT_EQ(f.resources, std::set<std::string>{"azurerm_subnet.vnet__5Fprod_web"}) << what;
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
