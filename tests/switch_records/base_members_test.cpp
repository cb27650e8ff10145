// The switch-over's base members: controller credentials, allowed CIDRs, the switched-VNet
// test, the gateway name both programs agree on, and the strict replication option.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/basekit.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/log/Capture.h"

namespace fs = std::filesystem;
using tq::Value;
using tq::CrossCloudBasekit::Common;

namespace {
// Clears both controller-credential variables on construction and on destruction, so each test
// starts without them and leaves none behind, whatever its assertions did.
struct EnvGuard {
    EnvGuard() { clear(); }
    ~EnvGuard() { clear(); }
    // Static so the case loop below can reset the environment between cases without making a new
    // guard.
    static void clear() {
        unsetenv("TQ_CTRL_USER");
        unsetenv("TQ_CTRL_PASSWORD");
    }
};
}  // namespace

// An explicit user argument wins over TQ_CTRL_USER; with nullopt, both the user and the password
// come from the environment.
TEST(CtrlCredential, UserFromOptionOrEnvironmentPasswordFromEnvironment) {
    EnvGuard env;
    setenv("TQ_CTRL_PASSWORD", "pw-not-for-logs", 1);
    setenv("TQ_CTRL_USER", "env-user", 1);
    EXPECT_EQ(Common::getCtrlCredential(std::nullopt), std::make_pair(std::string("env-user"), std::string("pw-not-for-logs")));
    EXPECT_EQ(Common::getCtrlCredential("cli-user").first, "cli-user");
}

