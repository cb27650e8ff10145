// Azure locations: the data file knows those of every cloud, and a VNet in a location it does
// not know is skipped with a line naming both while the run goes on.
#include <gtest/gtest.h>

#include <set>

#include "Harness.h"

using namespace e2e;

TEST(Locations, DataFileListsTheLocationsOfPublicGovernmentAndChinaClouds) {
    const Value regions = Value::parse(slurp(fs::path(TQ_SOURCE_DIR) / "data" / "azure_data" / "input.json"))["REGION"];
    const std::vector<std::pair<std::string, std::string>> expected = {
        // Azure China
        {"chinaeast", "China East"}, {"chinaeast2", "China East 2"}, {"chinaeast3", "China East 3"},
        {"chinanorth", "China North"}, {"chinanorth2", "China North 2"}, {"chinanorth3", "China North 3"},
        // Azure US Government
        {"usgovvirginia", "USGov Virginia"}, {"usgovarizona", "USGov Arizona"}, {"usgovtexas", "USGov Texas"},
        {"usgoviowa", "USGov Iowa"}, {"usdodeast", "USDoD East"}, {"usdodcentral", "USDoD Central"},
        // newer public regions
        {"austriaeast", "Austria East"}, {"belgiumcentral", "Belgium Central"}, {"chilecentral", "Chile Central"},
        {"indonesiacentral", "Indonesia Central"}, {"malaysiawest", "Malaysia West"}, {"mexicocentral", "Mexico Central"},
        {"newzealandnorth", "New Zealand North"}, {"spaincentral", "Spain Central"}, {"taiwannorth", "Taiwan North"},
        {"centraluseuap", "Central US EUAP"}, {"eastus2euap", "East US 2 EUAP"},
        // regions Azure lists with restricted access or before they open
        {"denmarkeast", "Denmark East"}, {"saudiarabiaeast", "Saudi Arabia East"}, {"eastus3", "East US 3"},
        {"northeastus5", "Northeast US 5"}, {"southeastus", "Southeast US"}, {"southeastus3", "Southeast US 3"},
        {"southeastus5", "Southeast US 5"}, {"southwestus", "Southwest US"}, {"southcentralus2", "South Central US 2"},
        {"eastusslv", "East US SLV"}, {"westcentralusfre", "West Central US FRE"}, {"finlandcentral", "Finland Central"},
        {"indiasouthcentral", "India South Central"}, {"singaporecentral", "Singapore Central"},
        {"singaporenorth", "Singapore North"}, {"southeastasia3", "Southeast Asia 3"}, {"northeurope3", "North Europe 3"},
    };
    for (const auto& [location, display] : expected) {
        ASSERT_TRUE(regions.contains(location)) << location;
        EXPECT_EQ(regions[location], display) << location;
    }
    // Azure's Saudi Arabian region is Saudi Arabia East: no location is named Saudi Arabia Central.
    EXPECT_FALSE(regions.contains("saudiarabiacentral"));
    // Azure's location names are lower-case letters and digits; a display name leads back to
    // one location only (the switch-over looks a location up by it).
    std::set<std::string> displays;
    for (const auto& [location, display] : regions.items()) {
        EXPECT_EQ(location.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos) << location;
        ASSERT_TRUE(display.is_string() && !display.get<std::string>().empty()) << location;
        EXPECT_TRUE(displays.insert(display.get<std::string>()).second) << display;
    }
}

