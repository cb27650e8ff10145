// The simulated plan and apply read the references and moved blocks of a folder's files a
// character at a time: text of any length is read, never a crash; the same move given in two
// files moves the state once.
#include <gtest/gtest.h>

#include "fakecloud/Apply.h"
#include "fakecloud/TfRefs.h"
#include "fakecloud/TfState.h"

using fakecloud::azurermAlias;
using fakecloud::wholeReference;
using tq::Value;

namespace {

// The length of the long names and labels in the cases below.
const size_t kLong = 200000;

}  // namespace

TEST(FakeTerraformText, WholeReferencesOfAnyLength) {
    struct Case {
        std::string text, before, after;
        std::optional<std::string> name;
    };
    const std::string longName(kLong, 'n');
    // A name is returned only when the whole text is "${", before, the name, after and "}". An
    // empty name, a space, text outside the braces, the wrong suffix, a missing closing brace or a
    // dot inside the name all give nullopt.
    const std::vector<Case> cases = {
        {"${var.route_tables_vnet-a}", "var.", "", "route_tables_vnet-a"},
        {"${var.}", "var.", "", std::nullopt},
        {"${var.a b}", "var.", "", std::nullopt},
        {"${var.a}x", "var.", "", std::nullopt},
        {"x${var.a}", "var.", "", std::nullopt},
        {"${data.azurerm_virtual_network.v.name}", "data.azurerm_virtual_network.", ".name", "v"},
        {"${data.azurerm_virtual_network.v.id}", "data.azurerm_virtual_network.", ".name", std::nullopt},
        {"${azurerm_subnet." + longName + ".id}", "azurerm_subnet.", ".id", longName},
        {"${azurerm_subnet." + longName + ".id", "azurerm_subnet.", ".id", std::nullopt},
        {"${azurerm_subnet." + longName + "." + longName + ".id}", "azurerm_subnet.", ".id", std::nullopt},
    };
    // Only the first 60 characters are shown, so a failing long case stays readable.
    for (const auto& c : cases) EXPECT_EQ(wholeReference(c.text, c.before, c.after), c.name) << c.text.substr(0, 60);

    // Plain "${azurerm}" gives an empty alias, and "${azurerm.x}" gives x. An empty alias or one
    // with a dot gives nullopt.
    EXPECT_EQ(azurermAlias("${azurerm}"), std::string());
    EXPECT_EQ(azurermAlias("${azurerm.acct-1}"), std::string("acct-1"));
    EXPECT_EQ(azurermAlias("${azurerm.}"), std::nullopt);
    EXPECT_EQ(azurermAlias("${azurerm.a.b}"), std::nullopt);
    EXPECT_EQ(azurermAlias("${azurerm." + longName + "}"), longName);
}

TEST(FakeTerraformText, MovedBlocksOfAnyLengthAndTheSameMoveTwice) {
    const std::string folder = "/acct";
    const auto move = [](const std::string& from, const std::string& to) {
        return Value{{"moved", Value::array({Value{{"from", "${" + from + "}"}, {"to", "${" + to + "}"}}})}};
    };
    const std::string longLabel(kLong, 'a');
    const Value files = {{"/acct/a.tf", move("azurerm_subnet.old", "azurerm_subnet.new")},
                         {"/acct/b.tf", move("azurerm_subnet.old", "azurerm_subnet.new")},
                         {"/acct/c.tf", move(longLabel + ".b", "c.d")},
                         {"/other/d.tf", move("azurerm_subnet.x", "azurerm_subnet.y")}};
    // Only files under /acct are read. The duplicate move in a.tf and b.tf is kept twice.
    const auto moves = fakecloud::movedBlocks(files, folder);
    EXPECT_EQ(moves, (std::vector<std::pair<std::string, std::string>>{{"azurerm_subnet.old", "azurerm_subnet.new"},
                                                                       {"azurerm_subnet.old", "azurerm_subnet.new"},
                                                                       {longLabel + ".b", "c.d"}}));
    fakecloud::TfState state;
    state.ids = {{"azurerm_subnet.old", "/subscriptions/s/x"}};
    // The first move renames the state entry; the second finds azurerm_subnet.old gone, so only
    // one move is reported as made.
    const auto made = fakecloud::applyMoves(state, moves);
    EXPECT_EQ(made, (std::vector<std::pair<std::string, std::string>>{{"azurerm_subnet.old", "azurerm_subnet.new"}}));
    EXPECT_EQ(state.ids, (std::map<std::string, std::string>{{"azurerm_subnet.new", "/subscriptions/s/x"}}));

    // Addresses with more than two parts, a module prefix or an index are refused with ApplyError.
    for (const std::string& beyond : {longLabel + ".b.c", "module." + longLabel + ".x.y", longLabel + "[0]"}) {
        const Value odd = {{"/acct/e.tf", move(beyond, "c.d")}};
        EXPECT_THROW(fakecloud::movedBlocks(odd, folder), fakecloud::ApplyError) << beyond.substr(0, 40);
    }
}