// Each case leaves exactly one of the two values missing. getCtrlCredential must then throw
// ProcessExit with status 1, and its last log message must name the missing variable.
TEST(CtrlCredential, MissingUserOrPasswordEndsTheRunWithStatusOne) {
    EnvGuard env;
    tq::log::LogCapture capture("tq");
    // says is both the failure text and the variable name the last log message must contain.
    struct Case {
        std::optional<std::string> user;
        const char* password;
        const char* says;
    };
    // Tests run without a terminal on standard input, so no prompt is offered.
    const Case cases[] = {{std::nullopt, "pw-not-for-logs", "TQ_CTRL_USER"}, {"admin", nullptr, "TQ_CTRL_PASSWORD"}};
    for (const auto& c : cases) {
        // Clearing per case keeps the first case's password from reaching the second case, which
        // must see no password at all.
        EnvGuard::clear();
        if (c.password) setenv("TQ_CTRL_PASSWORD", c.password, 1);
        try {
            Common::getCtrlCredential(c.user);
            // Reached only if no ProcessExit was thrown; the message names the variable whose
            // absence should have ended the run.
            FAIL() << c.says;
        } catch (const tq::ProcessExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        // back() is the newest message, so the check concerns this case's message and not an
        // earlier one.
        ASSERT_FALSE(capture.messages().empty());
        EXPECT_NE(capture.messages().back().find(c.says), std::string::npos) << capture.messages().back();
    }
    // Across all cases, no captured message may contain the password text, even in the case where
    // it was set.
    for (const auto& m : capture.messages()) EXPECT_EQ(m.find("pw-not-for-logs"), std::string::npos) << m;
}

// Without allow_vnet_cidrs the result is both all-address networks, one per IP version. This holds
// whether switch_traffic has other keys or the options are empty. A configured list comes back
// unchanged.
TEST(AllowVpcCidr, ConfiguredListOrEverythingAndBadEntriesAreNamed) {
    EXPECT_EQ(Common::getAllowVpcCidr(Value{{"switch_traffic", {{"delete_peering", "all"}}}}),
              (Value{"0.0.0.0/0", "::/0"}));
    EXPECT_EQ(Common::getAllowVpcCidr(Value::object()), (Value{"0.0.0.0/0", "::/0"}));
    const Value listed = {"10.0.0.0/8", "fd00::/8"};
    EXPECT_EQ(Common::getAllowVpcCidr(Value{{"switch_traffic", {{"allow_vnet_cidrs", listed}}}}), listed);

    tq::log::LogCapture capture("tq");
    for (const Value& bad : {Value{"10.0.0.0/8", "10.1.2.3/16"}, Value{"nonsense"}, Value{42}, Value("10.0.0.0/8")}) {
        try {
            Common::getAllowVpcCidr(Value{{"switch_traffic", {{"allow_vnet_cidrs", bad}}}});
            FAIL() << bad.dump();
        } catch (const tq::ProcessExit& e) {
            EXPECT_EQ(e.status, 1);
        }
        // In each list case the faulty entry is the last one, so that entry's text form is what
        // the newest message must contain.
        const std::string named = bad.is_array() ? tq::pyStr(bad.back()) : tq::pyStr(bad);
        EXPECT_NE(capture.messages().back().find(named), std::string::npos) << capture.messages().back();
    }
}

// isBeforeSwitchTraffic returns true unless the file holds an uncommented switch_traffic = true
// line, whatever its spacing. A file with no mark at all counts as not yet switched.
TEST(SwitchedVnet, TheMarkDecidesAndAMissingFileRefusesTheVnet) {
    // The process id keeps this folder apart from the same test run in other processes.
    const fs::path dir = fs::temp_directory_path() / ("tq-switched-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    struct Case {
        const char* text;
        bool before;
    };
    const Case cases[] = {
        {"module \"v\" {\n  switch_traffic = false\n}\n", true},
        {"module \"v\" {\n  switch_traffic = true\n}\n", false},
        {"module \"v\" {\n  switch_traffic      =   true\n}\n", false},
        {"module \"v\" {\n  # switch_traffic = true was here\n  switch_traffic = false\n}\n", true},
        {"module \"v\" {\n}\n", true},  // never marked
    };
    // The file is rewritten for each case; the temporary ofstream closes at the end of its
    // statement, before the file is read.
    for (const auto& c : cases) {
        std::ofstream(dir / "v.tf") << c.text;
        EXPECT_EQ(Common::isBeforeSwitchTraffic((dir / "v.tf").string()), c.before) << c.text;
    }
    tq::log::LogCapture capture("tq");
    // A missing file gives false, the same answer as a switched VNet, so the VNet is not switched.
    EXPECT_FALSE(Common::isBeforeSwitchTraffic((dir / "missing.tf").string()));
    // Exactly one record is expected, at ERROR level, and it names the missing file.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, tq::log::Level::ERROR);
    EXPECT_NE(capture.messages()[0].find("missing.tf"), std::string::npos);
    fs::remove_all(dir);
}

TEST(GatewayNameAgreement, TheVnetFileCarriesTheNameTheSwitchOverLooksFor) {
    // REGION is a shared static table; setting it here lets the display names in the contexts map
    // back to location names.
    tq::arm::Common::REGION = Value{{"eastus", "East US"}, {"uksouth", "UK South"}};
    const Value base = {{"vnet_name", "vnet-a"}, {"region", "East US"}, {"nbra_cidr", "10.1.255.0/24"},
                        {"spoke_gw_name", "vnet-a-gw"}};
    Value derived = base;
    // With configure_gw_name false, the spoke_gw_name vnet-a-gw in the context is ignored and the
    // name is derived.
    derived["configure_gw_name"] = false;
    EXPECT_EQ(Common::getSwitchSpokeGatewayName(derived), "azu-use-0a01ff00-gw");
    Value configured = base;
    configured["configure_gw_name"] = true;
    configured["spoke_gw_name"] = "my-spoke";
    EXPECT_EQ(Common::getSwitchSpokeGatewayName(configured), "my-spoke");

    // UK South maps back to uksouth, which has no short code. Deriving therefore fails with a
    // ValueError that names 'uksouth' and points at configure_gw_name.
    Value noCode = derived;
    noCode["region"] = "UK South";
    try {
        Common::getSwitchSpokeGatewayName(noCode);
        FAIL();
    } catch (const tq::ValueError& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("'uksouth'"), std::string::npos) << text;
        EXPECT_NE(text.find("configure_gw_name"), std::string::npos) << text;
    }
    noCode["configure_gw_name"] = true;  // configured names need no short code
    // The configured spoke_gw_name is returned as it stands.
    EXPECT_EQ(Common::getSwitchSpokeGatewayName(noCode), "vnet-a-gw");
    // Only true itself means configured, as in the switch-over.
    configured["configure_gw_name"] = "yes";
    // The string "yes" is not true, so the name is derived again and my-spoke is ignored.
    EXPECT_EQ(Common::getSwitchSpokeGatewayName(configured), "azu-use-0a01ff00-gw");

    // Through the writer: the file discovery leaves behind names the derived gateway.
    const fs::path root = fs::temp_directory_path() / ("tq-gwname-" + std::to_string(::getpid()));
    // Removes leftovers of an earlier run with the same process id before the target folder is set
    // up.
    fs::remove_all(root);
    Common::setupTargetFolder(Value{{"terraform", {{"terraform_output", root.string()}}}}, "in.yaml",
                              (root / "acct").string());
    tq::arm::tf::FileWriter w;
    // Selects the discovery target folder, so the VNet file read back below lies under root/acct.
    w.setDiscoveryTargetFolder();
    Value ctx = derived;
    ctx["module_source"] = "../m";
    ctx["account_name"] = "acct";
    ctx["resource_group"] = "rg";
    // vnet_cidr is given as the text of a JSON list, not as a list value.
    ctx["vnet_cidr"] = "[\"10.1.0.0/16\"]";
    w.generateVnetTf(ctx);
    w.flushAccountFiles();
    const std::string text = tq::arm::tf::readFile(root / "acct" / "vnet-a.tf");
    // The padding in the expected line matches the writer's aligned layout, so a change in column
    // width would break this search.
    EXPECT_NE(text.find("spoke_gw_name           = \"azu-use-0a01ff00-gw\""), std::string::npos) << text;
    fs::remove_all(root);
}

