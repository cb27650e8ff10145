// tq-switch-traffic end to end: discovery's output applied in the fake cloud, then a forward
// run, a refused second forward run, a revert, and a dry run of each.
#include <gtest/gtest.h>

#include <algorithm>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "switch_program/SwitchRuns.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/record_files.h"

namespace switch_e2e {

using namespace switchtest;

const std::vector<std::string> kVnets = {"spoke-app", "spoke-data", "spoke-vpn"};

class SwitchProgram : public switchtest::AppliedDemoTest {};

std::string vnetIdAnyRg(const std::string& vnet) {
    return switchtest::vnetIdOf(vnet == "hub-vnet" ? "rg-hub" : switchtest::kRg, vnet);
}

// Peerings of a VNet as the fake holds them (names, sorted).
std::vector<std::string> peeringNames(SwitchCase& c, const std::string& vnet) {
    std::lock_guard guard(c.cloud->mutex());
    std::vector<std::string> out;
    for (const Value* p : c.cloud->estate().children(vnetIdAnyRg(vnet), "virtualNetworkPeerings")) {
        out.push_back((*p)["name"].get<std::string>());
    }
    std::sort(out.begin(), out.end());  // a re-created peering comes last
    return out;
}


// One peering as the fake answers it.
Value peering(SwitchCase& c, const std::string& vnet, const std::string& name) {
    std::lock_guard guard(c.cloud->mutex());
    const Value* p = c.cloud->estate().find(vnetIdAnyRg(vnet) + "/virtualNetworkPeerings/" + name);
    return p ? c.cloud->estate().render(*p) : Value();
}

// A hub connection of the Virtual WAN hub as the fake answers it (null when absent).
Value hubConnection(SwitchCase& c, const std::string& name) {
    std::lock_guard guard(c.cloud->mutex());
    const Value* p = c.cloud->estate().find(switchtest::virtualHubId() + "/hubVirtualNetworkConnections/" + name);
    return p ? c.cloud->estate().render(*p) : Value();
}

TEST_F(SwitchProgram, ForwardRefusedForwardAndRevertEachWithItsDryRun) {
    SwitchCase c("lifecycle");
    const auto folder0 = switchtest::snapshot(c.account());
    std::map<std::string, std::map<std::string, std::string>> tables0;
    for (const auto& v : kVnets) tables0[v] = c.subnetTables(v);
    const Value controller0 = c.cloud->controller().dump();
    std::map<std::string, std::vector<std::string>> peerings0;
    for (const auto& v : {"spoke-app", "spoke-data", "hub-vnet"}) peerings0[v] = peeringNames(c, v);

    {
        SCOPED_TRACE("forward dry run");
        const auto r = expectNoChange(c, {"--dry_run"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.log.find("- Configure "), std::string::npos) << r.log;
        EXPECT_FALSE(fs::exists(c.revertRecord()));
    }
    {
        SCOPED_TRACE("forward");
        const auto r = c.run({});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        ASSERT_TRUE(fs::exists(c.revertRecord()));
        const Value record = Value::parse(e2e::slurp(c.revertRecord()));
        std::vector<std::string> sections;
        for (const auto& [k, v] : record.items()) sections.push_back(k);
        // What later versions add comes after the sections earlier versions read.
        EXPECT_EQ(sections, (std::vector<std::string>{"vnetid-tf-size", "gw_adv_cidr", "peering_prop", "peerings", "vhc_list",
                                                      "subnet_rtb", "rtb_propagation", "gw_attachment", "vnetid-tf-digest",
                                                      "record_write"}));
        for (const auto& v : kVnets) {
            EXPECT_TRUE(record["vnetid-tf-size"].contains(v + ".tf")) << v;
            EXPECT_NE(c.subnetTables(v), tables0[v]) << v;
        }
        // The spoke is attached with its new tables, advertises its VNet's prefixes and its
        // gateway subnet, and the record keeps what it advertised before.
        const Value controller = c.cloud->controller().dump();
        const Value* attachment = nullptr;
        for (const auto& att : controller["attachments"])
            if (att["spoke_gw"] == switchtest::kAppGw) attachment = &att;
        ASSERT_NE(attachment, nullptr) << controller.dump(1);
        EXPECT_EQ((*attachment)["transit_gw"], switchtest::kTransit);
        EXPECT_EQ((*attachment)["route_table_list"],
                  Value::array({"spoke-app-rt-web:rg-spokes", "spoke-app-shared-rt-shared-1:rg-spokes",
                                "spoke-app-shared-rt-shared-2:rg-spokes", "spoke-app-main-1:rg-spokes",
                                "spoke-app-main-2:rg-spokes"}));
        EXPECT_EQ(controller["advertised_cidrs"][switchtest::kAppGw], Value::array({"10.10.0.0/16", "10.11.0.0/24"}));
        // Every gateway the controller lists, one that advertised nothing included.
        EXPECT_EQ(record["gw_adv_cidr"][switchtest::kAppGw], Value::array({"10.10.0.0/16"}));
        for (const auto& [gw, cidrs] : record["gw_adv_cidr"].items())
            if (gw != switchtest::kAppGw) {
                EXPECT_EQ(cidrs, Value::array()) << gw;
            }
        // The peering whose hub end offers its gateway is gone at both ends and recorded; the
        // other stays.
        EXPECT_EQ(peeringNames(c, "spoke-app"), std::vector<std::string>{});
        EXPECT_EQ(peeringNames(c, "hub-vnet"), std::vector<std::string>{"hub-to-spoke-data"});
        EXPECT_EQ(record["peerings"][e2e::subId(1) + ":spoke-app"].size(), 1u);
        EXPECT_EQ(record["peerings"][e2e::subId(1) + ":spoke-data"], Value::array());
        // spoke-data's hub connection is gone with its hub peering, and recorded.
        EXPECT_TRUE(hubConnection(c, "conn-data").is_null());
        EXPECT_EQ(peeringNames(c, "spoke-data"), std::vector<std::string>{"spoke-data-to-hub"});
        EXPECT_EQ(record["vhc_list"][e2e::subId(1) + ":spoke-data"].size(), 1u) << record.dump(1);
    }
    {
        SCOPED_TRACE("second forward, refused");
        const auto r = expectNoChange(c, {});
        // Nothing moved: a pipeline must not read this as done.
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_NE(r.log.find("**Alert** revert.json found for account " + e2e::subId(1) +
                             ". Please revert first (switch_traffic --revert) before rerunning switch_traffic for "
                             "this account."),
                  std::string::npos)
            << r.log;
    }
    {
        SCOPED_TRACE("revert dry run");
        const auto r = expectNoChange(c, {"--revert", "--dry_run"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(fs::exists(c.revertRecord()));
    }
    {
        SCOPED_TRACE("revert");
        const auto r = c.run({"--revert"});
        ASSERT_EQ(r.status, 0) << r.out << r.err << r.log;
        EXPECT_FALSE(fs::exists(c.revertRecord()));
        const auto folder = switchtest::snapshot(c.account());
        for (const auto& v : kVnets) {
            EXPECT_EQ(folder.at(v + ".tf"), folder0.at(v + ".tf")) << v;
            EXPECT_EQ(c.subnetTables(v), tables0[v]) << v;
        }
        const Value controller = c.cloud->controller().dump();
        EXPECT_EQ(controller["advertised_cidrs"], controller0["advertised_cidrs"]);
        // Without staging attachment the spokes stay detached after a revert.
        EXPECT_EQ(controller["attachments"], controller0["attachments"]);
        EXPECT_EQ(peeringNames(c, "spoke-app"), peerings0["spoke-app"]);
        EXPECT_EQ(peeringNames(c, "hub-vnet"), peerings0["hub-vnet"]);
        EXPECT_EQ(peering(c, "spoke-app", "spoke-app-to-hub")["properties"]["useRemoteGateways"], true);
        EXPECT_EQ(hubConnection(c, "conn-data")["properties"]["remoteVirtualNetwork"]["id"],
                  switchtest::vnetIdOf(switchtest::kRg, "spoke-data"));
        EXPECT_EQ(peeringNames(c, "spoke-data"), peerings0["spoke-data"]);
    }
    {
        SCOPED_TRACE("no password or login identifier in any file the runs left");
        std::vector<std::string> secrets = c.cloud->controller().issuedCids();
        ASSERT_FALSE(secrets.empty());
        secrets.push_back(switchestate::kCtrlPassword);
        for (const auto& e : fs::recursive_directory_iterator(c.dir)) {
            if (!e.is_regular_file()) continue;
            const std::string text = e2e::slurp(e.path());
            for (const auto& secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << e.path();
        }
    }
}

}  // namespace switch_e2e

namespace switch_e2e {

// A subnet write whose operation Azure accepted and then failed with RetryableError is sent
// again. Azure gave the subnet a new etag when it accepted the write, as the fake does: the
// resend reads the subnet again and goes through under its etag then.
TEST_F(SwitchProgram, ASubnetMoveRetriedAfterAFailedOperationGoesThrough) {
    SwitchCase c("retried-subnet-write");
    const auto before = c.subnetTables("spoke-app");
    c.cloud->setLroRule({"PUT", "/subnets/web$", fakecloud::LroOutcome::Fail, 1, "RetryableError", "try again later"});

    const auto forward = c.run({});
    EXPECT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    EXPECT_NE(c.subnetTables("spoke-app").at("web"), before.at("web"));
    std::vector<int> puts;
    for (const auto& r : c.cloud->requests())
        if (r.method == "PUT" && r.path.ends_with("/subnets/web")) puts.push_back(r.status);
    ASSERT_EQ(puts.size(), 2u);  // accepted, its operation failed; sent again and done
    for (int status : puts) EXPECT_LT(status, 300);

    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_EQ(c.subnetTables("spoke-app"), before);
}

TEST_F(SwitchProgram, RevertLeavesAloneAVnetTheForwardRunDidNotSwitch) {
    SwitchCase c("unrecorded");
    Value& vnets = c.yaml["account_info"][0]["vnets"];
    const Value all = vnets;
    vnets = Value::array({all[0]});  // forward: spoke-app only
    ASSERT_EQ(c.run({}).status, 0);
    const auto dataTables = c.subnetTables("spoke-data");
    const auto dataPeerings = peeringNames(c, "spoke-data");
    const std::string dataFile = e2e::slurp(c.account() / "spoke-data.tf");

    vnets = all;
    c.cloud->controller().clearRequests();
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    EXPECT_TRUE(contains(r.log, "**Alert** revert.json holds nothing for vnet spoke-data -- skipped")) << r.log;
    EXPECT_FALSE(contains(r.log, "**Alert** revert.json holds nothing for vnet spoke-app")) << r.log;
    EXPECT_EQ(c.subnetTables("spoke-data"), dataTables);
    EXPECT_EQ(peeringNames(c, "spoke-data"), dataPeerings);
    EXPECT_EQ(e2e::slurp(c.account() / "spoke-data.tf"), dataFile);
    EXPECT_FALSE(fs::exists(c.revertRecord()));
}

TEST_F(SwitchProgram, DeletePeeringNoWrittenAsAYamlBooleanKeepsThePeerings) {
    SwitchCase c("peering-no");
    c.yaml["switch_traffic"]["delete_peering"] = false;
    const auto before = peeringNames(c, "spoke-app");
    ASSERT_FALSE(before.empty());
    const auto r = c.run({});
    ASSERT_EQ(r.status, 0) << r.out << r.err << r.log;
    EXPECT_EQ(peeringNames(c, "spoke-app"), before);
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    EXPECT_EQ(record["peerings"], Value::object());
}

TEST_F(SwitchProgram, NoAnswerOnAdvertisedCidrsLeavesEveryAdvertisementAsItIs) {
    SwitchCase c("no-adv-answer");
    c.cloud->controller().injectFault(tqtest::refuseOnce("get_spoke_gw_adv_cidr", "controller busy"));
    const Value advertised = c.cloud->controller().dump()["advertised_cidrs"];
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    size_t errors = 0;
    for (size_t at = r.log.find("**Error** Failed to get the spoke gateways' advertised cidrs from controller");
         at != std::string::npos; at = r.log.find("**Error** Failed to get the spoke gateways' advertised cidrs", at + 1))
        ++errors;
    EXPECT_EQ(errors, 1u) << r.log;
    EXPECT_TRUE(contains(r.log, " not found in controller")) << r.log;
    EXPECT_EQ(c.cloud->controller().count("edit_gw_adv_cidr"), 0u);
    EXPECT_EQ(c.cloud->controller().dump()["advertised_cidrs"], advertised);
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    EXPECT_EQ(record["gw_adv_cidr"], Value::object());
}

TEST_F(SwitchProgram, FailedRestoreKeepsTheRevertRecordForASecondRevert) {
    SwitchCase c("restore-fails");
    ASSERT_EQ(c.run({}).status, 0);
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    ASSERT_FALSE(record["peerings"][e2e::subId(1) + ":spoke-app"].empty()) << record.dump(1);

    c.cloud->injectFault(switchtest::refusal("PUT", "/virtualNetworkPeerings/"));
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.log, "**Error** revert incomplete for account " + e2e::subId(1) + ": revert.json kept"))
        << r.log;
    ASSERT_TRUE(fs::exists(c.revertRecord()));
    EXPECT_EQ(Value::parse(e2e::slurp(c.revertRecord())), record);

    c.cloud->clearFaults();
    const auto again = c.run({"--revert"});
    EXPECT_EQ(again.status, 0) << again.out << again.err << again.log;
    EXPECT_FALSE(fs::exists(c.revertRecord()));
    EXPECT_FALSE(peeringNames(c, "spoke-app").empty());
}

TEST_F(SwitchProgram, FailureMidAccountStoresTheRecordSoTheNextForwardRunIsRefused) {
    SwitchCase c("mid-account");
    // spoke-data's copied table cannot be read: the run ends there (a refused subnet write only
    // leaves that VNet incomplete).
    c.cloud->injectFault(switchtest::refusal("GET", "/routeTables/spoke-data-rt-data$"));
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    // The closing line names the call that failed, on the console and in the log.
    EXPECT_TRUE(contains(r.err, "tq-switch-traffic: error: GET ")) << r.err;
    EXPECT_TRUE(contains(r.err, "/routeTables/spoke-data-rt-data")) << r.err;
    EXPECT_TRUE(contains(r.err, " failed: (AuthorizationFailed)")) << r.err;
    EXPECT_TRUE(contains(r.log, "**Error** GET ")) << r.log;
    ASSERT_TRUE(fs::exists(c.revertRecord())) << r.log;
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    EXPECT_TRUE(record["vnetid-tf-size"].contains("spoke-app.tf")) << record.dump(1);
    EXPECT_TRUE(record["vnetid-tf-size"].contains("spoke-data.tf")) << record.dump(1);

    c.cloud->clearFaults();
    const auto refused = c.run({});
    EXPECT_EQ(refused.status, 1);
    EXPECT_TRUE(contains(refused.log, "**Alert** revert.json found for account")) << refused.log;
    const auto revert = c.run({"--revert"});
    EXPECT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_FALSE(fs::exists(c.revertRecord()));
}

TEST_F(SwitchProgram, IncompleteReassociationKeepsTheVnetsPeeringsAndHubConnections) {
    SwitchCase c("reassociation-incomplete");
    // spoke-app's subnet without a table goes to its first main table, which cannot be read.
    c.cloud->injectFault(switchtest::refusal("GET", "/routeTables/spoke-app-main-1$"));
    const auto appPeerings = peeringNames(c, "spoke-app");
    ASSERT_FALSE(appPeerings.empty());

    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.log, "**Error** subnet re-association of spoke-app incomplete -- remote-gateway switch-off, "
                                "hub connection and peering removal skipped"))
        << r.log;
    EXPECT_EQ(peeringNames(c, "spoke-app"), appPeerings);
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    const std::string key = e2e::subId(1) + ":spoke-app";
    EXPECT_FALSE(record["peerings"].contains(key)) << record.dump(1);
    EXPECT_FALSE(record["vhc_list"].contains(key)) << record.dump(1);
    // The other VNets go on as usual.
    EXPECT_TRUE(record["vhc_list"].contains(e2e::subId(1) + ":spoke-data")) << record.dump(1);
}

TEST_F(SwitchProgram, RunKilledDuringTheAdvertisementChangeLeavesWhatTheRevertNeeds) {
    SwitchCase c("killed");
    c.yaml["account_info"][0]["vnets"] = Value::array({c.yaml["account_info"][0]["vnets"][0]});  // spoke-app
    // The controller holds the change a while before making it, so the program can be stopped
    // with the change under way.
    fakecloud::ControllerFault slow;
    slow.action = "edit_gw_adv_cidr";
    slow.delayMs = 3000;
    slow.times = 1;
    c.cloud->controller().injectFault(slow);

    const pid_t pid = c.start({});
    ASSERT_GT(pid, 0);
    int status = 0;
    bool exited = false;
    // Bounded only against a hang: the change is asked for long before this.
    for (int i = 0; i < 6000 && c.cloud->controller().count("edit_gw_adv_cidr") == 0; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            exited = true;
            break;
        }
        usleep(10000);
    }
    ASSERT_FALSE(exited) << e2e::slurp(c.dir / "err.txt");
    ASSERT_EQ(c.cloud->controller().count("edit_gw_adv_cidr"), 1u);
    // The record on disk (with the journal of the run's last checkpoints) already holds the
    // advertisement being replaced.
    ASSERT_TRUE(fs::exists(c.revertRecord()));
    const Value record = tq::arm::tf::FileWriter::readRevertFiles(c.revertRecord());
    EXPECT_EQ(record["gw_adv_cidr"], Value({{switchtest::kAppGw, Value::array({"10.10.0.0/16"})}}));
    EXPECT_TRUE(record["vnetid-tf-size"].contains("spoke-app.tf"));
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

