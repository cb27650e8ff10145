// tq-discovery end to end on estates where names alone would mislead: namesakes in other
// resource groups, names Azure takes as one, copies past Azure's limits, VNets named like the
// account's files, one subscription under two entries. Each run ends in Terraform the simulated
// apply accepts, or in an error that names both sides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "HclCheck.h"
#include "SwitchEstate.h"

using namespace e2e;

namespace {

Value route(const std::string& name, const std::string& prefix) {
    return Value{{"name", name},
                 {"properties", {{"addressPrefix", prefix}, {"nextHopType", "VirtualAppliance"}, {"nextHopIpAddress", "10.0.0.4"}}}};
}

Value table(const std::string& name, const Value& routes, const Value& tags = Value::object()) {
    return Value{{"type", "Microsoft.Network/routeTables"}, {"name", name}, {"tags", tags}, {"properties", {{"routes", routes}}}};
}

// A subnet "10.<net>.<n>.0/24", on the table `rt` of resource group `rtRg` (the VNet's when empty).
Value subnet(const std::string& name, int net, int n, const std::string& rt = "", const std::string& rtRg = "") {
    Value props = {{"addressPrefix", "10." + std::to_string(net) + "." + std::to_string(n) + ".0/24"}};
    if (!rt.empty()) {
        props["routeTable"] = Value{{"name", rt}};
        if (!rtRg.empty()) props["routeTable"]["resourceGroup"] = rtRg;
    }
    return Value{{"name", name}, {"properties", props}};
}

// A VNet "10.<net>.0.0/16"; its entry's nbra_cidr is "10.<net>.255.0/24".
Value vnet(const std::string& name, int net, const Value& subnets) {
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", name},
                 {"properties", {{"addressSpace", {{"addressPrefixes", {"10." + std::to_string(net) + ".0.0/16"}}}}, {"subnets", subnets}}}};
}

Value group(const std::string& name, const Value& resources) {
    return Value{{"name", name}, {"location", "eastus"}, {"resources", resources}};
}

Value estateOf(const Value& groups) {
    return Value{{"principals", Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}})},
                 {"subscriptions",
                  Value::array({Value{{"subscriptionId", subId(1)}, {"tenantId", "e2e-tenant"}, {"resourceGroups", groups}}})}};
}

Value entryOf(const std::string& name, int net) { return vnetEntry(name, "10." + std::to_string(net) + ".255.0/24"); }

std::string upperCase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

// Copies named "nimbara-" and the table's name (no name templates).
Value yamlOf(const Value& accounts) {
    Value yaml = baseYaml(accounts, 1);
    yaml["config"]["configure_route_table_name"] = Value::array();
    yaml["config"]["configure_shared_route_table_name"] = Value::array();
    return yaml;
}

const Value* resourceIn(const Value& estate, const std::string& rg, const std::string& name) {
    for (const auto& g : estate["subscriptions"][0]["resourceGroups"]) {
        if (g["name"] != rg) continue;
        for (const auto& r : g["resources"])
            if (r["name"] == name) return &r;
    }
    return nullptr;
}


// dev (rg-dev) and prod (rg-prod), each on its own table "rt-web"; VNets "a" and "a_b" whose
// subnets "b_c" and "c" once shared one Terraform label.
Value namesakeEstate() {
    return estateOf(Value::array(
        {group("rg-dev", Value::array({table("rt-web", Value::array({route("to-dev-fw", "172.16.0.0/16")})),
                                       vnet("dev", 1, Value::array({subnet("web", 1, 1, "rt-web")})),
                                       vnet("a", 3, Value::array({subnet("b_c", 3, 1)}))})),
         group("rg-prod", Value::array({table("rt-web", Value::array({route("to-prod-fw", "172.17.0.0/16")})),
                                        vnet("prod", 2, Value::array({subnet("web", 2, 1, "rt-web")})),
                                        vnet("a_b", 4, Value::array({subnet("c", 4, 1)}))}))}));
}

// The YAML for the namesake estate; its credential names the subscription in upper case.
Value namesakeYaml() {
    Value yaml = yamlOf(Value::array(
        {accountEntry(subId(1), "acct-1", Value::array({entryOf("dev", 1), entryOf("prod", 2), entryOf("a", 3), entryOf("a_b", 4)}))}));
    yaml["azure_cred"] = Value{{"e2e",
                                {{"arm_subscription_id", Value::array({upperCase(subId(1))})},
                                 {"arm_application_id", "e2e-app"},
                                 {"arm_directory_id", "e2e-tenant"},
                                 {"arm_application_secret_env", "E2E_ARM_CLIENT_SECRET"}}}};
    return yaml;
}

}  // namespace