// With configure_gw_name true but no spoke_gw_name in the VNet's account entry,
// getSwitchSpokeGatewayName returns null. Discovery then writes neither of that VNet's files and
// logs one ERROR. A VNet whose entry names its gateway is still written.
TEST(GatewayNameAgreement, ConfiguredNamesWithoutASpokeNameSkipTheVnetInDiscovery) {
    using tq::arm::res::YamlContext;
    tq::arm::Common::REGION = Value{{"eastus", "East US"}};
    // Resets the global YAML context so no other test's entries are seen; it is reset again at the
    // end.
    YamlContext::resetForTests();
    YamlContext::setGlobalContext(Value{
        {"account_info",
         {{{"subscription_id", "sub-1"},
           {"vnets", {{{"vnet_name", "vnet-a"}, {"transit_gw_name", "t"}},
                      {{"vnet_name", "vnet-b"}, {"spoke_gw_name", "spoke-b"}, {"transit_gw_name", "t"}}}}}}}});
    const fs::path root = fs::temp_directory_path() / ("tq-gwskip-" + std::to_string(::getpid()));
    fs::remove_all(root);
    Common::setupTargetFolder(Value{{"terraform", {{"terraform_output", root.string()}}}}, "in.yaml",
                              (root / "acct").string());
    tq::arm::tf::FileWriter w;
    w.setDiscoveryTargetFolder();
    auto context = [](const std::string& vnet, const std::string& readName) {
        // As the option reader leaves it: the default name stands in for a missing one.
        return Value{{"configure_gw_name", true}, {"subscriptionId", "sub-1"}, {"vnet_name", vnet},
                     {"spoke_gw_name", readName}, {"region", "East US"}, {"nbra_cidr", "10.1.255.0/24"},
                     {"module_source", "../m"}, {"account_name", "acct"}, {"resource_group", "rg"},
                     {"vnet_cidr", "[\"10.1.0.0/16\"]"}};
    };
    // readName is vnet-a-gw, but vnet-a's account entry has no spoke_gw_name, so the name counts
    // as missing and null comes back.
    EXPECT_TRUE(Common::getSwitchSpokeGatewayName(context("vnet-a", "vnet-a-gw")).is_null());
    tq::log::LogCapture capture("tq");
    w.generateVnetTf(context("vnet-a", "vnet-a-gw"));
    w.generateVnetResourceTf(context("vnet-a", "vnet-a-gw"));
    w.generateVnetTf(context("vnet-b", "spoke-b"));
    w.flushAccountFiles();
    EXPECT_FALSE(fs::exists(root / "acct" / "vnet-a.tf"));
    EXPECT_FALSE(fs::exists(root / "acct" / "vnet-a-vnet.tf"));
    // The two generate calls for vnet-a produce one error between them, not one per file.
    ASSERT_EQ(capture.records().size(), 1u);
    EXPECT_EQ(capture.records()[0].level, tq::log::Level::ERROR);
    const std::string said = capture.messages()[0];
    for (const char* part : {"**Error** vnet vnet-a", "spoke_gw_name", "configure_gw_name", "-- skipped"})
        EXPECT_NE(said.find(part), std::string::npos) << said;
    // A VNet whose entry names its gateway is written with that name.
    const std::string text = tq::arm::tf::readFile(root / "acct" / "vnet-b.tf");
    EXPECT_NE(text.find("spoke_gw_name           = \"spoke-b\""), std::string::npos) << text;
    YamlContext::resetForTests();
    fs::remove_all(root);
}

