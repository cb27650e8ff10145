// Subnet re-association on an estate made by discovery and the simulated apply.
#include <gtest/gtest.h>

#include <map>

#include "FakeCloudFixture.h"
#include "HclCheck.h"
#include "SwitchEstate.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/reassociation_records.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/azure/TokenCredential.h"
#include "tq/log/Capture.h"

namespace {

namespace fs = std::filesystem;
using tq::Value;
using tq::arm::SwitchTraffic;
using tq::log::Level;

// Name of the environment variable that holds the client secret; SetUp gives the same name to the
// fake cloud and to the credential, so both sides agree on the secret.
const char* const kSecretEnv = "E2E_ARM_CLIENT_SECRET";
// Every VNet, subnet and route table these tests touch lives in this resource group, except the
// namesake rt-web that one test creates in rg-hub.
const std::string kRg = "rg-spokes";

// Discovery and the apply run once for the whole binary; each test copies the account folder.
struct Shared {
    // Owns the scenario that discoverAndApply works in; applied.dir and the account folders copied
    // by SetUp sit inside it, so it lives as long as the static Shared.
    std::unique_ptr<e2e::Scenario> scenario;
    switchestate::Applied applied;
};
// The static local is built on first call, once per process, so discovery and the simulated apply
// are paid for only once however many tests run.
Shared& shared() {
    static Shared s = [] {
        Shared x;
        x.scenario = std::make_unique<e2e::Scenario>("reassoc");
        x.applied = switchestate::discoverAndApply(*x.scenario, switchestate::demoEstateForE2e(), switchestate::demoYaml());
        return x;
    }();
    return s;
}

// The demo with names that are not plain Terraform labels: the VNet spoke.data, its subnet
// data.1 and the provider alias demo.prod.
Shared& dottedShared() {
    // Same scheme as shared(), but with its own scenario name so the two estates do not share a
    // directory.
    static Shared s = [] {
        // Renames by plain text replacement over the dumped JSON and parses the result back, so
        // every key and value carrying the names changes at once.
        auto rename = [](const Value& v) {
            std::string text = v.dump();
            // The quotes around "data-1" limit the match to a whole JSON string, so a longer name
            // that merely contains data-1 is left alone.
            for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{{"spoke-data", "spoke.data"},
                                                                                           {"\"data-1\"", "\"data.1\""}}) {
                // The search resumes just past the inserted text, so a replacement is never
                // matched again; with equal lengths (spoke-data and spoke.data are both 10
                // characters) this is simply the next character after the match.
                for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                    text.replace(at, from.size(), to);
            }
            return Value::parse(text);
        };
        Value yaml = rename(switchestate::demoYaml());
        // The dotted alias goes only on the first account entry, which is the one context() reads.
        yaml["account_info"][0]["tf_provider_alias"] = "demo.prod";
        Shared x;
        x.scenario = std::make_unique<e2e::Scenario>("reassoc-dotted");
        x.applied = switchestate::discoverAndApply(*x.scenario, rename(switchestate::demoEstateForE2e()), yaml);
        return x;
    }();
    return s;
}

// Full ARM id of a VNet in subscription 1; tests append "/subnets/<name>" to form the subnet ids
// that the revert record and the import script use.
std::string vnetId(const std::string& vnet) {
    return "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + kRg + "/providers/Microsoft.Network/virtualNetworks/" + vnet;
}

class Reassociation : public tqtest::FakeCloudFixture {
protected:
    // Virtual so that ReassociationDottedNames can hand SetUp and context() the dotted estate
    // instead of the shared one.
    virtual const switchestate::Applied& estate() const { return shared().applied; }