TEST(IdentityE2E, NamesakesInTwoResourceGroupsGiveTerraformTheApplyAccepts) {
    Scenario s("namesakes");
    const auto a = switchestate::discoverAndApply(s, namesakeEstate(), namesakeYaml());
    ASSERT_FALSE(a.estateFile.empty());  // status 0, and the apply took every folder

    // Each VNet's copy is made from its own table, in its own resource group.
    const fs::path acct = a.account("acct-1");
    EXPECT_TRUE(contains(slurp(acct / "dev-route-tables.auto.tfvars"), "172.16.0.0/16"));
    EXPECT_FALSE(contains(slurp(acct / "dev-route-tables.auto.tfvars"), "172.17.0.0/16"));
    EXPECT_TRUE(contains(slurp(acct / "prod-route-tables.auto.tfvars"), "172.17.0.0/16"));
    for (const auto& [rg, prefix] : std::vector<std::pair<std::string, std::string>>{{"rg-dev", "172.16.0.0/16"}, {"rg-prod", "172.17.0.0/16"}}) {
        const Value* copy = resourceIn(a.estate, rg, "nimbara-rt-web");
        ASSERT_NE(copy, nullptr) << rg;
        EXPECT_EQ((*copy)["properties"]["routes"][0]["properties"]["addressPrefix"], prefix) << rg;
        EXPECT_EQ((*copy)["tags"]["Org_RT"], "org_rt-web");
    }

    // "a" + "b_c" and "a_b" + "c": two subnets, two labels, both imported.
    const std::string imports = slurp(acct / "terraform-import-subnets.sh");
    EXPECT_TRUE(contains(imports, "'azurerm_subnet.a_b_c' '/subscriptions/" + subId(1) +
                                      "/resourceGroups/rg-dev/providers/Microsoft.Network/virtualNetworks/a/subnets/b_c'"))
        << imports;
    EXPECT_TRUE(contains(imports, "'azurerm_subnet.a__5Fb_c' '/subscriptions/" + subId(1) +
                                      "/resourceGroups/rg-prod/providers/Microsoft.Network/virtualNetworks/a_b/subnets/c'"))
        << imports;
    EXPECT_TRUE(contains(slurp(acct / "a_b-subnets.tf"), "resource \"azurerm_subnet\" \"a__5Fb_c\""));
}