    // The controller makes the change all the same; the revert undoes it from the record.
    for (int i = 0; i < 6000 && c.cloud->controller().dump()["advertised_cidrs"][switchtest::kAppGw] ==
                                    Value::array({"10.10.0.0/16"});
         ++i)
        usleep(10000);
    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    EXPECT_EQ(c.cloud->controller().dump()["advertised_cidrs"][switchtest::kAppGw], Value::array({"10.10.0.0/16"}));
    EXPECT_FALSE(fs::exists(c.revertRecord()));
}

// A forward run that stops at the attachment, before the advertisement change: the record
// already holds the advertisement as it was, and the revert gives exactly that back (not the
// empty text). A revert whose advertisement restore fails keeps the record.
TEST_F(SwitchProgram, RevertGivesBackTheRecordedAdvertisementAndKeepsTheRecordWhenItCannot) {
    SwitchCase c("adv-before-first-change");
    c.yaml["account_info"][0]["vnets"] = Value::array({c.yaml["account_info"][0]["vnets"][0]});  // spoke-app
    const Value advertised = c.cloud->controller().dump()["advertised_cidrs"][switchtest::kAppGw];
    // The controller refuses the attachment: the run ends there.
    c.cloud->controller().injectFault(tqtest::refuseOnce("attach_spoke_to_transit_gw", "controller busy"));
    const auto stopped = c.run({});
    EXPECT_EQ(stopped.status, 1) << stopped.log;
    const Value record = Value::parse(e2e::slurp(c.revertRecord()));
    EXPECT_EQ(record["gw_adv_cidr"], Value({{switchtest::kAppGw, advertised}}));
    EXPECT_EQ(c.cloud->controller().count("edit_gw_adv_cidr"), 0u);

    const auto r = c.run({"--revert"});
    EXPECT_EQ(r.status, 0) << r.out << r.err << r.log;
    EXPECT_EQ(c.cloud->controller().dump()["advertised_cidrs"][switchtest::kAppGw], advertised);
    EXPECT_FALSE(fs::exists(c.revertRecord()));

    ASSERT_EQ(c.run({}).status, 0);
    c.cloud->controller().injectFault(tqtest::refuseOnce("edit_gw_adv_cidr", "controller busy"));
    const auto failed = c.run({"--revert"});
    EXPECT_EQ(failed.status, 1) << failed.log;
    EXPECT_TRUE(contains(failed.log, "revert incomplete for account")) << failed.log;
    EXPECT_TRUE(fs::exists(c.revertRecord()));
    const auto again = c.run({"--revert"});
    EXPECT_EQ(again.status, 0) << again.log;
    EXPECT_EQ(c.cloud->controller().dump()["advertised_cidrs"][switchtest::kAppGw], advertised);
    EXPECT_FALSE(fs::exists(c.revertRecord()));
}