    void SetUp() override {
        // The HCL check runs on node, so without it the whole fixture is skipped rather than
        // failed.
        if (!tqtest::haveNode()) GTEST_SKIP() << "node is not installed: the simulated apply needs the HCL parser";
        const auto& applied = estate();
        // An empty estateFile means the one-time discovery and apply produced nothing to copy.
        ASSERT_FALSE(applied.estateFile.empty());
        // Each test gets its own copy of the account folder, named after the test, so Terraform
        // files written by one test never show up in another; remove_all clears what an earlier
        // run of the same test left.
        folder = applied.dir / ("account-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(folder);
        fs::copy(applied.account("demo-prod"), folder, fs::copy_options::recursive);
        fs::create_directories(applied.dir / "out" / "terraform");
        // The module folder is placed beside the per-test folder; skip_existing lets the first
        // test copy it and later tests reuse it without failing on files that already exist.
        fs::copy(applied.terraformOutput / tq::arm::tf::kModuleFolderName, folder.parent_path() / tq::arm::tf::kModuleFolderName,
                 fs::copy_options::recursive | fs::copy_options::skip_existing);

        // Zero long-running-operation polls makes writes finish at once;
        // WritesAreTheListedSubnetsOneAfterTheOther raises this to 1 to watch the polling.
        startFakeCloud(applied.estate, kSecretEnv, e2e::kSecret, [](fakecloud::FakeCloud& c) { c.options().lroPolls = 0; });
        setenv("TQ_DATA_PATH", (std::string(TQ_SOURCE_DIR) + "/data").c_str(), 1);
        cred = std::make_shared<tq::arm::res::AzureCredential>(e2e::subId(1), "e2e-tenant", "e2e-app", kSecretEnv);
        tq::azure::ArmOptions fast;
        // A 1 ms poll interval keeps the client's operation polling from slowing the tests.
        fast.pollInterval = std::chrono::milliseconds(1);
        client = std::make_unique<tq::azure::NetworkManagementClient>(cred->getCSC(), e2e::subId(1), fast);

        // Process-wide state is reset and then set again for this test: the YAML context is
        // cleared before the applied YAML is installed, and the prepared folder is set before the
        // FileWriter backend is installed and pointed at the switch-traffic target folder.
        tq::arm::Common::loadInputJson();
        tq::arm::res::YamlContext::resetForTests();
        tq::arm::res::YamlContext::setGlobalContext(applied.yaml);
        SwitchTraffic::resetForTests();
        tq::arm::Terraform::resetForTests();
        tq::arm::tf::FileWriter::setPreparedFolder(folder.string());
        tq::arm::Terraform::setBackend(std::make_shared<tq::arm::tf::FileWriter>());
        tq::arm::Terraform::backend().setSwitchTrafficTargetFolder();
    }
    void TearDown() override {
        // Undoes the process-wide state SetUp installed so the next test starts from its own SetUp
        // alone; Globals is not reset here, so the test that sets revert hooks resets them itself.
        stopFakeCloud();
        SwitchTraffic::resetForTests();
        tq::arm::Terraform::resetForTests();
        tq::arm::res::YamlContext::resetForTests();
    }

    // Reads the VNet afresh on every call, so each call to updateSubnetAssociation sees the
    // subnets as earlier steps left them.
    Value vnet(const std::string& name) const { return client->virtual_networks().get(kRg, name); }

    // The VNet context that the switch-over hands over.
    Value context(const std::string& vnetName, const Value& defaultTable = nullptr) const {
        // Only the first account entry is used; migrate stays null when no VNet entry matches
        // vnetName, and the alias falls back to account_name when tf_provider_alias is absent.
        const Value& entry = estate().yaml["account_info"][0];
        Value migrate = nullptr;
        for (const auto& v : entry["vnets"])
            if (v["vnet_name"] == vnetName) migrate = v["migrate_non_associated_subnet"];
        const Value alias = tq::get(entry, "tf_provider_alias", entry["account_name"]);
        return Value{{"default_route_table", defaultTable},
                     {"subscriptionInfo", {{"alias", alias}, {"account_name", entry["account_name"]}}},
                     {"migrate_non_associated_subnet", migrate},
                     {"subnet_in_subnet_groups", Value::array()}};
    }

    // subnet name -> name of its route table ("" for none), as the fake has them.
    std::map<std::string, std::string> tables(const std::string& vnetName) const {
        // Built from a live list of the VNet's subnets, so two calls can be compared with == to
        // prove that a revert restored every subnet.
        std::map<std::string, std::string> out;
        for (const auto& s : client->subnets().list(kRg, vnetName)) {
            const Value rt = tq::get(s["properties"], "routeTable");
            // A subnet without a routeTable object gives an empty id; rfind then returns npos,
            // npos + 1 wraps to 0 and substr(0) yields "", while ".../routeTables/rt-web" yields
            // "rt-web".
            const std::string id = rt.is_object() ? rt["id"].get<std::string>() : "";
            out[s["name"]] = id.substr(id.rfind('/') + 1);
        }
        return out;
    }

    // Counts the requests that change something: everything but GETs, leaving out token requests,
    // whose paths contain /oauth2/.
    size_t writes() const {
        size_t n = 0;
        for (const auto& r : cloud->requests())
            if (r.method != "GET" && r.path.find("/oauth2/") == std::string::npos) ++n;
        return n;
    }

    // The originals a forward map names, as discoverPathbook gives them.
    Value forwardOrg(const Value& forwardMap) const {
        std::vector<std::string> names;
        for (const auto& [original, copy] : forwardMap.items()) names.push_back(original);
        return orgTables(names);
    }

    Value orgTables(const std::vector<std::string>& names) const {
        Value out = Value::object();
        // The object is keyed by the name given, not by the table's own name, so a caller can put
        // a table from another group under a chosen key.
        for (const auto& n : names) out[n] = client->route_tables().get(kRg, n);
        return out;
    }

    fs::path folder;
    std::shared_ptr<tq::arm::res::AzureCredential> cred;
    std::unique_ptr<tq::azure::NetworkManagementClient> client;
};

// Maps an original table to its copy; rt-shared names only the -2 copy, yet with replication on
// the subnets go to the copy that discovery.json names for each of them.
const Value kForwardMap = {{"rt-web", "spoke-app-rt-web"}, {"rt-shared", "spoke-app-shared-rt-shared-2"}};
// Both copies of rt-shared map back to the same original, so a revert sends every app subnet to
// rt-shared whichever copy it sits on.
const Value kRevertMap = {{"spoke-app-rt-web", "rt-web"},
                          {"spoke-app-shared-rt-shared-1", "rt-shared"},
                          {"spoke-app-shared-rt-shared-2", "rt-shared"}};

TEST_F(Reassociation, ForwardFollowsDiscoveryRecordThenRevertRestoresEverySubnet) {
    const auto before = tables("spoke-app");
    const Value webBefore = client->subnets().get(kRg, "spoke-app", "web");
    tq::log::LogCapture log("tq.arm.flipkit");

    // true means the re-association completed; false is reserved for runs where some subnet had to
    // stay behind.
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                       forwardOrg(kForwardMap)));
    const std::map<std::string, std::string> forward = {
        {"web", "spoke-app-rt-web"},
        {"app-1", "spoke-app-shared-rt-shared-1"},  // the replica discovery.json gives each subnet
        {"app-2", "spoke-app-shared-rt-shared-2"},
        {"app-3", "spoke-app-shared-rt-shared-1"},
        {"batch", "spoke-app-main-1"},
        {"AzureBastionSubnet", ""},
        {"nimbara-spoke-gw-subnet", ""},  // the gateway's own subnets stay, table or not
        {"nimbara-spoke-hagw-subnet", ""},
    };
    EXPECT_EQ(tables("spoke-app"), forward);
    const std::vector<std::string> lines = log.messages(Level::INFO);
    // Log order follows the subnet list: index 0 is the header, 1 is web, 2 to 4 are app-1 to
    // app-3, 5 is batch and 6 is the bastion subnet.
    EXPECT_EQ(lines[0], "- Switch subnet to route-table association");
    EXPECT_EQ(lines[1], "  switch web from rt-web to spoke-app-rt-web");
    EXPECT_EQ(lines[5], "  associate batch to spoke-app-main-1");
    EXPECT_EQ(lines[6], "  found Azure AzureBastionSubnet -- skipped ");

    // Only the route table changed: endpoints and prefix went back as read.
    Value web = client->subnets().get(kRg, "spoke-app", "web");
    // Comparing against the copy read before the move shows the write carried the other properties
    // over unchanged.
    EXPECT_EQ(web["properties"]["serviceEndpoints"], webBefore["properties"]["serviceEndpoints"]);
    EXPECT_EQ(web["properties"]["addressPrefix"], webBefore["properties"]["addressPrefix"]);

    // The association Terraform parses and resolves with the rest of the folder.
    const std::string tf = e2e::slurp(folder / tq::arm::tf::FileWriter::ASSOCIATIONS_TF);
    // The resource label joins VNet, subnet and target table with underscores.
    EXPECT_NE(tf.find("resource \"azurerm_subnet_route_table_association\" \"spoke-app_app-2_spoke-app-shared-rt-shared-2\""),
              std::string::npos)
        << tf;
    // batch had no table, so its association points at the first main table of the VNet's module
    // by index, not by name.
    EXPECT_NE(tf.find("module.spoke-app.azurerm_route_table_nimbara_managed_main[0].id"), std::string::npos);
    // Parsing the whole folder together checks that the new associations refer only to resources
    // and modules declared there.
    const auto check = tqtest::checkHcl({folder.string()});
    EXPECT_TRUE(check.ok) << tqtest::joinErrors(check);
    const std::string imports = e2e::slurp(folder / tq::arm::tf::FileWriter::IMPORT_ASSOCIATIONS_SCRIPT);
    // The import script ties each association resource to the subnet's full ARM id, built here
    // from vnetId.
    EXPECT_NE(imports.find("terraform import 'azurerm_subnet_route_table_association.spoke-app_web_spoke-app-rt-web' '" +
                           vnetId("spoke-app") + "/subnets/web'"),
              std::string::npos)
        << imports;
    const std::string undo = e2e::slurp(folder / tq::arm::tf::FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT);
    // The undo script removes the same resources from Terraform state.
    EXPECT_NE(undo.find("terraform state rm 'azurerm_subnet_route_table_association.spoke-app_batch_spoke-app-main-1'"),
              std::string::npos);

    // Revert: copies back to their originals, main tables back to no table.
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), true, *client, vnet("spoke-app"), kRevertMap,
                                                       orgTables({"rt-web", "rt-shared"})));
    // An exact map comparison: every subnet, including the ones the forward run skipped, is back
    // on its earlier table or on none.
    EXPECT_EQ(tables("spoke-app"), before);
    EXPECT_EQ(client->subnets().get(kRg, "spoke-app", "web")["properties"]["serviceEndpoints"],
              webBefore["properties"]["serviceEndpoints"]);
}

