// One VNet's collection of route-table models: keyed by the copied table's resource id.
#include <gtest/gtest.h>

#include "tq/arm/pathbooks.h"

using tq::arm::Pathbook;
using tq::arm::Pathbooks;

namespace {
std::string rtId(const std::string& rg, const std::string& name) {
    return "/subscriptions/s1/resourceGroups/" + rg + "/providers/Microsoft.Network/routeTables/" + name;
}

std::shared_ptr<Pathbook> model(const std::string& rg, const std::string& name) {
    auto pb = std::make_shared<Pathbook>(name, nullptr, "vnet1", "web", std::nullopt);
    if (!rg.empty()) pb->setSourceId(rtId(rg, name));
    return pb;
}
}  // namespace

TEST(PathbookCollection, NamesakesOfOtherResourceGroupsAreOtherTables) {
    Pathbooks books("vnet1");
    auto dev = model("rg-dev", "rt-web");
    books.add(dev);
    EXPECT_EQ(books.get(rtId("rg-dev", "rt-web")), dev);
    EXPECT_EQ(books.get(rtId("RG-DEV", "RT-WEB")), dev);  // ids compared as Azure compares them
    EXPECT_EQ(books.get(rtId("rg-prod", "rt-web")), nullptr);
    EXPECT_EQ(books.get("rt-web"), dev);  // by name, as before

    auto prod = model("rg-prod", "rt-web");
    books.add(prod);
    ASSERT_EQ(books.getPathbookCount(), 2);
    EXPECT_EQ(books.get(rtId("rg-prod", "rt-web")), prod);

    // The same table again replaces its model in place.
    auto again = model("RG-DEV", "rt-web");
    books.add(again);
    ASSERT_EQ(books.getPathbookCount(), 2);
    EXPECT_EQ(books.rTables[0].second, again);

    // A model without a source id is keyed by its table name.
    Pathbooks plain("vnet1");
    plain.add(model("", "rt-a"));
    auto replaced = model("", "rt-a");
    plain.add(replaced);
    ASSERT_EQ(plain.getPathbookCount(), 1);
    EXPECT_EQ(plain.get(rtId("any-rg", "rt-a")), replaced);
}