TEST(Locations, AVnetInAnUnknownLocationIsSkippedAndTheRunGoesOn) {
    const auto vnet = [](const std::string& name, const std::string& prefix) {
        return Value{{"type", "Microsoft.Network/virtualNetworks"},
                     {"name", name},
                     {"properties", {{"addressSpace", {{"addressPrefixes", {prefix}}}}, {"subnets", Value::array()}}}};
    };
    const auto group = [&](const std::string& name, const std::string& location, const Value& resource) {
        return Value{{"name", name}, {"location", location}, {"resources", Value::array({resource})}};
    };
    const Value estate = {
        {"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
        {"subscriptions",
         Value::array({Value{{"subscriptionId", subId(1)},
                             {"tenantId", "e2e-tenant"},
                             {"resourceGroups", Value::array({group("rg-far", "marsnorth1", vnet("far", "10.9.0.0/16")),
                                                              group("rg-near", "chinaeast2", vnet("near", "10.8.0.0/16"))})}}})}};
    Scenario s("locations");
    s.startCloud(estate);
    writeYaml(s.dir / "in.yaml",
              baseYaml(Value::array({accountEntry(subId(1), "acct-1",
                                                  Value::array({vnetEntry("far", "10.9.255.0/24"), vnetEntry("near", "10.8.255.0/24")}))}),
                       0));
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string log = s.log();
    EXPECT_NE(log.find("ERROR - **Error** vnet far (resource group rg-far): location 'marsnorth1' is not in the region "
                       "table of the data file -- skipped"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(s.account("acct-1") / "far.tf"));
    EXPECT_NE(slurp(s.account("acct-1") / "near.tf").find("China East 2"), std::string::npos);
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "discovery.json"));
}

TEST(Locations, AVnetWhoseLocationHasNoGatewayShortCodeIsSkippedWhenNamesAreDerived) {
    const auto group = [](const std::string& name, const std::string& location) {
        const Value vnet = {{"type", "Microsoft.Network/virtualNetworks"},
                            {"name", name},
                            {"properties", {{"addressSpace", {{"addressPrefixes", {"10.1.0.0/16"}}}}, {"subnets", Value::array()}}}};
        return Value{{"name", "rg-" + name}, {"location", location}, {"resources", Value::array({vnet})}};
    };
    const auto subscription = [](int n, const Value& groups) {
        return Value{{"subscriptionId", subId(n)}, {"tenantId", "e2e-tenant"}, {"resourceGroups", groups}};
    };
    const Value estate = {
        {"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
        {"subscriptions",
         Value::array({subscription(1, Value::array({group("east2", "eastus2"), group("east", "eastus"), group("gov", "usgovvirginia")})),
                       subscription(2, Value::array({group("cn3", "chinanorth3"), group("weu", "westeurope")}))})}};
    Scenario s("short-codes");
    s.startCloud(estate);
    const auto entries = [](const std::vector<std::string>& names) {
        Value list = Value::array();
        for (const auto& n : names) list.push_back(vnetEntry(n, "10.1.255.0/24"));
        return list;
    };
    writeYaml(s.dir / "in.yaml", baseYaml(Value::array({accountEntry(subId(1), "acct-1", entries({"east2", "east", "gov"})),
                                                        accountEntry(subId(2), "acct-2", entries({"cn3", "weu"}))}),
                                          0));
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    const std::string log = s.log();
    const std::vector<std::pair<std::string, std::string>> refused = {{"east2", "eastus2"}, {"gov", "usgovvirginia"}, {"cn3", "chinanorth3"}};
    for (const auto& [name, location] : refused) {
        const std::string line = "ERROR - **Error** vnet " + name + " (resource group rg-" + name + "): location '" + location +
                                 "' has no gateway short code to derive its gateway names from; set configure_gw_name to true "
                                 "and give spoke_gw_name and transit_gw_name in its entry -- skipped";
        const auto at = log.find(line);
        EXPECT_NE(at, std::string::npos) << line << "\n" << log;
        EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "said twice: " << line;
    }
    for (const auto& [acct, name] : {std::pair{"acct-1", "east2"}, {"acct-1", "gov"}, {"acct-2", "cn3"}}) {
        EXPECT_FALSE(fs::exists(s.account(acct) / (std::string(name) + ".tf"))) << name;
        EXPECT_FALSE(fs::exists(s.account(acct) / (std::string(name) + "-vnet.tf"))) << name;
    }
    EXPECT_TRUE(contains(slurp(s.account("acct-1") / "east.tf"), "azu-use-0a01ff00-gw"));
    EXPECT_TRUE(contains(slurp(s.account("acct-2") / "weu.tf"), "azu-euw-0a01ff00-gw"));
    for (const char* acct : {"acct-1", "acct-2"}) EXPECT_TRUE(fs::exists(s.account(acct) / "discovery.json")) << acct;
    // Every error of the run is one of the three.
    size_t errors = 0;
    for (auto at = log.find("ERROR - "); at != std::string::npos; at = log.find("ERROR - ", at + 1)) ++errors;
    EXPECT_EQ(errors, refused.size()) << log;
}
