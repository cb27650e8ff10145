// Terraform labels made from outside names, and the azurerm release a constraint installs.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>

#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/ProviderVersion.h"

using namespace tq::arm::tf;

TEST(Labels, EveryNameGetsItsOwnValidLabel) {
    struct Case {
        std::string name, label;
    };
    const std::vector<Case> cases = {
        {"spoke-app", "spoke-app"},  // plain names keep their form
        {"app_1", "app_1"},
        {"_x", "_x"},
        {"hub.a", "hub__2Ea"},
        {"1vnet", "__31vnet"},
        {"a.1", "a__2E1"},
        {"a_1", "a_1"},
        {"a__2E1", "a__5F__5F2E1"},  // looks encoded: encoded itself
        {"-x", "__2Dx"},
        {"a b/\"c", "a__20b__2F__22c"},
        {"", "__"},
    };
    const std::regex identifier("^[A-Za-z_][A-Za-z0-9_-]*$");
    std::set<std::string> labels;
    for (const auto& c : cases) {
        EXPECT_EQ(tfLabel(c.name), c.label) << c.name;
        EXPECT_TRUE(std::regex_match(tfLabel(c.name), identifier)) << c.name;
        labels.insert(tfLabel(c.name));
    }
    EXPECT_EQ(labels.size(), cases.size());  // no two names share a label

    EXPECT_EQ(moduleLabel("1vnet"), "__31vnet");
    EXPECT_EQ(routeTablesVariable("hub.a"), "route_tables_hub__2Ea");
    EXPECT_EQ(subnetLabel("spoke-app", "app-1"), "spoke-app_app-1");
    EXPECT_NE(subnetLabel("hub.a", "a.1"), subnetLabel("hub.a", "a_1"));
    EXPECT_EQ(subnetLabel("hub.a", "a.1"), "hub__2Ea_a__2E1");
}

TEST(Labels, SubnetLabelsNeverMeet) {
    // Bare VNet names and subnets that are not plain names beginning with "_" keep their labels.
    EXPECT_EQ(subnetLabel("a", "b_c"), "a_b_c");
    EXPECT_EQ(subnetLabel("a_b", "c"), "a__5Fb_c");
    EXPECT_EQ(subnetLabel("1vnet", "s1"), "__31vnet_s1");
    EXPECT_EQ(subnetLabel("a", "_2E_b"), "a___5F2E__5Fb");
    EXPECT_NE(subnetLabel("a.", "b"), subnetLabel("a", "_2E_b"));

    // Every pair of short names over the characters that make labels ambiguous.
    const std::string alphabet = "a_.1-E";
    std::vector<std::string> names = {""};
    for (size_t from = 0, length = 1; length <= 3; ++length) {
        const size_t to = names.size();
        for (size_t i = from; i < to; ++i)
            for (char c : alphabet) names.push_back(names[i] + c);
        from = to;
    }
    names.push_back("2E");
    names.push_back("_2E");
    names.push_back("_2E_b");
    const std::regex identifier("^[A-Za-z_][A-Za-z0-9_-]*$");
    std::map<std::string, std::pair<std::string, std::string>> seen;
    for (const auto& v : names) {
        for (const auto& s : names) {
            const std::string label = subnetLabel(v, s);
            ASSERT_TRUE(std::regex_match(label, identifier)) << "'" << v << "' + '" << s << "': " << label;
            const auto [it, added] = seen.emplace(label, std::make_pair(v, s));
            ASSERT_TRUE(added) << label << ": '" << v << "' + '" << s << "' and '" << it->second.first << "' + '"
                               << it->second.second << "'";
        }
    }
}

TEST(Labels, EarlierSubnetLabelIsTheLabelOldFoldersHold) {
    // Literal labels that folders written before the injective rule hold.
    struct Case {
        const char *vnet, *subnet, *earlier, *now;
    };
    const std::vector<Case> cases = {
        {"spoke-app", "app-1", "spoke-app_app-1", "spoke-app_app-1"},      // bare VNet: unchanged
        {"hub.a", "a.1", "hub__2Ea_a__2E1", "hub__2Ea_a__2E1"},            // encoded VNet: unchanged
        {"spoke_data", "data-1", "spoke_data_data-1", "spoke__5Fdata_data-1"},
        {"vnet_prod", "web", "vnet_prod_web", "vnet__5Fprod_web"},
        {"a", "_x", "a__x", "a___5Fx"},                                    // subnet beginning with "_"
        {"a_b", "c", "a_b_c", "a__5Fb_c"},
        {"a", "b_c", "a_b_c", "a_b_c"},                                    // the pair that once met
    };
    for (const auto& c : cases) {
        EXPECT_EQ(earlierSubnetLabel(c.vnet, c.subnet), c.earlier) << c.vnet << " + " << c.subnet;
        EXPECT_EQ(subnetLabel(c.vnet, c.subnet), c.now) << c.vnet << " + " << c.subnet;
    }
}

TEST(Labels, RegistryReportsASecondOwner) {
    LabelRegistry r;
    std::string holder;
    EXPECT_TRUE(r.claim("a_b_c", "subnet c of vnet a_b"));
    EXPECT_TRUE(r.claim("a_b_c", "subnet c of vnet a_b"));  // the same owner again
    EXPECT_FALSE(r.claim("a_b_c", "subnet b_c of vnet a", &holder));
    EXPECT_EQ(holder, "subnet c of vnet a_b");
    r.clear();
    EXPECT_TRUE(r.claim("a_b_c", "subnet b_c of vnet a"));
}

TEST(ProviderVersion, NewestReleaseTheConstraintAdmits) {
    struct Case {
        std::string constraint;
        long major, minor;
    };
    const std::vector<Case> cases = {
        {"3.90.0", 3, 90},
        {"= 3.110.1", 3, 110},
        {"~> 3.90", 3, 117},  // the last 3.x release
        {"~> 3.90.0", 3, 90},
        {">= 3.90", 4, 9999},  // no upper bound: the newest major
        {">= 3.90, < 4.0", 3, 117},
        {">= 3.90, < 3.108", 3, 107},
        {"<= 3.100.2, >= 3.1", 3, 100},
        {"~> 4.1", 4, 9999},
        {"~> 4.1.0", 4, 1},
        {">= 5.0", 5, 9999},
        {"latest", 3, 117},  // no version in the text: the 3.x names are kept
    };
    for (const auto& c : cases) {
        const ProviderRelease r = newestAdmittedArmRelease(c.constraint);
        EXPECT_EQ(r.major, c.major) << c.constraint;
        EXPECT_EQ(r.minor, c.minor) << c.constraint;
    }
}