// Every write is the subnet as listed with only its route table changed or removed, in Azure's
// order, and each one has ended (its operation polled to the end) before the next starts.
TEST_F(Reassociation, WritesAreTheListedSubnetsOneAfterTheOther) {
    // Each write is answered once with InProgress and then with Succeeded, so an operation takes
    // two polls to finish.
    cloud->options().lroPolls = 1;  // one "InProgress" answer, then "Succeeded"
    // Captures the subnets as listed before the run, then replays the recorded requests in order
    // and checks every PUT against that listing.
    auto writesOf = [&](bool revert, const Value& map, const Value& org) {
        std::map<std::string, Value> listed;
        for (const auto& sn : client->subnets().list(kRg, "spoke-app")) listed[sn["name"]] = sn;
        cloud->clearRequests();
        EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), revert, *client, vnet("spoke-app"), map, org));
        std::vector<std::pair<std::string, Value>> out;  // subnet -> routeTable sent (null: none)
        // Starts at 2 so the first PUT passes; each operation poll adds one and each PUT resets
        // it, so a PUT needs both polls of the previous write. For example: PUT web (2 becomes 0),
        // poll (1), poll (2), PUT app-1 passes.
        int polls = 2;
        for (const auto& r : cloud->requests()) {
            if (r.method == "GET" && r.path.find("/operations/") != std::string::npos) ++polls;
            if (r.method != "PUT") continue;
            const std::string name = r.path.substr(r.path.rfind('/') + 1);
            EXPECT_GE(polls, 2) << name << " written before the previous write ended";
            polls = 0;
            Value sent = Value::parse(r.body);
            out.emplace_back(name, tq::get(sent["properties"], "routeTable"));
            Value expected = listed.at(name);
            // With routeTable taken out of both sides the bodies must match exactly, so no other
            // property of the subnet may differ from the listing.
            sent["properties"].erase("routeTable");
            expected["properties"].erase("routeTable");
            EXPECT_EQ(sent, expected) << name;
        }
        EXPECT_GE(polls, 2) << "the last write did not end";
        return out;
    };
    // A route table reference holds only the id, which is also what the writes are expected to
    // send.
    auto tableRef = [&](const std::string& name) { return Value{{"id", client->route_tables().get(kRg, name)["id"]}}; };

    const auto forward = writesOf(false, kForwardMap, forwardOrg(kForwardMap));
    // Only five entries: the bastion and gateway subnets receive no PUT, and the order is the
    // order of the subnet list.
    const std::vector<std::pair<std::string, Value>> forwardWanted = {
        {"web", tableRef("spoke-app-rt-web")},
        {"app-1", tableRef("spoke-app-shared-rt-shared-1")},
        {"app-2", tableRef("spoke-app-shared-rt-shared-2")},
        {"app-3", tableRef("spoke-app-shared-rt-shared-1")},
        {"batch", tableRef("spoke-app-main-1")},
    };
    EXPECT_EQ(forward, forwardWanted);

    const auto revert = writesOf(true, kRevertMap, orgTables({"rt-web", "rt-shared"}));
    const std::vector<std::pair<std::string, Value>> revertWanted = {
        {"web", tableRef("rt-web")},
        {"app-1", tableRef("rt-shared")},
        {"app-2", tableRef("rt-shared")},
        {"app-3", tableRef("rt-shared")},
        {"batch", nullptr},  // no default table: the reference is removed
    };
    EXPECT_EQ(revert, revertWanted);
}