// configure_shared_route_table_replication has no default. A missing key throws KeyError naming
// the option, whether the data lacks config or config is empty. configure_main_route_table_prefix
// still defaults to an empty list.
TEST(ReplicationOption, MissingIsAnErrorNamingItNeverAValueAboveZero) {
    using tq::arm::res::YamlContext;
    YamlContext::resetForTests();
    for (const Value& data : {Value::object(), Value{{"config", Value::object()}}}) {
        YamlContext::setGlobalContext(data);
        EXPECT_EQ(YamlContext::getGlobalContext("configure_main_route_table_prefix"), Value::array());
        // viaGeneric 1 uses the generic lookup and 0 the dedicated getter; both must fail the same
        // way.
        for (int viaGeneric = 0; viaGeneric < 2; ++viaGeneric) {
            try {
                if (viaGeneric) YamlContext::getGlobalContext("configure_shared_route_table_replication");
                else YamlContext::getSharedRouteTableReplication();
                FAIL() << data.dump();
            } catch (const tq::KeyError& e) {
                EXPECT_NE(std::string(e.what()).find("configure_shared_route_table_replication"), std::string::npos);
            }
        }
    }
    struct Case {
        Value value;
        long long count;
    };
    // The integers 0 and 2 come back unchanged from both lookups; 0 is not treated as missing.
    for (const Case& c : {Case{0, 0}, Case{2, 2}}) {
        YamlContext::setGlobalContext(Value{{"config", {{"configure_shared_route_table_replication", c.value}}}});
        EXPECT_EQ(YamlContext::getSharedRouteTableReplication(), c.count);
        EXPECT_EQ(YamlContext::getGlobalContext("configure_shared_route_table_replication"), Value(c.count));
    }
    // A bool, a numeric string, null and a list each throw TypeError rather than being converted,
    // so true never reads as 1 and "2" never as 2.
    for (const Value& bad : {Value(true), Value("2"), Value(nullptr), Value::array()}) {
        YamlContext::setGlobalContext(Value{{"config", {{"configure_shared_route_table_replication", bad}}}});
        EXPECT_THROW(YamlContext::getSharedRouteTableReplication(), tq::TypeError) << bad.dump();
    }
    YamlContext::resetForTests();
}