TEST_F(SwitchProgram, S3CopyHoldsTheRevertRecordUntilTheRevertRemovesIt) {
    SwitchCase c("s3");
    c.useS3();
    const std::string recordKey = "demo-prod/" + tq::arm::res::Globals::RECORD_FOLDER + "/revert.json";
    auto has = [&](const std::string& key) {
        const auto keys = c.s3Keys();
        return std::find(keys.begin(), keys.end(), key) != keys.end();
    };

    const auto forward = c.run({"--s3backup"});
    ASSERT_EQ(forward.status, 0) << forward.out << forward.err << forward.log;
    ASSERT_TRUE(has(recordKey)) << ::testing::PrintToString(c.s3Keys());
    {
        std::lock_guard guard(c.cloud->mutex());
        EXPECT_EQ(c.cloud->state<fakecloud::S3Store>("s3").buckets["tq-e2e"][recordKey].body,
                  e2e::slurp(c.revertRecord()));
    }

    const auto dry = expectNoChange(c, {"--revert", "--dry_run", "--s3backup"});
    EXPECT_EQ(dry.status, 0) << dry.out << dry.err << dry.log;
    EXPECT_TRUE(has(recordKey));

    const auto revert = c.run({"--revert", "--s3backup"});
    ASSERT_EQ(revert.status, 0) << revert.out << revert.err << revert.log;
    EXPECT_FALSE(has(recordKey)) << ::testing::PrintToString(c.s3Keys());
    EXPECT_FALSE(has("demo-prod/terraform-import-associations.sh"));
    EXPECT_TRUE(has("demo-prod/spoke-app.tf"));
}