// With the maps read back from the applied tables' tags, as the switch-over does.
TEST_F(Reassociation, MapsFromTheAppliedTablesTakeEveryVnetThereAndBack) {
    // Builds both maps with discoverPathbook, as the switch-over does, for every VNet of the demo
    // rather than the hand-written maps.
    for (const char* name : {"spoke-app", "spoke-data", "spoke-vpn"}) {
        SCOPED_TRACE(name);
        const Value v = vnet(name);
        const auto before = tables(name);
        Value forwardMap = Value::object();
        const auto [fstaged, forwardOrgInfo] = SwitchTraffic::discoverPathbook(*client, false, v, forwardMap);
        EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context(name), false, *client, v, forwardMap, forwardOrgInfo));
        for (const auto& [subnet, table] : tables(name)) {
            // Subnets that had no table went to main tables or were skipped; other tests cover
            // those.
            if (before.at(subnet).empty()) continue;  // main tables or skipped, checked elsewhere
            // rfind with position 0 is a starts-with test: every moved subnet must now sit on a
            // table named "<vnet>-...".
            EXPECT_EQ(table.rfind(std::string(name) + "-", 0), 0u) << subnet << " on " << table;
        }
        Value revertMap = Value::object();
        const auto [staged, org] = SwitchTraffic::discoverPathbook(*client, true, v, revertMap);
        EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context(name), true, *client, v, revertMap, org));
        EXPECT_EQ(tables(name), before);
    }
}

// With replication, discovery.json names each subnet's copy of a shared table. Without the
// table's entry (a discovery that stopped) its subnets stay where they are and the move is
// incomplete; the other subnets still move, and nothing ends the run.
TEST_F(Reassociation, SubnetsWhoseCopyDiscoveryJsonDoesNotNameStayAndTheMoveIsIncomplete) {
    const fs::path info = folder / "discovery.json";
    Value discovered = Value::parse(e2e::slurp(info));
    bool edited = false;
    // ARM ids may differ in case, so both sides are lowered before comparing; erase returning 1
    // proves the rt-shared entry really existed.
    for (auto& [id, tablesOfVnet] : discovered["rtbSubnetGwGroupInfos"].items())
        if (tq::toLower(id) == tq::toLower(vnetId("spoke-app"))) edited = tablesOfVnet.erase("rt-shared") == 1;
    ASSERT_TRUE(edited) << discovered.dump(1);
    e2e::spit(info, discovered.dump(2));
    const auto before = tables("spoke-app");
    tq::log::LogCapture log("tq.arm.flipkit");

    // Starting from true means a throw, which leaves complete unchanged, also makes EXPECT_FALSE
    // fail.
    bool complete = true;
    EXPECT_NO_THROW(complete = SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"),
                                                                      kForwardMap, forwardOrg(kForwardMap)));
    EXPECT_FALSE(complete);
    const auto after = tables("spoke-app");
    // The three subnets on rt-shared depend on the removed entry, so each must still sit on its
    // earlier table.
    for (const std::string subnet : {"app-1", "app-2", "app-3"}) EXPECT_EQ(after.at(subnet), before.at(subnet)) << subnet;
    EXPECT_EQ(after.at("web"), "spoke-app-rt-web");
    const auto errors = log.messages(Level::ERROR);
    EXPECT_NE(std::find(errors.begin(), errors.end(), "  fail to reassociate app-1 - no spoke-app info found in discovery.json"),
              errors.end());
}