TEST(IdentityE2E, AmbiguousNamesEndInAnErrorNamingBothSides) {
    const std::string longName = "rt-" + std::string(72, 'l');  // its copy's name has 83 characters
    Value manyRoutes = Value::array();
    for (int i = 0; i < 400; ++i) manyRoutes.push_back(route("r" + std::to_string(i), "172.20." + std::to_string(i / 256) + "." + std::to_string(i % 256) + "/32"));
    Value manyTags = Value::object();
    for (int i = 0; i < 48; ++i) manyTags["tag-" + std::to_string(i)] = "v";
    const Value oneRoute = Value::array({route("to-fw", "172.16.0.0/16")});
    const Value estate = estateOf(Value::array({
        group("rg-a", Value::array({
                          table("rt-dup", oneRoute),
                          table("Edge-RT", oneRoute),
                          table(longName, oneRoute),
                          table("rt-routes", manyRoutes),  // with the private-subnet route: 401
                          table("rt-tags", oneRoute, manyTags),
                          // twin: its two tables' names differ in letter case only.
                          vnet("twin", 10, Value::array({subnet("s1", 10, 1, "rt-dup"), subnet("s2", 10, 2, "rt-DUP", "rg-b")})),
                          // left and right: their copies would be one name to Azure in rg-a.
                          vnet("left", 11, Value::array({subnet("s1", 11, 1, "Edge-RT")})),
                          vnet("right", 12, Value::array({subnet("s1", 12, 1, "edge-rt", "rg-c")})),
                          vnet("big", 13, Value::array({subnet("s1", 13, 1, longName), subnet("s2", 13, 2, "rt-routes"),
                                                        subnet("s3", 13, 3, "rt-tags")})),
                          vnet("provider", 14, Value::array({subnet("s1", 14, 1)})),
                          vnet("hub", 15, Value::array({subnet("s1", 15, 1)})),
                          vnet("hub-vnet", 16, Value::array({subnet("s1", 16, 1)})),
                          vnet("App", 17, Value::array({subnet("s1", 17, 1)})),
                      })),
        group("rg-b", Value::array({table("rt-DUP", oneRoute), vnet("app", 18, Value::array({subnet("s1", 18, 1)}))})),
        group("rg-c", Value::array({table("edge-rt", oneRoute)})),
    }));
    Value vnets = Value::array();
    for (const auto& [name, net] : std::vector<std::pair<std::string, int>>{{"twin", 10}, {"left", 11}, {"right", 12}, {"big", 13},
                                                                           {"provider", 14}, {"hub", 15}, {"hub-vnet", 16},
                                                                           {"App", 17}, {"app", 18}})
        vnets.push_back(entryOf(name, net));
    Value yaml = yamlOf(Value::array({accountEntry(subId(1), "acct-1", vnets),
                                      accountEntry(upperCase(subId(1)), "acct-2", Value::array({entryOf("left", 11)}))}));
    yaml["config"]["configure_private_subnet"] = true;

    Scenario s("ambiguous");
    const Value start = switchestate::withController(estate, yaml);
    s.startCloud(start);
    writeYaml(s.dir / "in.yaml", yaml);
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const std::string log = s.log();
    const std::string upper = upperCase(subId(1));
    for (const std::string& line : std::vector<std::string>{
             "**Error** route table rt-DUP (rg-b) of vnet twin has the name of route table rt-dup (rg-a), already copied for it: "
             "the switch-over could not tell their copies apart -- route table rt-DUP (rg-b) is skipped",
             "**Error** the copy nimbara-edge-rt of route table edge-rt (rg-c) of vnet right has the name of the copy of route "
             "table Edge-RT (rg-a) of vnet left -- route table edge-rt (rg-c) of vnet right is skipped",
             "**Error** the copy nimbara-" + longName + " of route table " + longName +
                 " (rg-a) of vnet big would have a name of 83 characters; Azure allows at most 80",
             "**Error** the copy nimbara-rt-routes of route table rt-routes (rg-a) of vnet big would have 401 routes; Azure allows "
             "at most 400",
             "**Error** the copy nimbara-rt-tags of route table rt-tags (rg-a) of vnet big would have 51 tags; Azure allows at most 50",
             "**Error** vnet provider in resource group rg-a cannot be written: its file provider.tf would be the account file "
             "provider.tf -- skipped",
             "**Error** vnet hub-vnet in resource group rg-a cannot be written: its file hub-vnet.tf would be the file hub-vnet.tf "
             "of vnet hub in resource group rg-a -- skipped",
             "**Error** vnet app in resource group rg-b cannot be written: its file app.tf would be the file App.tf of vnet App in "
             "resource group rg-a -- skipped",
             "**Error** account_info entry 2 (subscription " + upper + ", account acct-2) is for the subscription of account_info "
                 "entry 1 (subscription " + subId(1) + ", account acct-1): its VNets would be written into two account folders -- "
                 "skipped",
         }) {
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    }

    // What was written is Terraform the apply accepts: one copy per name, no file written twice.
    const fs::path acct = s.account("acct-1");
    EXPECT_FALSE(fs::exists(s.account("acct-2")));
    EXPECT_TRUE(contains(slurp(acct / "provider.tf"), "provider \"azurerm\""));
    EXPECT_TRUE(contains(slurp(acct / "hub-vnet.tf"), "data \"azurerm_virtual_network\" \"hub\""));
    EXPECT_FALSE(contains(slurp(acct / "twin-route-tables.auto.tfvars"), "rt-DUP"));
    EXPECT_TRUE(contains(slurp(acct / "twin-route-tables.auto.tfvars"), "\"nimbara-rt-dup\""));
    const std::string big = slurp(acct / "big-route-tables.auto.tfvars");
    EXPECT_FALSE(contains(big, "nimbara-")) << big;
    // The record names no copy that was left out.
    const Value info = Value::parse(slurp(acct / "discovery.json"));
    EXPECT_FALSE(contains(info.dump(), "rt-DUP")) << info.dump(1);
    EXPECT_FALSE(contains(info.dump(), "rt-routes")) << info.dump(1);

    TQ_SKIP_WITHOUT_NODE();
    const Value applied = fakecloud::applyAccountFolders(start, {acct.string()}, switchestate::hclCheckScript());
    ASSERT_NE(resourceIn(applied, "rg-a", "nimbara-Edge-RT"), nullptr);
    EXPECT_EQ(resourceIn(applied, "rg-a", "nimbara-edge-rt"), nullptr);
}

