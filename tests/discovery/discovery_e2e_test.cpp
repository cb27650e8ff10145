// tq-discovery end to end, against tq-fakecloud.
#include <gtest/gtest.h>

#include "HclCheck.h"
#include "Harness.h"
#include "tq/aws.h"

using namespace e2e;

namespace {

Value principal() { return Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", kSecret}}}); }

Value vnetResource(const std::string& name, const std::string& prefix, const std::string& rt) {
    return Value{{"type", "Microsoft.Network/virtualNetworks"},
                 {"name", name},
                 {"properties",
                  {{"addressSpace", {{"addressPrefixes", {prefix}}}},
                   {"subnets", Value::array({Value{{"name", "s1"},
                                                   {"properties", {{"addressPrefix", prefix.substr(0, prefix.size() - 3) + "/24"},
                                                                   {"routeTable", {{"name", rt}}}}}}})}}}};
}

Value routeTableResource(const std::string& name) {
    return Value{{"type", "Microsoft.Network/routeTables"},
                 {"name", name},
                 {"properties",
                  {{"routes", Value::array({Value{{"name", "r"},
                                                  {"properties",
                                                   {{"addressPrefix", "172.30.0.0/16"},
                                                    {"nextHopType", "VirtualAppliance"},
                                                    {"nextHopIpAddress", "10.0.0.4"}}}}})}}}};
}

// One subscription with two VNets named "dup" in two resource groups.
Value dupEstate() {
    Value rgA = {{"name", "rg-a"}, {"location", "eastus"},
                 {"resources", Value::array({routeTableResource("rt-a"), vnetResource("dup", "10.1.0.0/16", "rt-a")})}};
    Value rgB = {{"name", "rg-b"}, {"location", "eastus"},
                 {"resources", Value::array({routeTableResource("rt-b"), vnetResource("dup", "10.2.0.0/16", "rt-b")})}};
    return Value{{"principals", principal()},
                 {"subscriptions", Value::array({Value{{"subscriptionId", subId(1)}, {"tenantId", "e2e-tenant"},
                                                       {"resourceGroups", Value::array({rgA, rgB})}}})}};
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(DiscoveryE2E, DemoEstateGivesAnAccountFolderTerraformAccepts) {
    Scenario s("demo");
    s.cloud = std::make_unique<FakeCloudProcess>(fs::path(TQ_SOURCE_DIR) / "examples" / "estate.json", s.dir);
    const std::string yaml = std::string(TQ_SOURCE_DIR) + "/examples/demo.yaml";
    const RunResult r = s.discover({"-v", yaml}, {"DEMO_ARM_CLIENT_SECRET=demo-secret-for-the-fake-cloud-only"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const fs::path acct = s.dir / "demo-output" / "terraform" / "demo-prod";
    for (const char* f : {"versions.tf", "provider.tf", "variables.tf", "terraform.tfvars", "spoke-app.tf", "spoke-app-vnet.tf",
                          "spoke-app-subnets.tf", "spoke-app-route-tables.auto.tfvars", "spoke-data.tf", "spoke-vpn.tf",
                          "discovery.json", "tq-records/demo.yaml", "terraform-import-subnets.sh", "terraform-undo-import-subnets.sh"}) {
        EXPECT_TRUE(fs::exists(acct / f)) << f;
    }
    EXPECT_FALSE(fs::exists(acct / "not-listed.tf"));  // in Azure, not in the YAML
    EXPECT_FALSE(fs::exists(acct / "main.tf"));        // neither onboarding nor S3 backend

    // Shared table rt-shared of spoke-app is replicated per gateway group; the record says
    // which replica each subnet goes to.
    const Value info = Value::parse(slurp(acct / "discovery.json"));
    const std::string appId =
        "/subscriptions/" + subId(1) + "/resourceGroups/rg-spokes/providers/Microsoft.Network/virtualNetworks/spoke-app";
    const Value& shared = info["rtbSubnetGwGroupInfos"][appId]["rt-shared"];
    ASSERT_EQ(shared.size(), 3u) << info.dump(1);
    EXPECT_EQ(shared[0], (Value{{"subnetId", "app-1"}, {"rtbName", "spoke-app-shared-rt-shared-1"}, {"gwGroup", "1"}}));
    EXPECT_EQ(shared[1]["rtbName"], "spoke-app-shared-rt-shared-2");
    EXPECT_EQ(shared[2]["rtbName"], "spoke-app-shared-rt-shared-1");

    // Every file parses with the HCL parser and every reference resolves, the module included.
    if (tqtest::haveNode()) {
        const auto check = tqtest::checkHcl({acct.string()});
        EXPECT_TRUE(check.ok) << tqtest::joinErrors(check);
        const Value& mod = check.files[(acct / "spoke-app.tf").string()]["module"]["spoke-app"][0];
        EXPECT_EQ(mod["switch_traffic"], false);
        EXPECT_EQ(mod["resource_group"], "rg-spokes");
        const Value& vpn = check.files[(acct / "spoke-vpn.tf").string()]["module"]["spoke-vpn"][0];
        EXPECT_EQ(vpn["disable_bgp_propagation"], false);  // the VNet has a VPN gateway
        const Value& tables = check.files[(acct / "spoke-app-route-tables.auto.tfvars").string()]["route_tables_spoke-app"];
        EXPECT_TRUE(tables.contains("spoke-app-shared-rt-shared-2"));
        EXPECT_EQ(tables["spoke-app-rt-web"]["tags"]["note"], "quote \" and $${brace}");  // stays a literal
    }

    const std::string imports = slurp(acct / "terraform-import-subnets.sh");
    EXPECT_TRUE(contains(imports, "terraform import 'azurerm_subnet.spoke-app_app-1' '/subscriptions/")) << imports;
    EXPECT_FALSE(contains(imports, "AzureBastionSubnet"));  // reserved subnets are left alone

    const std::string log = slurp(s.dir / "demo-output" / "log" / "tq.log");
    EXPECT_TRUE(contains(log, "tq.arm.discovery -v " + yaml));
    EXPECT_TRUE(contains(log, "WARNING - - Process eastus/spoke-app"));
    EXPECT_TRUE(contains(r.out, "- Process eastus/spoke-data"));  // -v: info on the console
}

TEST(DiscoveryE2E, CommandLineAndInputErrors) {
    Scenario s("cli");
    spit(s.dir / "aws.yaml", "label: AWS\nlog_output: out\n");
    fs::create_directories(s.dir / "folder.yaml");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{}, 2, "", "yaml_file_path"},
        {{"--bogus", "x.yaml"}, 2, "", "--bogus"},
        {{"-h"}, 0, "At the end of discovery, backup all generated files into S3", ""},
        {{"--help"}, 0, "Output route table in tfvars.json", ""},
        {{"missing.yaml"}, 1, "YAML File does not exist", ""},
        {{"folder.yaml"}, 1, "YAML File does not exist", ""},
        {{"aws.yaml"}, 0, "**Alert** Expect YAML for AZURE, got AWS instead!", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = s.discover(c.args);
        const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << what << ": " << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << what << ": " << r.err;
    }
    const RunResult help = s.discover({"-h"});
    for (const char* text : {"Get VPC info from account(s)", "verbose mode", "yaml_file_path", "--tfvars_json"})
        EXPECT_TRUE(contains(help.out, text)) << text;
    EXPECT_FALSE(fs::exists(s.dir / "out" / "log"));  // nothing was logged before the kind check
}

TEST(DiscoveryE2E, BadAccountsAreSkippedAndDuplicateVnetNamesDoNotOverwrite) {
    Scenario s("mends");
    s.startCloud(dupEstate());
    Value dup = Value::array({vnetEntry("dup", "10.1.255.0/24")});
    Value accounts = Value::array({
        accountEntry(subId(1), nullptr, dup),           // neither account_name nor tf_provider_alias
        accountEntry(subId(1), "acct-b", dup),          // processed
        accountEntry(subId(2), "acct-c", dup),          // no credential for this subscription
    });
    Value yaml = baseYaml(accounts, 0);
    yaml["azure_cred"] = Value{{"e2e",
                                {{"arm_subscription_id", Value::array({subId(1)})},
                                 {"arm_application_id", "e2e-app"},
                                 {"arm_directory_id", "e2e-tenant"},
                                 {"arm_application_secret_env", "E2E_ARM_CLIENT_SECRET"}}}};
    writeYaml(s.dir / "in.yaml", yaml);
    const RunResult r = s.discover({"in.yaml", "--tfvars_json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // errors were logged

    const std::string log = s.log();
    EXPECT_TRUE(contains(log, "ERROR - **Error** missing 'account_name' for " + subId(1) + " in 'account_info'")) << log;
    EXPECT_TRUE(contains(log, "ERROR - Failed to get 'azure_cred' for " + subId(2))) << log;
    EXPECT_TRUE(contains(log, "ERROR - **Error** vnet dup in resource group rg-b has the same name as the vnet already "
                              "processed in resource group rg-a -- skipped"))
        << log;

    // Only the good account has a folder; its VNet file is the first VNet's.
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(s.dir / "out" / "terraform")) folders.push_back(e.path().filename());
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"acct-b", "module_azure_brownfield_spoke_vnet"}));
    EXPECT_TRUE(contains(slurp(s.account("acct-b") / "dup.tf"), "resource_group          = \"rg-a\""));
    EXPECT_TRUE(contains(slurp(s.account("acct-b") / "dup-route-tables.auto.tfvars"), "\"dup-rt-a\""));
    // Replication off: the record is stored without entries.
    EXPECT_EQ(Value::parse(slurp(s.account("acct-b") / "discovery.json")), (Value{{"rtbSubnetGwGroupInfos", Value::object()}}));
}

TEST(DiscoveryE2E, S3BackupUploadsTheAccountFolder) {
    Scenario s("s3");
    s.startCloud(dupEstate());
    Value yaml = baseYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("dup", "10.1.255.0/24")}))}), 1);
    writeYaml(s.dir / "no-aws.yaml", yaml);
    yaml["aws"] = Value{{"bucket", "tq-e2e"}, {"region", "us-east-1"}};
    writeYaml(s.dir / "in.yaml", yaml);
    const std::vector<std::string> env = {"AWS_ENDPOINT_URL=" + s.cloud->url() + "/s3", "AWS_ACCESS_KEY_ID=AKIDE2E",
                                          "AWS_SECRET_ACCESS_KEY=e2e-aws-secret"};

    const RunResult missing = s.discover({"--s3backup", "no-aws.yaml"}, env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "--s3backup needs an 'aws' section")) << missing.err;

    const RunResult r = s.discover({"--s3backup", "in.yaml"}, env);
    ASSERT_EQ(r.status, 1) << r.out << r.err;  // the duplicate VNet name is an error; the rest is done
    fs::remove_all(s.account("acct-1"));
    for (const auto& e : env) setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    tq::Aws::downloadAllFiles(yaml, s.account("acct-1").string());
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "discovery.json"));
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "dup.tf"));
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "tq-records" / "in.yaml"));
}