TEST_F(Reassociation, SkippedSubnetsAndSubnetGroupsLeaveNoMoveOrNoRecord) {
    // spoke-data: migrate_non_associated_subnet is false; data-1 belongs to a subnet group.
    Value ctx = context("spoke-data");
    // Marks data-1 as belonging to a subnet group; it is still moved, but no association is
    // written for it.
    ctx["subnet_in_subnet_groups"] = Value::array({"data-1"});
    tq::log::LogCapture log("tq.arm.flipkit");
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(ctx, false, *client, vnet("spoke-data"),
                                                       Value{{"rt-data", "spoke-data-rt-data"}},
                                                       forwardOrg(Value{{"rt-data", "spoke-data-rt-data"}})));
    const auto after = tables("spoke-data");
    EXPECT_EQ(after.at("data-1"), "spoke-data-rt-data");  // moved all the same
    EXPECT_EQ(after.at("data-2"), "");
    EXPECT_EQ(after.at("nimbara-spoke-gw-subnet"), "");
    const auto info = log.messages(Level::INFO);
    EXPECT_NE(std::find(info.begin(), info.end(), "  subnet data-2 without route table association -- skipped"), info.end());
    // data-1 is the only moved subnet here, so no association file means its record was left out
    // on purpose.
    EXPECT_FALSE(fs::exists(folder / tq::arm::tf::FileWriter::ASSOCIATIONS_TF));  // no record for data-1

    // A subnet on a table that was not copied stays, and leaves the re-association incomplete;
    // one on a spoke-gateway table stays too.
    log.clear();
    Value app = context("spoke-app");
    // rt-shared is missing from this map, so its subnets cannot move and the call reports an
    // incomplete run.
    EXPECT_FALSE(SwitchTraffic::updateSubnetAssociation(app, false, *client, vnet("spoke-app"),
                                                       Value{{"rt-web", "spoke-app-rt-web"}},
                                                       forwardOrg(Value{{"rt-web", "spoke-app-rt-web"}})));
    EXPECT_EQ(tables("spoke-app").at("app-1"), "rt-shared");
    const auto warnings = log.messages(Level::WARNING);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "  **Alert** app-1 associated to rt-shared not copied -- skipped"),
              warnings.end());
    log.clear();
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(app, false, *client, vnet("spoke-app"), kForwardMap, forwardOrg(kForwardMap)));
    const auto again = log.messages(Level::INFO);
    EXPECT_NE(std::find(again.begin(), again.end(), "  spoke gw subnet nimbara-spoke-gw-subnet -- skipped"), again.end());

    // A gateway subnet on a table stays in a revert too, even on a main table.
    Value gw = client->subnets().get(kRg, "spoke-app", "nimbara-spoke-gw-subnet");
    // Puts the gateway subnet on a main table, as a case the revert would otherwise send back.
    gw["properties"]["routeTable"] = Value{{"id", client->route_tables().get(kRg, "spoke-app-main-2")["id"]}};
    client->subnets().begin_create_or_update(kRg, "spoke-app", "nimbara-spoke-gw-subnet", gw).result();
    log.clear();
    // (Incomplete: without the old tables the copies' subnets cannot go back.)
    EXPECT_FALSE(SwitchTraffic::updateSubnetAssociation(app, true, *client, vnet("spoke-app"), kRevertMap, Value::object()));
    EXPECT_EQ(tables("spoke-app").at("nimbara-spoke-gw-subnet"), "spoke-app-main-2");
    const auto reverted = log.messages(Level::INFO);
    EXPECT_NE(std::find(reverted.begin(), reverted.end(), "  spoke gw subnet nimbara-spoke-gw-subnet -- skipped"), reverted.end());
}

TEST_F(Reassociation, DryRunWritesNothingAndLogsTheSame) {
    const auto before = tables("spoke-app");
    std::vector<std::string> real, dry;
    // Dry-run mode is set before the requests are cleared, so writes() below counts only what the
    // dry run sends.
    tq::RunMode::decide({.dryRun = true});
    cloud->clearRequests();
    {
        tq::log::LogCapture log("tq.arm.flipkit");
        // A second capture on "tq" catches the writer's dry-run lines, which do not come through
        // the flipkit logger.
        tq::log::LogCapture writer("tq");
        EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                           forwardOrg(kForwardMap)));
        dry = log.messages(Level::INFO);
        bool told = false, shown = false;
        for (const auto& m : writer.messages(Level::INFO)) {
            if (m.find("dry run -- would append to") != std::string::npos &&
                m.find(tq::arm::tf::FileWriter::ASSOCIATIONS_TF) != std::string::npos)
                told = true;
            if (m.starts_with("resource \"azurerm_subnet_route_table_association\"")) shown = true;
        }
        EXPECT_TRUE(told);
        EXPECT_TRUE(shown);
    }
    // The dry run sends no changing request, leaves the tables as they were and writes none of the
    // three association files.
    EXPECT_EQ(writes(), 0u);
    EXPECT_EQ(tables("spoke-app"), before);
    for (const auto& f : {tq::arm::tf::FileWriter::ASSOCIATIONS_TF, tq::arm::tf::FileWriter::IMPORT_ASSOCIATIONS_SCRIPT,
                          tq::arm::tf::FileWriter::UNDO_IMPORT_ASSOCIATIONS_SCRIPT})
        EXPECT_FALSE(fs::exists(folder / f)) << f;

    // Clears what the dry run left in SwitchTraffic, so the second call starts from the same state
    // as the first.
    SwitchTraffic::resetForTests();
    tq::log::LogCapture log("tq.arm.flipkit");
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                       forwardOrg(kForwardMap)));
    real = log.messages(Level::INFO);
    // The same lines up to the closing report, which shows the subnets as they now stand.
    auto moves = [](std::vector<std::string> lines) {
        // Cuts each log at the closing discovery report, whose contents differ because it shows
        // the subnets as they stand afterward.
        lines.erase(std::find(lines.begin(), lines.end(), "- Discover subnet to route-table association"), lines.end());
        return lines;
    };
    EXPECT_EQ(moves(dry), moves(real));
    // Pins the length so both lists cannot be trivially equal, for instance both empty.
    EXPECT_EQ(moves(dry).size(), 9u);
}

