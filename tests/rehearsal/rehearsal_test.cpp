// A whole migration rehearsed with the real programs: discovery, the simulated apply, the
// switch-over and its revert, on estates with hub VNets (with and without gateways), a Virtual
// WAN hub connection, VPN and ExpressRoute gateways, shared route tables and two subscriptions.
#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "Estates.h"
#include "Rehearsal.h"

namespace rehearsal {
namespace {

const std::vector<std::string> kAccounts = {"acct-one", "acct-two"};

std::string nameOf(const std::string& id) { return id.substr(id.rfind('/') + 1); }

// "/subscriptions/<s>/resourceGroups/<rg>/..." -> rg
std::string groupOf(const std::string& id) {
    const std::string marker = "/resourceGroups/";
    const auto at = id.find(marker) + marker.size();
    return id.substr(at, id.find('/', at) - at);
}

// The subnets of a VNet in a dump, by name.
std::map<std::string, Value> subnetsOf(const Value& dump, const std::string& vnetIdText) {
    std::map<std::string, Value> out;
    const std::string prefix = tq::toLower(vnetIdText + "/subnets/");
    for (const auto& [id, r] : dump["resources"].items())
        if (tq::toLower(id).starts_with(prefix) && nameOf(id).find('/') == std::string::npos) out[nameOf(id)] = r;
    return out;
}

std::string tableOf(const Value& subnet) {
    const Value& props = subnet["properties"];
    if (!props.contains("routeTable") || !props["routeTable"].contains("id")) return "";
    return nameOf(props["routeTable"]["id"].get<std::string>());
}

bool isGatewaySubnet(const std::string& name) { return name == "GatewaySubnet" || name.starts_with("nimbara-spoke-"); }

// After the forward run: every subnet of a listed VNet on a table of its own (the copy that
// discovery.json names for its gateway group, else a main table), the association files and
// import lines for it, and the attachment with the VNet's tables on the controller.
void expectSwitched(const Stage& st, const Value& dump) {
    const Value& attachments = dump["controller"]["attachments"];
    for (const std::string& acct : kAccounts) {
        const Value discovery = Value::parse(e2e::slurp(st.account(acct) / "discovery.json"));
        const std::string associations = e2e::slurp(st.account(acct) / "subnet-route-table-associations.tf");
        const std::string imports = e2e::slurp(st.account(acct) / "terraform-import-associations.sh");
        for (const auto& [vnetIdText, tables] : discovery["rtbSubnetGwGroupInfos"].items()) {
            const std::string vnetName = nameOf(vnetIdText);
            const auto subnets = subnetsOf(dump, vnetIdText);
            std::map<std::string, std::string> expected;  // subnet -> table
            for (const auto& [orig, groups] : tables.items())
                for (const auto& g : groups) expected[g["subnetId"].get<std::string>()] = g["rtbName"].get<std::string>();
            std::set<std::string> onTables;
            for (const auto& [name, subnet] : subnets) {
                if (isGatewaySubnet(name)) continue;
                const std::string table = tableOf(subnet);
                onTables.insert(table);
                if (expected.count(name)) {
                    EXPECT_EQ(table, expected[name]) << vnetName << "/" << name;
                } else {
                    EXPECT_TRUE(table == vnetName + "-main-1" || table == vnetName + "-main-2") << vnetName << "/" << name << ": " << table;
                }
                const std::string rname = vnetName + "_" + name + "_" + table;
                EXPECT_NE(associations.find("\"azurerm_subnet_route_table_association\" \"" + rname + "\""), std::string::npos)
                    << rname;
                EXPECT_NE(imports.find("terraform import 'azurerm_subnet_route_table_association." + rname + "' '" +
                                       subnet["id"].get<std::string>() + "'"),
                          std::string::npos)
                    << rname;
            }
            const std::string vpc = vnetName + ":" + groupOf(vnetIdText);
            std::string spoke;
            for (const auto& gw : dump["controller"]["gateways"])
                if (gw["vpc_id"] == vpc && gw["gw_type"] == "spoke" && gw.contains("ha_gw_name")) spoke = gw["gw_name"];
            if (spoke.empty())
                for (const auto& gw : dump["controller"]["gateways"])
                    if (gw["vpc_id"] == vpc && gw["gw_type"] == "spoke") spoke = gw["gw_name"];
            const Value* attachment = nullptr;
            for (const auto& a : attachments)
                if (a["spoke_gw"] == spoke) attachment = &a;
            ASSERT_NE(attachment, nullptr) << "no attachment of " << spoke << " (" << vpc << ")";
            EXPECT_EQ((*attachment)["transit_gw"], transitName());
            std::set<std::string> listed;
            for (const auto& t : (*attachment)["route_table_list"]) listed.insert(t.get<std::string>());
            onTables.insert(vnetName + "-main-1");
            onTables.insert(vnetName + "-main-2");
            for (const auto& t : onTables) EXPECT_TRUE(listed.count(t + ":" + groupOf(vnetIdText))) << spoke << " lacks " << t;
        }
    }
}

TEST(Rehearsal, ForwardSwitchesEverySubnetAndTheRevertRestoresTheEstateAndTheController) {
    e2e::Scenario s("rehearsal-wide");
    const Prepared p = prepare(s, wideEstate(), wideYaml());
    ASSERT_FALSE(::testing::Test::HasFailure());
    Stage st(p, "run");
    const Value before = st.cloud->estate();

    const RunResult fwd = st.switchTraffic({});
    ASSERT_EQ(fwd.status, 0) << fwd.out;
    const Value forward = st.cloud->estate();
    expectSwitched(st, forward);
    // What the forward run had to change is changed: the peerings to gateway hubs and the hub
    // connection are gone, the lock too.
    for (const std::string gone : {"/virtualNetworks/spoke-app/virtualNetworkPeerings/app-to-vpn",
                                   "/virtualNetworks/hub-er/virtualNetworkPeerings/er-to-data",
                                   "/virtualHubs/vhub-two/hubVirtualNetworkConnections/conn-two",
                                   "/virtualNetworks/spoke-app/providers/Microsoft.Authorization/locks/no-delete"}) {
        for (const auto& [id, r] : forward["resources"].items()) EXPECT_FALSE(id.ends_with(gone)) << id;
    }
    for (const auto& acct : kAccounts) EXPECT_EQ(st.revertRecords(acct).size(), 1u) << acct;

    const RunResult rev = st.switchTraffic({"--revert"});
    EXPECT_EQ(rev.status, 0) << rev.out;
    const Value after = st.cloud->estate();
    EXPECT_EQ(joinLines(estateDifferences(before, after)), "");
    for (const auto& acct : kAccounts) {
        EXPECT_TRUE(st.revertRecords(acct).empty()) << acct;
        EXPECT_FALSE(fs::exists(st.account(acct) / "subnet-route-table-associations.tf")) << acct;
    }

    // No secret in any file the runs left (the fake's own estate file aside, which holds them
    // by design): neither the controller's password or login ids nor the client secret.
    std::vector<std::string> secrets = {kCtrlPassword, e2e::kSecret};
    for (const auto& cid : after["controller"].at("cids")) secrets.push_back(cid.get<std::string>());
    ASSERT_GT(secrets.size(), 2u);
    for (const auto& [rel, text] : snapshotFiles(st.dir)) {
        if (rel == "estate.json") continue;
        for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << rel;
    }
}

// The revert is the way back in an outage: with writes that take time, it waits no more times
// one after another than the forward run did (each "waited once for" line of the --debug log
// is one wait, however many writes it covers), and still restores the estate exactly.
TEST(Rehearsal, TheRevertWaitsNoMoreTimesOneAfterAnotherThanTheForwardRun) {
    e2e::Scenario s("rehearsal-waits");
    const Prepared p = prepare(s, wideEstate(), wideYaml());
    ASSERT_FALSE(::testing::Test::HasFailure());
    Stage st(p, "run", {"--lro-duration-ms", "150", "--lro-polls", "0", "--poll-retry-after-s", "0"});
    const Value before = st.cloud->estate();
    const auto waits = [](const RunResult& r) {
        std::istringstream lines(r.out);
        long n = 0;
        for (std::string line; std::getline(lines, line);) n += line.rfind("waited once for ", 0) == 0;
        return n;
    };
    const RunResult fwd = st.switchTraffic({"--debug"});
    ASSERT_EQ(fwd.status, 0) << fwd.out;
    const RunResult rev = st.switchTraffic({"--revert", "--debug"});
    ASSERT_EQ(rev.status, 0) << rev.out;
    EXPECT_EQ(joinLines(estateDifferences(before, st.cloud->estate())), "");
    EXPECT_GT(waits(fwd), 0);
    EXPECT_LE(waits(rev), waits(fwd));
    std::cout << "[ figures  ] waits one after another: forward " << waits(fwd) << ", revert " << waits(rev) << std::endl;
}

// A dry run of either direction changes nothing: no changing request reaches Azure, the
// controller or S3, and the account folders stay byte for byte as they were.
TEST(Rehearsal, DryRunsChangeNothing) {
    e2e::Scenario s("rehearsal-dry");
    const Prepared p = prepare(s, wideEstate(), wideYaml());
    ASSERT_FALSE(::testing::Test::HasFailure());
    Stage st(p, "run");
    const Value start = st.cloud->estate();
    const auto startFiles = snapshotFiles(st.terraformOutput());

    const RunResult dryForward = st.switchTraffic({"--dry_run"});
    EXPECT_EQ(dryForward.status, 0) << dryForward.out;
    EXPECT_EQ(st.cloud->writes(), Value::array());
    EXPECT_TRUE(snapshotFiles(st.terraformOutput()) == startFiles);
    EXPECT_EQ(joinLines(estateDifferences(start, st.cloud->estate())), "");

    ASSERT_EQ(st.switchTraffic({}).status, 0);
    const Value switched = st.cloud->estate();
    const auto switchedFiles = snapshotFiles(st.terraformOutput());
    st.cloud->clearWriteFault();  // restarts the log of changing requests

    const RunResult dryRevert = st.switchTraffic({"--dry_run", "--revert"});
    EXPECT_EQ(dryRevert.status, 0) << dryRevert.out;
    EXPECT_EQ(st.cloud->writes(), Value::array());
    EXPECT_TRUE(snapshotFiles(st.terraformOutput()) == switchedFiles);
    EXPECT_EQ(joinLines(estateDifferences(switched, st.cloud->estate())), "");
}

}  // namespace
}  // namespace rehearsal