TEST_F(SwitchProgram, VnetAlreadySwitchedWithoutARevertRecordIsRefused) {
    SwitchCase c("switched-no-record");
    ASSERT_EQ(c.run({}).status, 0);
    fs::remove(c.revertRecord());

    c.cloud->clearRequests();
    c.cloud->controller().clearRequests();
    const auto r = c.run({});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(switchtest::azureWrites(*c.cloud), std::vector<std::string>{});
    EXPECT_EQ(switchtest::controllerChanges(*c.cloud), std::vector<std::string>{});
    // Nothing of the account changed: it keeps no record, which a revert would take for the lost one.
    EXPECT_FALSE(tq::record_files::exists(c.revertRecord().parent_path()));
    for (const auto& v : kVnets) {
        EXPECT_TRUE(contains(r.log, "**Error** Cannot perform tq.arm.switch_traffic for " + v +
                                        " because the switch_traffic attribute is already set to true in " + v +
                                        ".tf and without a revert.json. Most likely this VNET has been migrated and "
                                        "tq.arm.cleanup has been done."))
            << v << "\n"
            << r.log;
    }
}

TEST_F(SwitchProgram, AccountWithoutCredentialRecordOrAliasIsSkippedAndTheRunEndsWithStatusOne) {
    struct Case {
        std::string name;
        std::function<void(Value& yaml, Value& account)> change;
        std::string error;
    };
    const std::string other = e2e::subId(7);
    const std::vector<Case> cases = {
        {"no-alias", [](Value&, Value& account) { account.erase("account_name"); },
         "**Error** No provider alias (account_name or tf_provider_alias) for subscription " + other +
             " -- account skipped"},
        {"no-record",
         [](Value& yaml, Value&) {
             // Credentials only for the demo's subscription, no default record.
             Value cred = yaml["azure_cred"]["nimbara"];
             cred["arm_subscription_id"] = Value::array({e2e::subId(1)});
             yaml["azure_cred"] = Value{{"demo", cred}};
         },
         "**Error** No credential record in azure_cred for subscription " + other + " -- account skipped"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        SwitchCase c("skip-" + k.name);
        Value account = e2e::accountEntry(other, "other-prod", Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24")}));
        account["vwan"] = nullptr;
        k.change(c.yaml, account);
        c.yaml["account_info"].insert(c.yaml["account_info"].begin(), account);
        const auto r = c.run({});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(r.log, k.error)) << r.log;
        EXPECT_TRUE(fs::exists(c.revertRecord())) << "the demo account is still switched\n" << r.log;
    }
}

}  // namespace switch_e2e