// Revert with a configured default table: only "not found" sends main-table subnets to no
// table; any other failure keeps them where they are.
TEST_F(Reassociation, RevertMainTableSubnetsByDefaultTableRead) {
    // One row per outcome of reading the default table: batchAfter is the table batch should end
    // on ("" for none), and error is the first ERROR line expected ("" for none).
    struct Case {
        std::string name;
        bool createDefault;
        int faultStatus;  // 0: none
        std::string batchAfter;
        bool complete;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"present", true, 0, "spoke-app-default", true, ""},
        {"missing (404)", false, 0, "", true, ""},
        {"unavailable (503)", true, 503, "spoke-app-main-1", false, "  **Error** (InjectedFault) fault injected by the fake cloud"},
        {"forbidden (403)", true, 403, "spoke-app-main-1", false, "  **Error** (InjectedFault) fault injected by the fake cloud"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears faults left by the previous row before the setup reads and writes below.
        cloud->clearFaults();
        // batch on main-1 as a forward run leaves it.
        Value batch = client->subnets().get(kRg, "spoke-app", "batch");
        // Puts batch back on main-1 in every row, since the previous row may have moved it.
        batch["properties"]["routeTable"] = Value{{"id", client->route_tables().get(kRg, "spoke-app-main-1")["id"]}};
        client->subnets().begin_create_or_update(kRg, "spoke-app", "batch", batch).result();
        // Whether the default table exists now, learnt from whether the read throws.
        const bool exists = [&] {
            try {
                client->route_tables().get(kRg, "spoke-app-default");
                return true;
            } catch (const tq::AzureError&) {
                return false;
            }
        }();
        // Brings the default table in line with the row: created where it should be read, deleted
        // where the read should return not found.
        if (c.createDefault && !exists) {
            client->route_tables()
                .begin_create_or_update(kRg, "spoke-app-default", Value{{"location", "eastus"}, {"properties", Value::object()}})
                .result();
        } else if (!c.createDefault && exists) {
            client->route_tables().begin_delete(kRg, "spoke-app-default").result();
        }
        if (c.faultStatus) {
            fakecloud::Fault f;
            f.method = "GET";
            f.pathRegex = "routeTables/spoke-app-default$";
            f.status = c.faultStatus;
            // Retry-After of "0" keeps any retry of the failing read from waiting.
            f.retryAfter = "0";
            cloud->injectFault(f);
        }
        tq::log::LogCapture log("tq.arm.flipkit");
        // With "default" as the default table the expected tables show it resolving to
        // spoke-app-default; empty maps keep every other subnet out of the run.
        const bool complete = SwitchTraffic::updateSubnetAssociation(context("spoke-app", "default"), true, *client, vnet("spoke-app"),
                                                                     Value::object(), Value::object());
        // Faults are cleared before tables() reads the subnets, so the check itself is not failed
        // by the injected fault.
        cloud->clearFaults();
        EXPECT_EQ(complete, c.complete);
        EXPECT_EQ(tables("spoke-app").at("batch"), c.batchAfter);
        const auto errors = log.messages(Level::ERROR);
        if (c.error.empty()) {
            EXPECT_TRUE(errors.empty());
        } else {
            ASSERT_FALSE(errors.empty());
            EXPECT_EQ(errors[0], c.error);
        }
    }
}

TEST_F(Reassociation, DefaultTableSubnetsJoinTheMainTablesInTurn) {
    // app-2 sits on the VNet's default table: it takes the next main table, like batch.
    client->route_tables()
        .begin_create_or_update(kRg, "spoke-app-default", Value{{"location", "eastus"}, {"properties", Value::object()}})
        .result();
    Value app2 = client->subnets().get(kRg, "spoke-app", "app-2");
    app2["properties"]["routeTable"] = Value{{"id", client->route_tables().get(kRg, "spoke-app-default")["id"]}};
    client->subnets().begin_create_or_update(kRg, "spoke-app", "app-2", app2).result();

    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app", "default"), false, *client, vnet("spoke-app"),
                                                       kForwardMap, forwardOrg(kForwardMap)));
    const auto after = tables("spoke-app");
    EXPECT_EQ(after.at("app-1"), "spoke-app-shared-rt-shared-1");
    // A subnet on the default table counts like one without a table: app-2 comes first in the list
    // and takes main-1, so batch moves on to main-2.
    EXPECT_EQ(after.at("app-2"), "spoke-app-main-1");
    EXPECT_EQ(after.at("app-3"), "spoke-app-shared-rt-shared-1");
    EXPECT_EQ(after.at("batch"), "spoke-app-main-2");
    const std::string tf = e2e::slurp(folder / tq::arm::tf::FileWriter::ASSOCIATIONS_TF);
    // batch's association refers to the second main table, index 1.
    EXPECT_NE(tf.find("module.spoke-app.azurerm_route_table_nimbara_managed_main[1].id"), std::string::npos) << tf;

    // Revert with the default table present: main tables back to it, copies to their originals.
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app", "default"), true, *client, vnet("spoke-app"),
                                                       kRevertMap, orgTables({"rt-web", "rt-shared"})));
    const auto back = tables("spoke-app");
    // The revert sends both main-table subnets to the default table, including batch, which had no
    // table before the forward run.
    EXPECT_EQ(back.at("app-2"), "spoke-app-default");
    EXPECT_EQ(back.at("batch"), "spoke-app-default");
    EXPECT_EQ(back.at("app-1"), "rt-shared");
}