TEST(IdentityE2E, ApplyRefusesRouteTablesPastAzureLimits) {
    Scenario s("limits");
    const auto a = switchestate::discoverAndApply(s, namesakeEstate(), namesakeYaml());
    ASSERT_FALSE(a.estateFile.empty());
    const fs::path tfvars = a.account("acct-1") / "dev-route-tables.auto.tfvars";
    const Value start = switchestate::withController(namesakeEstate(), a.yaml);

    // The dev VNet's copies replaced by one table of the given name, tags and routes.
    auto tables = [](const std::string& name, int tags, int routes) {
        std::string t = "route_tables_dev = {\n  \"" + name + "\" = {\n    region = \"East US\"\n    disable_bgp_propagation = true\n";
        t += "    routes = {\n";
        for (int i = 0; i < routes; ++i)
            t += "      route_" + std::to_string(i) + " = {\n        address_prefix = \"172.18." + std::to_string(i / 256) + "." +
                 std::to_string(i % 256) + "/32\"\n        next_hop_type = \"None\"\n      }\n";
        t += "    }\n    tags = {\n";
        for (int i = 0; i < tags; ++i) t += "      \"t" + std::to_string(i) + "\" = \"v\"\n";
        t += "    }\n  }\n}\n";
        return t;
    };
    struct Case {
        std::string what, text, error;
    };
    const std::vector<Case> cases = {
        {"at the limits", tables(std::string(80, 'n'), 50, 400), ""},
        {"name", tables(std::string(81, 'n'), 1, 1), "InvalidResourceName"},
        {"blanks", tables("spoke-app copy of rt-web", 1, 1), "InvalidResourceName"},
        {"last '.'", tables("rt-web.", 1, 1), "InvalidResourceName"},
        {"first '_'", tables("_rt-web", 1, 1), "InvalidResourceName"},
        {"letter outside ASCII", tables("rt-w\xc3\xa9" "b", 1, 1), "InvalidResourceName"},
        {"last '_'", tables("rt-web_", 1, 1), ""},
        {"tags", tables("rt", 51, 1), "51 tags"},
        {"routes", tables("rt", 1, 401), "401 routes"},
    };
    TQ_SKIP_WITHOUT_NODE();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        spit(tfvars, c.text);
        try {
            fakecloud::applyAccountFolders(start, {a.account("acct-1").string()}, switchestate::hclCheckScript());
            EXPECT_TRUE(c.error.empty()) << "applied";
        } catch (const fakecloud::ApplyError& e) {
            EXPECT_FALSE(c.error.empty()) << e.what();
            EXPECT_TRUE(contains(e.what(), c.error)) << e.what();
        }
    }
}

TEST(IdentityE2E, ARunThatFailsPartWayKeepsTheRecordOnlyOfTheVnetsItDidNotWrite) {
    Scenario s("partway");
    s.startCloud(switchestate::withController(namesakeEstate(), namesakeYaml()));
    writeYaml(s.dir / "in.yaml", namesakeYaml());
    const RunResult first = s.discover({"in.yaml"});
    ASSERT_EQ(first.status, 0) << first.out << first.err;
    const fs::path acct = s.account("acct-1");
    ASSERT_TRUE(contains(slurp(acct / "discovery.json"), "/virtualNetworks/prod\""));
    const Value earlierRecord = Value::parse(slurp(acct / "discovery.json"));

    // prod's file cannot be written: the run ends after dev's files were written anew.
    fs::remove(acct / "dev.tf");
    fs::remove(acct / "prod.tf");
    fs::create_directories(acct / "prod.tf" / "in-the-way");
    const RunResult second = s.discover({"in.yaml"});
    EXPECT_EQ(second.status, 1) << second.out << second.err;
    EXPECT_TRUE(fs::exists(acct / "dev.tf"));
    // The record is this run's for the VNets it wrote, and the earlier one's for prod, where it
    // stopped before writing any of prod's files.
    const auto prodEntry = [&](const Value& record) {
        for (const auto& [id, entry] : record["rtbSubnetGwGroupInfos"].items())
            if (contains(id, "/virtualNetworks/prod")) return entry;
        return Value();
    };
    EXPECT_FALSE(prodEntry(Value::parse(slurp(acct / "discovery.json"))).is_null());
    EXPECT_EQ(prodEntry(Value::parse(slurp(acct / "discovery.json"))), prodEntry(earlierRecord));
    // The files are put in place together when the run stops: prod's VNet file was in the way,
    // its subnets' file was not. Every address the script imports is declared in the folder, so
    // the script and the folder agree whatever reached it.
    std::string declared;
    for (const auto& e : fs::directory_iterator(acct))
        if (e.path().extension() == ".tf" && fs::is_regular_file(e.path())) declared += slurp(e.path());
    const std::string script = fs::exists(acct / "terraform-import-subnets.sh") ? slurp(acct / "terraform-import-subnets.sh") : "";
    static const std::string kImport = "|| terraform import 'azurerm_subnet.";
    for (size_t at = script.find(kImport); at != std::string::npos; at = script.find(kImport, at + 1)) {
        const size_t from = at + kImport.size();
        const std::string label = script.substr(from, script.find('\'', from) - from);
        EXPECT_TRUE(contains(declared, "resource \"azurerm_subnet\" \"" + label + "\"")) << label << "\n" << script;
    }
}

