// A revert follows the revert record, not the YAML it is given: on an estate of two accounts
// with a Virtual WAN hub connection, a subnet-level peering and a hand-made advertisement, each
// case changes the YAML or the machine the way an operator naturally would between the
// switch-over and its revert. The first revert is exact, or it keeps the record (in the account
// folder and in S3) with status 1 and says what it left; where a second revert with the forward
// run's YAML can finish the job, it does, exactly.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>

#include "Estates.h"
#include "Rehearsal.h"
#include "tq/S3Client.h"
#include "tq/arm/res/Globals.h"

// Its own namespace: the unity build puts the rehearsal files into one unit.
namespace rehearsal::follows {
namespace {

const std::vector<std::string> kAccounts = {"acct-one", "acct-two"};
const std::string kBucket = "tq-e2e";
const std::string kOtherTransit = "azu-use-next-wave-transit-gw";

std::string gatewayOf(const std::string& nbraCidr) {
    return tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr(kLocation, nbraCidr);
}
// spoke-app's gateway; before the switch-over it advertises a range of its own besides the VNet's.
const Value kHandMadeAdvertisement = Value::array({"10.10.0.0/16", "192.168.77.0/24"});

Value& resourceNamed(Value& estate, const std::string& name) {
    for (auto& sub : estate["subscriptions"])
        for (auto& rg : sub["resourceGroups"])
            for (auto& r : rg["resources"])
                if (r["name"] == name) return r;
    throw std::runtime_error("no resource " + name);
}

void replacePeering(Value& estate, const std::string& vnet, const Value& peering) {
    for (auto& p : resourceNamed(estate, vnet)["properties"]["virtualNetworkPeerings"])
        if (p["name"] == peering["name"]) p = peering;
}

// The wide estate, spoke-two's peering to hub-plain joining one subnet of each, the hub's end
// offering its gateway so that the switch-over deletes both ends.
Value estateWithSubnetPeering() {
    Value estate = wideEstate();
    const std::string plain = vnetId(e2e::subId(1), "rg-hub", "hub-plain"), two = vnetId(e2e::subId(2), "rg-two", "spoke-two");
    replacePeering(estate, "hub-plain",
                   subnetPeering("plain-to-two", two, true, Value::array({"shared-services"}), Value::array({"front"})));
    replacePeering(estate, "spoke-two",
                   subnetPeering("two-to-plain", plain, false, Value::array({"front"}), Value::array({"shared-services"})));
    return estate;
}

Value switchYaml() {
    Value yaml = wideYaml();
    yaml["aws"] = Value{{"bucket", kBucket}, {"region", "us-east-1"}};
    return yaml;
}

void writeSwitchYaml(const Stage& st, Value yaml) {
    yaml["nimbara"]["controller_ip"] = st.cloud->controllerAddress();
    e2e::writeYaml(st.dir / "switch.yaml", yaml);
}

bool s3HoldsRecord(const Value& dump, const std::string& account) {
    const std::string tail = account + "/" + tq::arm::res::Globals::RECORD_FOLDER + "/revert.json";
    for (const auto& key : dump["s3"][kBucket])
        if (key.get<std::string>().ends_with(tail)) return true;
    return false;
}

Value& vnetsOf(Value& yaml, const std::string& account) {
    for (auto& a : yaml["account_info"])
        if (a["account_name"] == account) return a["vnets"];
    throw std::runtime_error("no account " + account);
}

// Gone from Azure after the switch-over: deleted through Resource Manager.
void deleteVnet(const Stage& st, const std::string& rg, const std::string& vnet) {
    httplib::Client c(st.cloud->url());
    httplib::Params form = {{"grant_type", "client_credentials"}, {"client_id", "e2e-app"},
                            {"client_secret", e2e::kSecret}, {"scope", st.cloud->url() + "/.default"}};
    const auto token = c.Post("/e2e-tenant/oauth2/v2.0/token", form);
    ASSERT_TRUE(token && token->status == 200) << (token ? token->body : "no answer");
    const httplib::Headers auth = {{"Authorization", "Bearer " + Value::parse(token->body)["access_token"].get<std::string>()}};
    const auto r = c.Delete(vnetId(e2e::subId(1), rg, vnet) + "?api-version=2023-09-01", auth);
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
}

// acct-one's record as the version before this one wrote it: its five sections, no entry for a
// gateway that advertised nothing, and peering ends with only the settings that version kept.
void writeAsEarlierVersion(const Stage& st) {
    const std::vector<fs::path> records = st.revertRecords("acct-one");
    ASSERT_EQ(records.size(), 1u);
    const Value now = Value::parse(e2e::slurp(records[0]));
    Value earlier = Value::object();
    for (const char* section : {"vnetid-tf-size", "gw_adv_cidr", "peering_prop", "peerings", "vhc_list"})
        earlier[section] = now.at(section);
    Value advertised = Value::object();
    for (const auto& [gw, cidrs] : earlier["gw_adv_cidr"].items())
        if (!cidrs.empty()) advertised[gw] = cidrs;
    earlier["gw_adv_cidr"] = advertised;
    ASSERT_EQ(advertised.size(), 1u) << "only spoke-app's gateway advertised anything";
    const auto keepEarlierKeys = [](Value& end) {
        Value kept = Value::object();
        for (const char* key : {"id", "name", "allow_virtual_network_access", "allow_forwarded_traffic",
                                "allow_gateway_transit", "use_remote_gateways", "remote_virtual_network"})
            kept[key] = end.at(key);
        end = kept;
    };
    for (auto& [key, records] : earlier["peering_prop"].items())
        for (auto& r : records) keepEarlierKeys(r["localPeering"]);
    for (auto& [key, pairs] : earlier["peerings"].items())
        for (auto& pair : pairs) {
            keepEarlierKeys(pair["localPeering"]);
            keepEarlierKeys(pair["remotePeering"]);
        }
    ASSERT_FALSE(earlier["peerings"].empty());
    e2e::spit(records[0], earlier.dump(2) + "\n");
    // The copy that version's --s3backup made holds the same record.
    tq::S3 s3;
    s3.bucket = kBucket;
    s3.region = "us-east-1";
    s3.endpoint = st.cloud->url() + "/s3";
    s3.keyId = "AKIDE2E";
    s3.secret = "e2e-aws-secret";
    const auto put = s3.send("PUT", "acct-one/" + tq::arm::res::Globals::RECORD_FOLDER + "/revert.json", "",
                             earlier.dump(2) + "\n", {{"Content-Type", "application/octet-stream"}});
    ASSERT_TRUE(put.ok()) << put.status << " " << put.body;
}

// What changed of a VNet and its spoke gateway between two dumps: the VNet's resources (its
// subnets and peerings included) and the gateway's attachment and advertisement.
std::vector<std::string> vnetChanges(const Value& before, const Value& after, const std::string& vnetResourceId,
                                     const std::string& gw) {
    std::vector<std::string> out;
    const std::string prefix = "/" + tq::toLower(vnetResourceId);
    for (const auto& line : estateDifferences(before, after))
        if (line.starts_with(prefix + "/") || line.starts_with(prefix + ":")) out.push_back(line);
    const auto attachmentOf = [&gw](const Value& estate) {
        for (const auto& a : estate["controller"].value("attachments", Value::array()))
            if (a["spoke_gw"] == gw) return a;
        return Value();
    };
    if (attachmentOf(before) != attachmentOf(after))
        out.push_back(gw + " attachment: " + attachmentOf(before).dump() + " -> " + attachmentOf(after).dump());
    const auto advertised = [&gw](const Value& estate) { return estate["controller"]["advertised_cidrs"].value(gw, Value()); };
    if (advertised(before) != advertised(after))
        out.push_back(gw + " advertisement: " + advertised(before).dump() + " -> " + advertised(after).dump());
    return out;
}

struct Case {
    std::string name;
    std::function<void(Value& yaml)> revertYaml;  // how the revert's YAML differs
    std::function<void(Stage&)> beforeRevert;     // what else changed since the forward run
    std::vector<std::string> revertArgs = {"--revert"};
    // Lines of a revert that keeps the record; none: the first revert is exact.
    std::vector<std::string> expected;
    std::vector<std::string> keptBy;              // accounts whose record stays
    bool foldersGone = false;                     // the revert runs where no account folder is
    std::vector<std::string> finishArgs;          // the revert that finishes, with the forward YAML
    bool looseCreatedTables = false;              // propagation of the unused tables the apply made
    std::vector<std::string> cloudOptions;
    // VNets (name, spoke gateway) that a revert keeping the record leaves as switched.
    std::vector<std::pair<std::string, std::string>> untouched;
    bool dryRunFirst = false;                     // its dry run says and leaves the same
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string appGw() { return gatewayOf("10.11.0.0/24"); }

// The next wave's transit named for spoke-app, the forward run's for the others.
void anotherTransitForSpokeApp(Value& yaml) {
    yaml["config"]["configure_gw_name"] = true;
    for (auto& account : yaml["account_info"])
        for (auto& v : account["vnets"]) {
            v["spoke_gw_name"] = gatewayOf(v["nbra_cidr"].get<std::string>());
            v["transit_gw_name"] = v["vnet_name"] == "spoke-app" ? kOtherTransit : transitName();
        }
}

std::vector<Case> cases() {
    const std::string sub1 = e2e::subId(1), sub2 = e2e::subId(2);
    const std::string notReverted = "**Error** revert incomplete for account " + sub1 + ": recorded VNets not reverted: ";
    std::vector<Case> out;
    {
        Case c;
        c.name = "VnetLeftOutOfTheYaml";
        c.revertYaml = [](Value& yaml) {
            Value kept = Value::array();
            for (const auto& v : vnetsOf(yaml, "acct-one"))
                if (v["vnet_name"] != "spoke-data") kept.push_back(v);
            vnetsOf(yaml, "acct-one") = kept;
        };
        c.expected = {notReverted + "spoke-data (not in the YAML) -- revert.json kept"};
        c.keptBy = {"acct-one"};
        c.finishArgs = {"--revert"};
        out.push_back(c);
    }
    {
        Case c;
        c.name = "VnetAzureNoLongerLists";
        c.cloudOptions = {"--lro-polls", "0"};
        c.beforeRevert = [](Stage& st) { deleteVnet(st, "rg-spokes", "spoke-vpn"); };
        c.expected = {notReverted + "spoke-vpn (not listed by Azure) -- revert.json kept"};
        c.keptBy = {"acct-one"};
        out.push_back(c);
    }
    {
        Case c;
        c.name = "AnotherTransitInTheYaml";
        c.revertYaml = anotherTransitForSpokeApp;
        c.expected = {"**Error** the switch-over attached " + appGw() + " of spoke-app to " + transitName() +
                          ", the YAML names " + appGw() + " and " + kOtherTransit + " -- spoke-app not reverted",
                      notReverted + "spoke-app (the YAML names other gateways) -- revert.json kept"};
        c.keptBy = {"acct-one"};
        c.finishArgs = {"--revert"};
        c.untouched = {{"spoke-app", appGw()}};
        c.dryRunFirst = true;
        out.push_back(c);
    }
    {
        // That version did not record the gateways: the controller says where the spoke is.
        Case c;
        c.name = "RecordOfTheEarlierVersionAndAnotherTransitInTheYaml";
        c.revertYaml = anotherTransitForSpokeApp;
        c.beforeRevert = [](Stage& st) { writeAsEarlierVersion(st); };
        c.expected = {"**Error** the controller has " + appGw() + " of spoke-app attached to " + transitName() +
                          ", the YAML names " + appGw() + " and " + kOtherTransit + " -- spoke-app not reverted",
                      notReverted + "spoke-app (the YAML names other gateways) -- revert.json kept"};
        c.keptBy = {"acct-one"};
        c.finishArgs = {"--revert"};
        c.looseCreatedTables = true;
        c.untouched = {{"spoke-app", appGw()}};
        c.dryRunFirst = true;
        out.push_back(c);
    }
    {
        Case c;
        c.name = "SubnetGroupsOnInTheYaml";
        c.revertYaml = [](Value& yaml) { yaml["config"]["configure_subnet_groups"] = true; };
        out.push_back(c);
    }
    {
        // That version recorded neither the tables' propagation flags nor the subnets' tables: the
        // tables the apply made keep the flag its revert left them.
        Case c;
        c.name = "RecordOfTheEarlierVersion";
        c.beforeRevert = [](Stage& st) { writeAsEarlierVersion(st); };
        c.looseCreatedTables = true;
        out.push_back(c);
    }
    {
        Case c;
        c.name = "SecondMachineWithoutS3Download";
        c.beforeRevert = [](Stage& st) {
            for (const auto& account : kAccounts) fs::remove_all(st.account(account));
        };
        // The estate tells the VNets switched over: not "nothing to revert".
        for (const auto& [sub, vnet] : {std::pair{sub1, "spoke-app"}, std::pair{sub2, "spoke-two"}}) {
            c.expected.push_back("**Error** " + std::string(vnet) +
                                 " already switched over, but its revert record is not here: revert from the folder "
                                 "that switched it, or use --s3download -- account " + sub + " not reverted");
            c.expected.push_back("**Error** the S3 copy of account " + sub + " holds a revert record (");
        }
        c.keptBy = kAccounts;
        c.foldersGone = true;
        c.finishArgs = {"--revert", "--s3download"};
        out.push_back(c);
    }
    return out;
}

class RevertFollowsRecord : public ::testing::TestWithParam<Case> {
protected:
    static void SetUpTestSuite() {
        scenario_ = std::make_unique<e2e::Scenario>("rehearsal-follows-record");
        prepared_ = std::make_unique<Prepared>(prepare(*scenario_, estateWithSubnetPeering(), wideYaml()));
        if (prepared_->applied.is_null()) return;
        prepared_->applied["controller"]["advertised_cidrs"][appGw()] = kHandMadeAdvertisement;
        // The transit of the next wave, in its own VNet.
        prepared_->applied["controller"]["gateways"].push_back(Value{{"gw_name", kOtherTransit},
                                                                     {"gw_type", "transit"},
                                                                     {"vpc_id", "transit-peer-vnet:rg-transit"},
                                                                     {"account_name", "acct-one"},
                                                                     {"vpc_region", kLocation}});
        prepared_->applied["s3"] = Value{{"access_key", {{"id", "AKIDE2E"}, {"secret", "e2e-aws-secret"}}},
                                         {"buckets", {{kBucket, Value::object()}}}};
    }
    static void TearDownTestSuite() {
        prepared_.reset();
        scenario_.reset();
    }
    static std::unique_ptr<e2e::Scenario> scenario_;
    static std::unique_ptr<Prepared> prepared_;
};
std::unique_ptr<e2e::Scenario> RevertFollowsRecord::scenario_;
std::unique_ptr<Prepared> RevertFollowsRecord::prepared_;

TEST_P(RevertFollowsRecord, FirstRevertIsExactOrKeepsTheRecordWithStatusOne) {
    const Case& c = GetParam();
    ASSERT_FALSE(prepared_->applied.is_null());
    Stage st(*prepared_, c.name, c.cloudOptions);
    st.sharedEnv = {{"AWS_ENDPOINT_URL", st.cloud->url() + "/s3"},
              {"AWS_ACCESS_KEY_ID", "AKIDE2E"},
              {"AWS_SECRET_ACCESS_KEY", "e2e-aws-secret"}};
    const Value before = st.cloud->estate();
    ASSERT_EQ(before["controller"]["advertised_cidrs"][appGw()], kHandMadeAdvertisement);
    writeSwitchYaml(st, switchYaml());
    const RunResult forward = st.switchTraffic({"--s3backup"});
    ASSERT_EQ(forward.status, 0) << forward.out;
    const Value switched = st.cloud->estate();
    for (const auto& account : kAccounts) ASSERT_TRUE(s3HoldsRecord(switched, account)) << account;
    // What only the record can give back is gone: both ends of the subnet-level peering, the
    // hub connection and the hand-made range.
    for (const std::string gone : {"/virtualNetworks/spoke-two/virtualNetworkPeerings/two-to-plain",
                                   "/virtualNetworks/hub-plain/virtualNetworkPeerings/plain-to-two",
                                   "/virtualHubs/vhub-two/hubVirtualNetworkConnections/conn-two"})
        for (const auto& [id, r] : switched["resources"].items()) ASSERT_FALSE(id.ends_with(gone)) << id;
    ASSERT_NE(switched["controller"]["advertised_cidrs"][appGw()], kHandMadeAdvertisement);

    Value yaml = switchYaml();
    if (c.revertYaml) c.revertYaml(yaml);
    writeSwitchYaml(st, yaml);
    if (c.beforeRevert) c.beforeRevert(st);
    ASSERT_FALSE(::testing::Test::HasFailure());
    if (c.dryRunFirst) {
        std::vector<std::string> dryArgs = c.revertArgs;
        dryArgs.push_back("--dry_run");
        const RunResult dry = st.switchTraffic(dryArgs);
        EXPECT_EQ(dry.status, c.expected.empty() ? 0 : 1) << dry.out;
        for (const auto& line : c.expected) EXPECT_NE(dry.out.find(line), std::string::npos) << line << "\n" << dry.out;
        EXPECT_EQ(joinLines(estateDifferences(switched, st.cloud->estate())), "") << dry.out;
    }
    const RunResult revert = st.switchTraffic(c.revertArgs);
    const Value after = st.cloud->estate();

    if (c.expected.empty()) {
        EXPECT_EQ(revert.status, 0) << revert.out;
        const std::set<std::string> loose = c.looseCreatedTables ? prepared_->createdTables : std::set<std::string>{};
        EXPECT_EQ(joinLines(estateDifferences(before, after, loose)), "") << revert.out;
        for (const auto& account : kAccounts) {
            EXPECT_TRUE(st.revertRecords(account).empty()) << account;
            EXPECT_FALSE(s3HoldsRecord(after, account)) << account;
        }
        return;
    }
    EXPECT_EQ(revert.status, 1) << revert.out;
    for (const auto& line : c.expected) EXPECT_NE(revert.out.find(line), std::string::npos) << line << "\n" << revert.out;
    for (const auto& account : c.keptBy) {
        EXPECT_TRUE(s3HoldsRecord(after, account)) << account;
        EXPECT_EQ(st.revertRecords(account).size(), c.foldersGone ? 0u : 1u) << account;
    }
    for (const auto& [vnet, gw] : c.untouched)
        EXPECT_EQ(joinLines(vnetChanges(switched, after, vnetId(e2e::subId(1), "rg-spokes", vnet), gw)), "") << vnet;
    if (c.finishArgs.empty()) return;

    writeSwitchYaml(st, switchYaml());
    const RunResult finish = st.switchTraffic(c.finishArgs);
    EXPECT_EQ(finish.status, 0) << finish.out;
    const Value finished = st.cloud->estate();
    const std::set<std::string> loose = c.looseCreatedTables ? prepared_->createdTables : std::set<std::string>{};
    EXPECT_EQ(joinLines(estateDifferences(before, finished, loose)), "") << finish.out;
    for (const auto& account : kAccounts) {
        EXPECT_TRUE(st.revertRecords(account).empty()) << account;
        EXPECT_FALSE(s3HoldsRecord(finished, account)) << account;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RevertFollowsRecord, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

}  // namespace
}  // namespace rehearsal::follows