// The forward run records, before each move, the table a subnet leaves (by id, or none); the
// revert puts exactly those subnets back there, whatever the old tables' names and the VNet's
// default table, and leaves the others alone.
TEST_F(Reassociation, RevertPutsEachRecordedSubnetBackOnItsOwnTableById) {
    const auto before = tables("spoke-app");
    const std::string webTable = client->subnets().get(kRg, "spoke-app", "web")["properties"]["routeTable"]["id"];
    // A default table that batch (no table) never had, and a namesake of rt-web elsewhere.
    for (const auto& [rg, name] : {std::pair{kRg, "spoke-app-default"}, std::pair{std::string("rg-hub"), "rt-web"}})
        client->route_tables().begin_create_or_update(rg, name, Value{{"location", "eastus"}, {"properties", Value::object()}}).result();

    auto record = std::make_shared<Value>(Value{{"subnet_rtb", Value::object()}});
    std::vector<size_t> writesAtCheckpoint;
    // Stores each checkpoint entry in the record under its section key, together with the number
    // of writes made so far.
    tq::arm::res::Globals::setRevertCheckpoint([&](tq::arm::res::RevertSection section, const std::string& key, const Value& v) {
        (*record)[tq::arm::res::sectionKey(section)][key] = v;
        writesAtCheckpoint.push_back(writes());
    });
    const Value originals = forwardOrg(kForwardMap);
    cloud->clearRequests();
    ASSERT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                       originals));
    tq::arm::res::Globals::setRevertCheckpoint(nullptr);
    // One entry per moved subnet, each on disk before its move.
    EXPECT_EQ(writesAtCheckpoint, (std::vector<size_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ((*record)["subnet_rtb"][vnetId("spoke-app") + "/subnets/web"], webTable);
    // batch had no table before the move, so its entry is null rather than missing.
    EXPECT_TRUE((*record)["subnet_rtb"][vnetId("spoke-app") + "/subnets/batch"].is_null());

    // The old tables as a lookup by name would find them: rt-web in the wrong group.
    Value org = Value::object();
    // Deliberately the namesake in rg-hub: the revert must follow the recorded id and not this
    // lookup by name.
    org["rt-web"] = client->route_tables().get("rg-hub", "rt-web");
    org["rt-shared"] = client->route_tables().get(kRg, "rt-shared");
    // The record goes through JSON text and fromJson, as a saved record would, before it is
    // installed as the revert info.
    tq::arm::res::Globals::setRevertInfo(
        std::make_shared<tq::arm::res::RevertRecord>(tq::arm::res::RevertRecord::fromJson(Value::parse(record->dump()))));
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app", "default"), true, *client, vnet("spoke-app"),
                                                       kRevertMap, org));
    EXPECT_EQ(tables("spoke-app"), before);
    EXPECT_EQ(client->subnets().get(kRg, "spoke-app", "web")["properties"]["routeTable"]["id"], webTable);

    // Undoing what is undone: a second revert finds every subnet back and writes nothing.
    cloud->clearRequests();
    // Every subnet already sits on its recorded table, so the call reports complete without a
    // single write.
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app", "default"), true, *client, vnet("spoke-app"),
                                                       kRevertMap, org));
    EXPECT_EQ(writes(), 0u);

    // A recorded table that cannot be read leaves that subnet where it is and the revert incomplete.
    ASSERT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                       forwardOrg(kForwardMap)));
    client->route_tables().begin_delete(kRg, "spoke-app-default").result();
    // Points batch's record at the deleted default table so that reading the recorded table fails.
    tq::arm::res::Globals::getRevertInfo()->subnetTables[vnetId("spoke-app") + "/subnets/batch"] =
        "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + kRg + "/providers/Microsoft.Network/routeTables/spoke-app-default";
    tq::log::LogCapture log("tq.arm.flipkit");
    EXPECT_FALSE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), true, *client, vnet("spoke-app"), kRevertMap, org));
    EXPECT_EQ(tables("spoke-app").at("batch"), "spoke-app-main-1");
    EXPECT_EQ(tables("spoke-app").at("web"), "rt-web");
    // One error for batch alone; web is restored from its own record all the same.
    EXPECT_EQ(log.messages(Level::ERROR).size(), 1u);
    // Drops the installed revert info so it does not reach later tests; TearDown does not reset
    // Globals.
    tq::arm::res::Globals::resetForTests();
}

TEST_F(Reassociation, RevertSkipsOnlyTheSubnetWhoseOldTableIsUnknownOrUnreadable) {
    ASSERT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                       forwardOrg(kForwardMap)));
    // rt-web is not among the old tables; rt-shared cannot be read.
    fakecloud::Fault f;
    f.method = "GET";
    f.pathRegex = "routeTables/rt-shared$";
    f.status = 500;
    f.retryAfter = "0";
    // The old tables are read before the fault is injected; only the reads during the revert hit
    // the failure.
    Value org = orgTables({"rt-shared"});
    cloud->injectFault(f);
    tq::log::LogCapture log("tq.arm.flipkit");
    EXPECT_FALSE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), true, *client, vnet("spoke-app"), kRevertMap, org));
    cloud->clearFaults();
    const auto after = tables("spoke-app");
    // rt-web is not among the old tables, so web keeps its copy and draws the region alert below.
    EXPECT_EQ(after.at("web"), "spoke-app-rt-web");
    EXPECT_EQ(after.at("app-1"), "spoke-app-shared-rt-shared-1");
    // No default table is configured in this context, so batch goes back to no table.
    EXPECT_EQ(after.at("batch"), "");  // the next subnets went on
    const auto warnings = log.messages(Level::WARNING);
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), "  **Alert** spoke-app-rt-web region info not found -- skipped"),
              warnings.end());
    // One error per subnet on rt-shared, each of which reads the faulted table.
    EXPECT_EQ(log.messages(Level::ERROR).size(), 3u);  // app-1, app-2, app-3
}

TEST_F(Reassociation, MissingMainTableEndsTheVnetEarly) {
    // Removing main-1 leaves batch, the first subnet that needs a main table, without its target.
    client->route_tables().begin_delete(kRg, "spoke-app-main-1").result();
    tq::log::LogCapture log("tq.arm.flipkit");
    EXPECT_FALSE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                        forwardOrg(kForwardMap)));
    EXPECT_EQ(log.messages(Level::ERROR).size(), 1u);
    const auto after = tables("spoke-app");
    // app-3 precedes batch in the subnet list, so it had already moved when the failure stopped
    // the VNet.
    EXPECT_EQ(after.at("app-3"), "spoke-app-shared-rt-shared-1");  // before the failure: moved
    EXPECT_EQ(after.at("batch"), "");                                // the failed one: untouched
}