TEST(IdentityE2E, NamesTheApplyWouldFindTakenAreRefusedNamingBoth) {
    const std::string composed = "\xC3\xA9quipe", decomposed = "e\xCC\x81quipe";  // "équipe" twice
    const Value oneRoute = Value::array({route("to-fw", "172.16.0.0/16")});
    const Value estate = estateOf(Value::array({
        // x's copy of "main-1" would be "x-main-1", the name of x's own main table; the copy of
        // "rt-tags" would hold one tag key in two Unicode forms.
        group("rg-a", Value::array({table("main-1", oneRoute), table("rt-tags", oneRoute, Value{{composed, "net"}, {decomposed, "ops"}}),
                                    vnet("x", 20, Value::array({subnet("s1", 20, 1, "main-1"), subnet("s2", 20, 2, "rt-tags")}))})),
        // A main-table prefix without {vnet}: app-1 and app-2 share a resource group, app-3 not.
        group("rg-b", Value::array({vnet("app-1", 21, Value::array({subnet("s1", 21, 1)})),
                                    vnet("app-2", 22, Value::array({subnet("s1", 22, 1)}))})),
        group("rg-c", Value::array({vnet("app-3", 23, Value::array({subnet("s1", 23, 1)}))})),
    }));
    Value yaml = baseYaml(
        Value::array({accountEntry(subId(1), "acct-1", Value::array({entryOf("x", 20), entryOf("app-1", 21), entryOf("app-2", 22),
                                                                      entryOf("app-3", 23)}))}),
        0);
    yaml["config"]["configure_main_route_table_prefix"] =
        Value::array({Value{{"key", "base"}, {"value", "{vnet}"}}, Value{{"key", "replace"}, {"value", "app-1,shared"}},
                      Value{{"key", "replace"}, {"value", "app-2,Shared"}}, Value{{"key", "replace"}, {"value", "app-3,shared"}}});

    Scenario s("names-meet");
    const Value start = switchestate::withController(estate, yaml);
    s.startCloud(start);
    writeYaml(s.dir / "in.yaml", yaml);
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const std::string log = s.log();
    for (const std::string& line : std::vector<std::string>{
             "**Error** the copy x-main-1 of route table main-1 (rg-a) of vnet x has the name of the main route table x-main-1 of "
             "vnet x (rg-a) -- route table main-1 (rg-a) of vnet x is skipped",
             "**Error** vnet app-2: its main route table Shared-main-1 has the name of the main route table shared-main-1 of vnet "
             "app-1 (rg-b) -- skipped",
         }) {
        EXPECT_TRUE(contains(log, line)) << line << "\n" << log;
    }
    // Both keys, told apart by their code points, in the order Azure lists them.
    const auto tagsLine = [](const std::string& first, const std::string& second) {
        return "**Error** the copy x-rt-tags of route table rt-tags (rg-a) of vnet x would have the tag keys '" + first + "' and '" +
               second + "'; Terraform reads them as one key (Unicode normalisation) -- route table rt-tags (rg-a) of vnet x is skipped";
    };
    EXPECT_TRUE(contains(log, tagsLine("\\u00E9quipe", "e\\u0301quipe")) || contains(log, tagsLine("e\\u0301quipe", "\\u00E9quipe")))
        << log;

    // Neither copy nor app-2 is written; app-3 takes the prefix in its own resource group.
    const fs::path acct = s.account("acct-1");
    const std::string tables = slurp(acct / "x-route-tables.auto.tfvars");
    EXPECT_FALSE(contains(tables, "\"x-main-1\"")) << tables;
    EXPECT_FALSE(contains(tables, "\"x-rt-tags\"")) << tables;
    EXPECT_FALSE(fs::exists(acct / "app-2.tf"));
    EXPECT_TRUE(fs::exists(acct / "app-3.tf"));

    TQ_SKIP_WITHOUT_NODE();
    const Value applied = fakecloud::applyAccountFolders(start, {acct.string()}, switchestate::hclCheckScript());
    EXPECT_NE(resourceIn(applied, "rg-a", "x-main-1"), nullptr);
    EXPECT_NE(resourceIn(applied, "rg-b", "shared-main-1"), nullptr);
    EXPECT_NE(resourceIn(applied, "rg-c", "shared-main-1"), nullptr);
}