// The replica from discovery.json only while replication is on; a missing option is an error,
// never "on".
TEST_F(Reassociation, ReplicationSettingChoosesTheCopy) {
    struct Case {
        // A value of 2 switches replication on, 0 switches it off, and null drops the key from the
        // config.
        Value setting;  // null: option left out
        std::string app1;
        bool throws;
    };
    const std::vector<Case> cases = {
        {2, "spoke-app-shared-rt-shared-1", false},
        {0, "spoke-app-shared-rt-shared-2", false},  // the map's copy, discovery.json unread
        {nullptr, "rt-shared", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting.dump());
        // Each row edits a copy of the shared YAML; the next test's SetUp installs the unedited
        // one again.
        Value yaml = shared().applied.yaml;
        if (c.setting.is_null()) {
            yaml["config"].erase("configure_shared_route_table_replication");
        } else {
            yaml["config"]["configure_shared_route_table_replication"] = c.setting;
        }
        tq::arm::res::YamlContext::setGlobalContext(yaml);
        Value app1 = client->subnets().get(kRg, "spoke-app", "app-1");
        // Puts app-1 back on rt-shared in every row, since the row before may have moved it.
        app1["properties"]["routeTable"] = Value{{"id", client->route_tables().get(kRg, "rt-shared")["id"]}};
        client->subnets().begin_create_or_update(kRg, "spoke-app", "app-1", app1).result();
        if (c.throws) {
            try {
                SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"), kForwardMap,
                                                       forwardOrg(kForwardMap));
                ADD_FAILURE() << "no error";
            } catch (const tq::KeyError& e) {
                // The error has to name the missing option, so a run never silently falls back to
                // "on".
                EXPECT_NE(std::string(e.what()).find("configure_shared_route_table_replication"), std::string::npos) << e.what();
            }
        } else {
            EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke-app"), false, *client, vnet("spoke-app"),
                                                               kForwardMap, forwardOrg(kForwardMap)));
        }
        // Checked after a throw as well: app-1 must still be on rt-shared.
        EXPECT_EQ(tables("spoke-app").at("app-1"), c.app1);
    }
}

class ReassociationDottedNames : public Reassociation {
protected:
    // Everything in Reassociation, SetUp included, now works on the estate with the dotted names.
    const switchestate::Applied& estate() const override { return dottedShared().applied; }
};

// The association refers to the subnet resource, the module and the provider by the labels
// discovery gave them, so the folder still resolves.
TEST_F(ReassociationDottedNames, AssociationRefersToWhatDiscoveryDeclared) {
    const Value v = vnet("spoke.data");
    Value forwardMap = Value::object();
    // The forward map comes from the applied tables' tags, so the copy keeps the dotted VNet name
    // as its prefix.
    const auto [staged, forwardOrgInfo] = SwitchTraffic::discoverPathbook(*client, false, v, forwardMap);
    tq::log::LogCapture writer("tq");
    EXPECT_TRUE(SwitchTraffic::updateSubnetAssociation(context("spoke.data"), false, *client, v, forwardMap, forwardOrgInfo));
    EXPECT_TRUE(writer.messages(Level::ERROR).empty()) << writer.messages(Level::ERROR)[0];
    EXPECT_TRUE(writer.messages(Level::WARNING).empty()) << writer.messages(Level::WARNING)[0];
    EXPECT_EQ(tables("spoke.data").at("data.1"), "spoke.data-rt-data");

    // Exact text: the labels and the provider alias replace each dot with "__2E", while the copy's
    // own name keeps its dot inside the quoted module key.
    EXPECT_EQ(e2e::slurp(folder / tq::arm::tf::FileWriter::ASSOCIATIONS_TF),
              "resource \"azurerm_subnet_route_table_association\" \"spoke__2Edata_data__2E1_spoke__2Edata-rt-data\" {\n"
              "  provider       = azurerm.demo__2Eprod\n"
              "  subnet_id      = azurerm_subnet.spoke__2Edata_data__2E1.id\n"
              "  route_table_id = module.spoke__2Edata.azurerm_route_table_nimbara_managed[\"spoke.data-rt-data\"].id\n"
              "}\n");
    const auto check = tqtest::checkHcl({folder.string()});
    EXPECT_TRUE(check.ok) << tqtest::joinErrors(check);
}

TEST(ReassociationRecords, RecordKeysAndNamesWithDots) {
    const Value subnet = {{"name", "web.1"}, {"id", "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/virtualNetworks/hub.a/subnets/web.1"}};
    const Value table = {{"name", "hub-main-1"}, {"id", "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/routeTables/hub-main-1"}};
    const Value rec = tq::arm::subnetAssociationTfArgs("hub.a", subnet, table, tq::arm::SubnetAssociationTarget::mainTable(0), "prod");
    std::vector<std::string> keys;
    // The insertion order of the record's keys is part of what is checked, not only their values.
    for (auto it = rec.begin(); it != rec.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"vnet_name", "subnet_id", "subnet_ref", "route_table_id", "route_table_ref", "rname",
                                              "provider"}));
    // References and the association's own name use discovery's labels.
    EXPECT_EQ(rec["subnet_ref"], "azurerm_subnet.hub__2Ea_web__2E1.id");
    EXPECT_EQ(rec["rname"], "hub__2Ea_web__2E1_hub-main-1");
    // mainTable(0) becomes index [0] of the VNet module's main tables, and copy(name) becomes a
    // keyed entry of the managed tables.
    EXPECT_EQ(rec["route_table_ref"], "module.hub__2Ea.azurerm_route_table_nimbara_managed_main[0].id");
    EXPECT_EQ(tq::arm::SubnetAssociationTarget::copy("app-new").reference("hub"),
              "module.hub.azurerm_route_table_nimbara_managed[\"app-new\"].id");

    // Removing the table drops only the reference.
    Value withProps = subnet;
    withProps["properties"] = Value{{"addressPrefix", "10.0.0.0/24"}, {"routeTable", {{"id", "x"}}}, {"delegations", Value::array()}};
    // Passing null removes the routeTable key itself and keeps the other properties and their
    // order.
    const Value cleared = tq::arm::withRouteTable(withProps, nullptr);
    EXPECT_EQ(cleared["properties"], (Value{{"addressPrefix", "10.0.0.0/24"}, {"delegations", Value::array()}}));
    // Setting a table writes a reference that holds only the table's id.
    EXPECT_EQ(tq::arm::withRouteTable(withProps, table)["properties"]["routeTable"], (Value{{"id", table["id"]}}));
}

}  // namespace
