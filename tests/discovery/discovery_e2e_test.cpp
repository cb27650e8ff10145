// tq-discovery end to end, against tq-fakecloud.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <map>

#include "HclCheck.h"
#include "Harness.h"
#include "tq/arm/terraform/Rendering.h"
#include "tq/aws.h"
#include "tq/core/FolderLock.h"
#include "tq/core/StaleTemporaries.h"

using namespace e2e;

namespace {

// Builds the fake cloud's list of principals, with one entry for tenant "e2e-tenant" and client
// "e2e-app". The same two ids appear in the azure_cred section that the duplicate-name test
// writes, so that test's credential matches this principal.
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
    // Same VNet name in a second group, with its own prefix and table rt-b. This lets the tests
    // check that the second namesake is skipped and that rt-b is never copied for the first.
    Value rgB = {{"name", "rg-b"}, {"location", "eastus"},
                 {"resources", Value::array({routeTableResource("rt-b"), vnetResource("dup", "10.2.0.0/16", "rt-b")})}};
    // Only subscription subId(1) exists in this estate, so an account entry for any other
    // subscription has nothing to match.
    return Value{{"principals", principal()},
                 {"subscriptions", Value::array({Value{{"subscriptionId", subId(1)}, {"tenantId", "e2e-tenant"},
                                                       {"resourceGroups", Value::array({rgA, rgB})}}})}};
}


}  // namespace

// Runs discovery over the shipped example estate and demo YAML. It checks the account folder's
// file set, the route table replication record, the HCL of every file, the import list and the
// log.
TEST(DiscoveryE2E, DemoEstateGivesAnAccountFolderTerraformAccepts) {
    Scenario s("demo");
    // The fake cloud serves examples/estate.json for the whole test. The child process ends when
    // s.cloud is released with the scenario.
    s.cloud = std::make_unique<FakeCloudProcess>(fs::path(TQ_SOURCE_DIR) / "examples" / "estate.json", s.dir);
    const std::string yaml = std::string(TQ_SOURCE_DIR) + "/examples/demo.yaml";
    // The client secret reaches the run only through the DEMO_ARM_CLIENT_SECRET environment
    // variable. "-v" also sends info messages to the console, which the last check relies on.
    const RunResult r = s.discover({"-v", yaml}, {"DEMO_ARM_CLIENT_SECRET=demo-secret-for-the-fake-cloud-only"});
    // ASSERT rather than EXPECT, because every later check reads files that a failed run would not
    // have written.
    ASSERT_EQ(r.status, 0) << r.out << r.err;

    const fs::path acct = s.dir / "demo-output" / "terraform" / "demo-prod";
    for (const char* f : {"versions.tf", "provider.tf", "variables.tf", "terraform.tfvars", "spoke-app.tf", "spoke-app-vnet.tf",
                          "spoke-app-subnets.tf", "spoke-app-route-tables.auto.tfvars", "spoke-data.tf", "spoke-vpn.tf",
                          "discovery.json", "tq-records/demo.yaml", "terraform-import-subnets.sh", "terraform-undo-import-subnets.sh"}) {
        // The file name is streamed on failure, so a missing file is named in the report.
        EXPECT_TRUE(fs::exists(acct / f)) << f;
    }
    EXPECT_FALSE(fs::exists(acct / "not-listed.tf"));  // in Azure, not in the YAML
    EXPECT_FALSE(fs::exists(acct / "main.tf"));        // neither onboarding nor S3 backend

    // Shared table rt-shared of spoke-app is replicated per gateway group; the record says
    // which replica each subnet goes to.
    const Value info = Value::parse(slurp(acct / "discovery.json"));
    // discovery.json is keyed by the full ARM resource id of the VNet, not by its name.
    const std::string appId =
        "/subscriptions/" + subId(1) + "/resourceGroups/rg-spokes/providers/Microsoft.Network/virtualNetworks/spoke-app";
    // The record maps VNet id, then route table name, to one entry per subnet. Each entry gives
    // the table replica the subnet is moved to.
    const Value& shared = info["rtbSubnetGwGroupInfos"][appId]["rt-shared"];
    // rt-shared serves three subnets here. The ASSERT guards the indexing on the next lines.
    ASSERT_EQ(shared.size(), 3u) << info.dump(1);
    // Subnets 0 and 2 go to replica "-1" and subnet 1 goes to "-2". The replica name ends in the
    // gateway group, as "1" here shows.
    EXPECT_EQ(shared[0], (Value{{"subnetId", "app-1"}, {"rtbName", "spoke-app-shared-rt-shared-1"}, {"gwGroup", "1"}}));
    EXPECT_EQ(shared[1]["rtbName"], "spoke-app-shared-rt-shared-2");
    EXPECT_EQ(shared[2]["rtbName"], "spoke-app-shared-rt-shared-1");

    // Every file parses with the HCL parser and every reference resolves, the module included.
    if (tqtest::haveNode()) {
        // checkHcl parses every file in the given folders. check.files maps each path to the
        // parsed JSON form, in which each block label holds a list of blocks.
        const auto check = tqtest::checkHcl({acct.string()});
        EXPECT_TRUE(check.ok) << tqtest::joinErrors(check);
        const Value& mod = check.files[(acct / "spoke-app.tf").string()]["module"]["spoke-app"][0];
        EXPECT_EQ(mod["switch_traffic"], false);
        EXPECT_EQ(mod["resource_group"], "rg-spokes");
        const Value& vpn = check.files[(acct / "spoke-vpn.tf").string()]["module"]["spoke-vpn"][0];
        // disable_bgp_propagation is read from the module block of spoke-vpn.
        EXPECT_EQ(vpn["disable_bgp_propagation"], false);  // the VNet has a VPN gateway
        const Value& tables = check.files[(acct / "spoke-app-route-tables.auto.tfvars").string()]["route_tables_spoke-app"];
        EXPECT_TRUE(tables.contains("spoke-app-shared-rt-shared-2"));
        // The tag holds a double quote and a brace sequence. The parsed value must equal this
        // literal text, so the renderer's escaping must survive a parse without interpolation.
        EXPECT_EQ(tables["spoke-app-rt-web"]["tags"]["note"], "quote \" and $${brace}");  // stays a literal
    }

    // The import list has one terraform import line per subnet. The resource address joins the
    // VNet label and the subnet name.
    const std::string imports = slurp(acct / "terraform-import-subnets.sh");
    EXPECT_TRUE(contains(imports, "terraform import 'azurerm_subnet.spoke-app_app-1' '/subscriptions/")) << imports;
    EXPECT_FALSE(contains(imports, "AzureBastionSubnet"));  // reserved subnets are left alone

    // The run writes its log under the output folder named in the YAML. The log's first lines echo
    // the module name and the arguments.
    const std::string log = slurp(s.dir / "demo-output" / "log" / "tq.log");
    EXPECT_TRUE(contains(log, "tq.arm.discovery -v " + yaml));
    // Processing spoke-app gives a warning in the log file.
    EXPECT_TRUE(contains(log, "WARNING - - Process eastus/spoke-app"));
    // With -v, info-level processing lines also reach stdout.
    EXPECT_TRUE(contains(r.out, "- Process eastus/spoke-data"));  // -v: info on the console
}

// A table of argument lists, each with its expected exit status and substrings of stdout and
// stderr. Usage errors end 2, help ends 0, a missing YAML ends 1, and a YAML of the wrong kind
// ends 0 with an alert.
TEST(DiscoveryE2E, CommandLineAndInputErrors) {
    Scenario s("cli");
    // An AWS-labelled YAML whose log_output is "out". If the run logged before checking the YAML's
    // kind, out/log would exist; the last check of this test looks for it.
    spit(s.dir / "aws.yaml", "label: AWS\nlog_output: out\n");
    // A directory named like a YAML file must be reported exactly as a missing file.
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
        {{"missing.yaml"}, 1, "YAML File does not exist: missing.yaml\n", ""},
        {{"folder.yaml"}, 1, "YAML File does not exist: folder.yaml\n", ""},
        {{"aws.yaml"}, 0, "**Alert** Expect YAML for AZURE, got AWS instead!", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = s.discover(c.args);
        // Labels each failure with the first argument, because several cases share a status.
        const std::string what = c.args.empty() ? "(no arguments)" : c.args[0];
        EXPECT_EQ(r.status, c.status) << what << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.out)) << what << ": " << r.out;
        EXPECT_TRUE(contains(r.err, c.err)) << what << ": " << r.err;
    }
    // The help text is checked again for options and texts that the case table does not cover.
    const RunResult help = s.discover({"-h"});
    for (const char* text : {"Get VPC info from account(s)", "verbose mode", "yaml_file_path", "--tfvars_json"})
        EXPECT_TRUE(contains(help.out, text)) << text;
    EXPECT_FALSE(fs::exists(s.dir / "out" / "log"));  // nothing was logged before the kind check
}

TEST(DiscoveryE2E, HelpNeedsNoDataFile) {
    Scenario s("help-no-data");
    // TQ_DATA_PATH points at the scenario folder, so the run looks for its data file there.
    const std::string noData = "TQ_DATA_PATH=" + s.dir.string();  // holds no azure_data/input.json
    // Help must succeed even though the data file cannot be read.
    const RunResult help = s.discover({"-h"}, {noData});
    EXPECT_EQ(help.status, 0) << help.out << help.err;
    EXPECT_TRUE(contains(help.out, "yaml_file_path")) << help.out;
    // A minimal YAML with label AZURE passes the kind check. The run therefore reaches the data
    // file read and fails there with status 1.
    spit(s.dir / "in.yaml", "label: AZURE\n");
    const RunResult run = s.discover({"in.yaml"}, {noData});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(contains(run.err, "cannot read data file")) << run.out << run.err;
}

// Three account entries: one without a name, one good, and one whose subscription has no
// credential. Together with the VNet "dup" in two resource groups, each fault must cost only its
// own entry.
TEST(DiscoveryE2E, BadAccountsAreSkippedAndDuplicateVnetNamesDoNotOverwrite) {
    Scenario s("mends");
    s.startCloud(dupEstate());
    // The same one-VNet list is given to every entry. Only the entry fields differ.
    Value dup = Value::array({vnetEntry("dup", "10.1.255.0/24")});
    Value accounts = Value::array({
        accountEntry(subId(1), nullptr, dup),           // neither account_name nor tf_provider_alias
        accountEntry(subId(1), "acct-b", dup),          // processed
        accountEntry(subId(2), "acct-c", dup),          // no credential for this subscription
    });
    // The 0 given to baseYaml is what the final check of this test calls replication off.
    Value yaml = baseYaml(accounts, 0);
    // The whole credential section is replaced by one credential that covers only subId(1). The
    // entry for subId(2) therefore finds no credential. The secret is read from
    // E2E_ARM_CLIENT_SECRET.
    yaml["azure_cred"] = Value{{"e2e",
                                {{"arm_subscription_id", Value::array({subId(1)})},
                                 {"arm_application_id", "e2e-app"},
                                 {"arm_directory_id", "e2e-tenant"},
                                 {"arm_application_secret_env", "E2E_ARM_CLIENT_SECRET"}}}};
    writeYaml(s.dir / "in.yaml", yaml);
    // --tfvars_json is given. The exit status is 1 because errors were logged, even though acct-b
    // was written.
    const RunResult r = s.discover({"in.yaml", "--tfvars_json"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // errors were logged

    const std::string log = s.log();
    // An entry without account_name is refused by name, even though its subscription is the good
    // one.
    EXPECT_TRUE(contains(log, "ERROR - **Error** missing 'account_name' for " + subId(1) + " in 'account_info'")) << log;
    EXPECT_TRUE(contains(log, "ERROR - Failed to get 'azure_cred' for " + subId(2))) << log;
    EXPECT_TRUE(contains(log, "ERROR - **Error** vnet dup in resource group rg-b has the same name as the vnet already "
                              "processed in resource group rg-a -- skipped"))
        << log;

    // Only the good account has a folder; its VNet file is the first VNet's.
    std::vector<std::string> folders;
    // directory_iterator gives no fixed order, so the names are sorted before comparing.
    for (const auto& e : fs::directory_iterator(s.dir / "out" / "terraform")) folders.push_back(e.path().filename());
    std::sort(folders.begin(), folders.end());
    // The module folder sits beside the account folders. The nameless entry and the entry without
    // a credential leave no folder.
    EXPECT_EQ(folders, (std::vector<std::string>{"acct-b", "module_azure_brownfield_spoke_vnet"}));
    // The VNet file describes the namesake in rg-a, the first one processed. The rg-b one did not
    // overwrite it.
    EXPECT_TRUE(contains(slurp(s.account("acct-b") / "dup.tf"), "resource_group          = \"rg-a\""));
    // Route table copies are named after the VNet and the table, so rt-a becomes "dup-rt-a".
    EXPECT_TRUE(contains(slurp(s.account("acct-b") / "dup-route-tables.auto.tfvars"), "\"dup-rt-a\""));
    // The tables of the namesake in rg-b serve another VNet: none of them is copied for this one.
    EXPECT_FALSE(contains(slurp(s.account("acct-b") / "dup-route-tables.auto.tfvars"), "rt-b"));
    // Replication off: the record is stored without entries.
    EXPECT_EQ(Value::parse(slurp(s.account("acct-b") / "discovery.json")), (Value{{"rtbSubnetGwGroupInfos", Value::object()}}));
}

// An account folder named like the module folder would overwrite the module: the name is
// refused, in any letter case, before the account writes anything.
TEST(DiscoveryE2E, AnAccountNamedLikeTheModuleFolderIsRefusedBeforeItWrites) {
    // The account name is refused in its exact form and in mixed case. The module folder must come
    // through both attempts byte for byte.
    Scenario s("module-name");
    s.startCloud(dupEstate());
    const Value dup = Value::array({vnetEntry("dup", "10.1.255.0/24")});
    // A run under another name writes the module folder (and ends 1 on dup's namesake).
    writeYaml(s.dir / "good.yaml", baseYaml(Value::array({accountEntry(subId(1), "acct-1", dup)}), 0));
    (void)s.discover({"good.yaml"});
    // The module folder lives beside the account folders under out/terraform, named by
    // kModuleFolderName.
    const fs::path module = s.dir / "out" / "terraform" / tq::arm::tf::kModuleFolderName;
    // Maps each regular file directly in a folder to its content. Subfolders are not entered.
    // Comparing two maps catches any file changed, added or removed at the top level.
    const auto filesOf = [](const fs::path& folder) {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(folder))
            if (e.is_regular_file()) out[e.path().filename().string()] = slurp(e.path());
        return out;
    };
    // Snapshot of the module folder taken after the good run. Both refused runs are compared
    // against it.
    const auto moduleFiles = filesOf(module);
    // main.tf shows that the good run wrote the module.
    ASSERT_TRUE(moduleFiles.count("main.tf"));

    // The second name differs from the module folder's name in letter case only. It must be
    // refused the same way.
    for (const std::string& name : {std::string(tq::arm::tf::kModuleFolderName), std::string("Module_Azure_Brownfield_Spoke_VNet")}) {
        SCOPED_TRACE(name);
        writeYaml(s.dir / "in.yaml", baseYaml(Value::array({accountEntry(subId(1), name, dup)}), 0));
        const RunResult r = s.discover({"in.yaml"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // The message is looked for in stderr and the log together, so either place satisfies the
        // check.
        EXPECT_TRUE(contains(r.err + s.log(), "'account_name' '" + name +
                                                  "' cannot name an account folder: it is the name of the Terraform module's folder"))
            << r.err << s.log();
        EXPECT_EQ(filesOf(module), moduleFiles);
        // For the exact name this path is inside the module folder itself. No provider.tf there
        // shows the account wrote nothing.
        EXPECT_FALSE(fs::exists(s.dir / "out" / "terraform" / name / "provider.tf"));
    }
}

// A file of the account folder nested past the reader's bound (blocks in blocks, or template
// sequences in strings in sequences) is refused with its name and line, and the account with
// it: no crash, no line lost.
TEST(DiscoveryE2E, AFileNestedTooDeepIsRefusedWithItsLine) {
    // Files too deeply nested, placed in an account folder, make the run refuse that account when
    // it reads the folder back. The error names the file and the line.
    Scenario s("deep");
    s.startCloud(dupEstate());
    writeYaml(s.dir / "in.yaml",
              baseYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("dup", "10.1.255.0/24")}))}), 0));
    (void)s.discover({"in.yaml"});  // ends 1 on dup's namesake
    // The first run created acct-1, so deep.tf can be dropped into an existing account folder.
    ASSERT_TRUE(fs::exists(s.account("acct-1") / "dup.tf"));
    // Repeats part n times. The cases use it to build deep nesting without writing it out.
    const auto times = [](const std::string& part, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += part;
        return out;
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {times("locals {\n", 30000) + times("}\n", 30000), "line 257: blocks are nested deeper than 256 levels"},
        {"locals {\n  x = " + times("\"${", 1000000) + "1" + times("}\"", 1000000) + "\n}\n",
         "line 2: template sequences are nested deeper than 256 levels"},
    };
    for (const auto& [text, line] : cases) {
        SCOPED_TRACE(line);
        // deep.tf is not written by the tool. The refusal comes from reading the account folder
        // back.
        spit(s.account("acct-1") / "deep.tf", text);
        // dup.tf is captured so the check can show that the refused account rewrote nothing.
        const std::string before = slurp(s.account("acct-1") / "dup.tf");
        const RunResult r = s.discover({"in.yaml"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        // On failure only the last 3000 characters of the log are printed, because the nested
        // input can make it huge.
        EXPECT_TRUE(contains(s.log(), "the file deep.tf of ") && contains(s.log(), " cannot be read back (" + line + ")"))
            << s.log().substr(s.log().size() > 3000 ? s.log().size() - 3000 : 0);
        EXPECT_EQ(slurp(s.account("acct-1") / "dup.tf"), before);
    }
}

namespace {

// The fake cloud and two YAML files for the S3 backup runs: "in.yaml" with an aws section,
// "no-aws.yaml" without; gives the YAML with its aws section and the environment that points
// S3 at the fake.
std::pair<Value, std::vector<std::string>> startS3Backup(Scenario& s) {
    // The fake cloud's s3 section sets the access key that the environment returned below repeats.
    // The upload is therefore signed with a key the fake accepts.
    Value estate = dupEstate();
    estate["s3"] = Value{{"access_key", {{"id", "AKIDE2E"}, {"secret", "e2e-aws-secret"}}}};
    s.startCloud(estate);
    // The 1 given to baseYaml differs from the 0 that the duplicate-name test calls replication
    // off.
    Value yaml = baseYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("dup", "10.1.255.0/24")}))}), 1);
    // no-aws.yaml is written before the aws section is added, so it lacks that section.
    writeYaml(s.dir / "no-aws.yaml", yaml);
    yaml["aws"] = Value{{"bucket", "tq-e2e"}, {"region", "us-east-1"}};
    writeYaml(s.dir / "in.yaml", yaml);
    // AWS_ENDPOINT_URL sends S3 calls to the fake cloud's /s3 path instead of AWS.
    const std::vector<std::string> env = {"AWS_ENDPOINT_URL=" + s.cloud->url() + "/s3", "AWS_ACCESS_KEY_ID=AKIDE2E",
                                          "AWS_SECRET_ACCESS_KEY=e2e-aws-secret"};
    return {yaml, env};
}

}  // namespace

// Backs up with --s3backup, deletes the local account folder, and restores it from the fake
// bucket. The files found afterwards must have come from the upload.
TEST(DiscoveryE2E, S3BackupUploadsTheAccountFolder) {
    Scenario s("s3");
    const auto [yaml, env] = startS3Backup(s);

    // Without an aws section, --s3backup is refused with status 1 and a message on stderr.
    const RunResult missing = s.discover({"--s3backup", "no-aws.yaml"}, env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "--s3backup needs an 'aws' section")) << missing.err;

    const RunResult r = s.discover({"--s3backup", "in.yaml"}, env);
    // dupEstate still has the rg-b namesake, so the run ends 1 after writing and uploading acct-1.
    ASSERT_EQ(r.status, 1) << r.out << r.err;  // the duplicate VNet name is an error; the rest is done
    // Removing the folder means every file found after the download came from the bucket.
    fs::remove_all(s.account("acct-1"));
    // downloadAllFiles runs in this test process, not in the child, so the S3 variables must be
    // set here. Each entry is split at its first '=', and setenv overwrites any earlier value.
    for (const auto& e : env) setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    tq::Aws::downloadAllFiles(yaml, s.account("acct-1").string());
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "discovery.json"));
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "dup.tf"));
    // The run's copy of its YAML, under tq-records, is part of the backup.
    EXPECT_TRUE(fs::exists(s.account("acct-1") / "tq-records" / "in.yaml"));
}

namespace {

// The awkward estate is a fixture file rather than a Value built in code.
const fs::path kAwkwardEstate = fs::path(TQ_SOURCE_DIR) / "tests" / "discovery" / "fixtures" / "awkward_estate.json";

// The YAML of a run over the awkward estate; the module's own gateway subnets are in Azure
// already, so the gateway check is off.
Value awkwardYaml(const Value& accounts) {
    Value yaml = baseYaml(accounts, 1);
    // Turns off the gateway existence alert in the YAML returned by baseYaml.
    yaml["alert"]["check_gateway_existence"] = false;
    return yaml;
}

}  // namespace

// VNet names that start with a digit, hold dots, hold two dots, are absent from Azure, or are
// "..". Each must give its own file and label, or cost only its own VNet.
TEST(DiscoveryE2E, AwkwardNamesGiveTerraformWithOneLabelPerName) {
    Scenario s("awkward");
    s.cloud = std::make_unique<FakeCloudProcess>(kAwkwardEstate, s.dir);
    const Value vnets = Value::array({vnetEntry("1vnet", "10.51.255.0/24"), vnetEntry("hub.a", "10.52.254.0/24"),
                                      vnetEntry("a..b", "10.53.255.0/24"), vnetEntry("typo-vnet", "10.54.255.0/24"),
                                      vnetEntry("..", "10.60.255.0/24")});
    writeYaml(s.dir / "in.yaml", awkwardYaml(Value::array({accountEntry(subId(1), "acct-1", vnets)})));
    const RunResult r = s.discover({"in.yaml"});
    // The run ends 1 on the copy-name collision, but all other VNets are still written.
    EXPECT_EQ(r.status, 1) << r.out << r.err;  // the copy-name collision is an error; the rest is written

    const fs::path acct = s.account("acct-1");
    // File names keep the VNet names as they are, dots included.
    for (const char* f : {"1vnet.tf", "hub.a.tf", "hub.a-subnets.tf", "a..b.tf", "a..b-vnet.tf"}) EXPECT_TRUE(fs::exists(acct / f)) << f;
    const std::string log = s.log();
    // A VNet listed in the YAML but absent from the subscription is only a warning.
    EXPECT_TRUE(contains(log, "WARNING - **Alert** vnet typo-vnet is not found in subscription " + subId(1))) << log;
    // A name that cannot be a file name costs its VNet only.
    EXPECT_TRUE(contains(log, "ERROR - **Error** vnet .. in resource group rg-odd cannot be written: its name cannot be a file "
                              "name -- skipped"))
        << log;
    // A shared-table copy and a plain table copy can come out with the same name. The later one is
    // refused with both tables named.
    EXPECT_TRUE(contains(log, "**Error** the copy hub.a-shared-rt-x-1 of route table shared-rt-x-1 (rg-odd) of vnet hub.a has "
                              "the name of the copy of route table rt-x (rg-odd) of vnet hub.a"))
        << log;

    // Two subnets, two addresses; the module's own gateway subnet is not the root's.
    const std::string imports = slurp(acct / "terraform-import-subnets.sh");
    // Subnets "a.1" and "a_1" of hub.a must get two distinct Terraform labels, each with its own
    // import line.
    EXPECT_TRUE(contains(imports, "terraform import 'azurerm_subnet.hub__2Ea_a__2E1' '/subscriptions/")) << imports;
    EXPECT_TRUE(contains(imports, "terraform import 'azurerm_subnet.hub__2Ea_a_1' '/subscriptions/")) << imports;
    // A name that starts with a digit gets a label that does not.
    EXPECT_TRUE(contains(imports, "terraform import 'azurerm_subnet.__31vnet_s1' '/subscriptions/")) << imports;
    // The gateway subnet that the module creates is absent from the root's import list.
    EXPECT_FALSE(contains(imports, "nimbara-spoke-gw-subnet")) << imports;

    // The record names only copies that were written.
    const Value info = Value::parse(slurp(acct / "discovery.json"));
    const std::string hubId = "/subscriptions/" + subId(1) + "/resourceGroups/rg-odd/providers/Microsoft.Network/virtualNetworks/hub.a";
    // The record keeps rt-x but drops the shared copy refused for the collision, so it names only
    // copies on disk.
    EXPECT_TRUE(info["rtbSubnetGwGroupInfos"][hubId].contains("rt-x")) << info.dump(1);
    EXPECT_FALSE(info["rtbSubnetGwGroupInfos"][hubId].contains("shared-rt-x-1")) << info.dump(1);

    // The rest of the test needs the HCL parser under Node and is skipped without it.
    TQ_SKIP_WITHOUT_NODE();
    const auto check = tqtest::checkHcl({acct.string()});
    EXPECT_TRUE(check.ok) << tqtest::joinErrors(check);
    // The module label in 1vnet.tf is the same one the import list uses.
    EXPECT_TRUE(check.files[(acct / "1vnet.tf").string()]["module"].contains("__31vnet"));
    const Value& subnets = check.files[(acct / "hub.a-subnets.tf").string()]["resource"]["azurerm_subnet"];
    EXPECT_EQ(subnets["hub__2Ea_a__2E1"][0]["name"], "a.1");
    EXPECT_EQ(subnets["hub__2Ea_a__2E1"][0]["private_endpoint_network_policies"], "Disabled");  // ~> 3.90: the last 3.x
    // default_outbound_access_enabled is written as false for this subnet.
    EXPECT_EQ(subnets["hub__2Ea_a__2E1"][0]["default_outbound_access_enabled"], false);
    EXPECT_EQ(subnets["hub__2Ea_a_1"][0]["name"], "a_1");
}

// Entries that share a folder, or that share a subscription whose id differs only in case, are
// refused after the first. A separate run covers an onboarded account.
TEST(DiscoveryE2E, EntriesSharingAnAccountFolderOrASubscriptionAndOnboardedAccounts) {
    Scenario s("folders");
    s.cloud = std::make_unique<FakeCloudProcess>(kAwkwardEstate, s.dir);
    std::string upper = subId(1);
    // An upper-cased copy of the subscription id. The third entry with it must still be matched to
    // the first entry's subscription.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const Value accounts = Value::array({
        accountEntry(subId(1), "acct-1", Value::array({vnetEntry("1vnet", "10.51.255.0/24")})),
        accountEntry(subId(1), "acct-1", Value::array({vnetEntry("a..b", "10.53.255.0/24")})),  // the same folder
        accountEntry(upper, "acct-up", Value::array({vnetEntry("a..b", "10.53.255.0/24")})),   // the same subscription
    });
    writeYaml(s.dir / "in.yaml", awkwardYaml(accounts));
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 1) << r.out << r.err;

    const std::string log = s.log();
    // The second entry names the folder the first already wrote and is skipped. Its VNet a..b must
    // not appear there.
    EXPECT_TRUE(contains(log, "ERROR - **Error** account_info entry 2 (subscription " + subId(1) + ", account acct-1) uses the "
                              "account folder out/terraform/acct-1 already written for account_info entry 1 (subscription " +
                              subId(1) + ", account acct-1) -- skipped"))
        << log;
    // A different folder name does not help. The same subscription would spread its VNets over two
    // folders, so the entry is skipped.
    EXPECT_TRUE(contains(log, "ERROR - **Error** account_info entry 3 (subscription " + upper + ", account acct-up) is for the "
                              "subscription of account_info entry 1 (subscription " + subId(1) + ", account acct-1): its VNets "
                              "would be written into two account folders -- skipped"))
        << log;
    EXPECT_FALSE(fs::exists(s.account("acct-up")));
    // The first entry's lists and record are its own.
    EXPECT_FALSE(fs::exists(s.account("acct-1") / "a..b.tf"));
    // The import list holds the first entry's subnet only.
    EXPECT_TRUE(contains(slurp(s.account("acct-1") / "terraform-import-subnets.sh"), "azurerm_subnet.__31vnet_s1"));

    // The onboarded account is created before the gateways that use it.
    Value onboarded = accountEntry(subId(1), "acct-on", Value::array({vnetEntry("1vnet", "10.51.255.0/24")}));
    // onboard_account makes the run write main.tf with the account resource. The VNet module takes
    // its account name from that resource, which orders the two in Terraform.
    onboarded["onboard_account"] = true;
    writeYaml(s.dir / "on.yaml", awkwardYaml(Value::array({onboarded})));
    const RunResult on = s.discover({"on.yaml"});
    EXPECT_EQ(on.status, 0) << on.out << on.err;
    const fs::path folder = s.account("acct-on");
    EXPECT_TRUE(contains(slurp(folder / "1vnet.tf"), "account_name            = nimbara_account.account.account_name"));
    EXPECT_TRUE(contains(slurp(folder / "main.tf"), "resource \"nimbara_account\" \"account\""));
    TQ_SKIP_WITHOUT_NODE();
    // Both folders are parsed in one check, and every reference in them must resolve.
    const auto check = tqtest::checkHcl({folder.string(), s.account("acct-1").string()});
    EXPECT_TRUE(check.ok) << tqtest::joinErrors(check);
}

// Files of Terraform and of the operator are placed in the account folder before the backup. The
// restored set must hold only the run's files plus the .tf file added by hand.
TEST(DiscoveryE2E, S3BackupCopiesOnlyWhatTheSystemWrote) {
    Scenario s("s3files");
    const auto [yaml, env] = startS3Backup(s);

    // Without settings the run stops before any account folder is written.
    const RunResult missing = s.discover({"--s3backup", "no-aws.yaml"}, env);
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(contains(missing.err, "--s3backup needs an 'aws' section")) << missing.err;
    // The refused run stopped before writing any account folder.
    EXPECT_FALSE(fs::exists(s.account("acct-1")));

    // Terraform's own files and the operator's are not copied; a large file of ours is, whole.
    const fs::path acct = s.account("acct-1");
    // A provider binary under .terraform, a state file, a lock file and a plan. None of them may
    // reach the bucket.
    spit(acct / ".terraform" / "providers" / "azurerm", std::string(64 * 1024, 'p'));
    spit(acct / "terraform.tfstate", "{\"secret\": \"state\"}");
    spit(acct / ".terraform.lock.hcl", "lock");
    spit(acct / "plan.out", "plan");
    // 3 × 1024 × 1024 'x' plus "# " and a newline gives 3,145,731 bytes. That size makes a backup
    // that cut large files short fail the content check below.
    const std::string big = "# " + std::string(3 * 1024 * 1024, 'x') + "\n";
    spit(acct / "notes.tf", big);
    const RunResult r = s.discover({"--s3backup", "in.yaml"}, env);
    ASSERT_EQ(r.status, 1) << r.out << r.err;  // the duplicate VNet name is an error; the rest is done

    // The restore goes to a fresh folder, so nothing left in acct-1 can be mistaken for a
    // downloaded file.
    const fs::path back = s.dir / "restored" / "acct-1";
    for (const auto& e : env) setenv(e.substr(0, e.find('=')).c_str(), e.substr(e.find('=') + 1).c_str(), 1);
    tq::Aws::downloadAllFiles(yaml, back.string());
    std::vector<std::string> names;
    // Entries are listed recursively and made relative to the restore folder. The "tq-records"
    // directory is therefore itself one of the names.
    for (const auto& e : fs::recursive_directory_iterator(back)) names.push_back(fs::relative(e.path(), back).string());
    std::sort(names.begin(), names.end());
    // notes.tf is kept, while terraform.tfstate, .terraform, .terraform.lock.hcl and plan.out are
    // absent.
    EXPECT_EQ(names, (std::vector<std::string>{"discovery.json", "dup-route-tables.auto.tfvars", "dup-subnets.tf", "dup-vnet.tf",
                                               "dup.tf", "notes.tf", "provider.tf", "terraform-import-subnets.sh",
                                               "terraform-undo-import-subnets.sh", "terraform.tfvars", "tq-records",
                                               "tq-records/in.yaml", "variables.tf", "versions.tf"}));
    EXPECT_EQ(slurp(back / "notes.tf"), big);
}

namespace {

TEST(DiscoveryE2E, AnAccountFolderInUseByAnotherRunIsLeftAlone) {
    Scenario s("locked");
    s.cloud = std::make_unique<FakeCloudProcess>(kAwkwardEstate, s.dir);
    writeYaml(s.dir / "in.yaml",
              awkwardYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("1vnet", "10.51.255.0/24")}))})));
    const fs::path folder = s.account("acct-1");
    // The folder must exist before a lock can be taken in it.
    fs::create_directories(folder);
    {
        // A switch-over (or another discovery) holds the folder.
        auto held = tq::FolderLock::tryLock(folder.string());
        ASSERT_TRUE(held);
        // The run skips the locked account and ends 1.
        const RunResult r = s.discover({"in.yaml"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        EXPECT_TRUE(contains(s.log(), "ERROR - **Error** account folder out/terraform/acct-1 is in use by another run -- "
                                      "account_info entry 1 (subscription " + subId(1) + ", account acct-1) skipped"))
            << s.log();
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        // The lock file alone shows the skipped run wrote nothing into the folder.
        EXPECT_EQ(names, std::vector<std::string>{tq::FolderLock::LOCK_FILE});
    }
    // The lock was released when its holder left scope, so the same run now succeeds.
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(fs::exists(folder / "1vnet.tf"));
}

}  // namespace

namespace {

// The writers' temporary files in a folder (and its record folder).
std::vector<std::string> temporaries(const fs::path& folder) {
    // Collects the names that start with kTemporaryMark in the folder and in its tq-records
    // subfolder. A folder that does not exist yet is skipped.
    std::vector<std::string> out;
    for (const auto& f : {folder, folder / "tq-records"}) {
        if (!fs::exists(f)) continue;
        for (const auto& e : fs::directory_iterator(f)) {
            const std::string name = e.path().filename().string();
            if (name.starts_with(tq::kTemporaryMark)) out.push_back(name);
        }
    }
    return out;
}

}  // namespace

TEST(DiscoveryE2E, AKilledRunsTemporaryFilesAreRemovedByTheNextRunAndAnOperatorsCopiesKept) {
    Scenario s("leftover");
    Value estate = dupEstate();
    // Removing rg-b leaves one VNet "dup", so a run that is not killed ends 0.
    estate["subscriptions"][0]["resourceGroups"].erase(1);  // one VNet "dup"
    s.startCloud(estate);
    writeYaml(s.dir / "in.yaml",
              baseYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("dup", "10.1.255.0/24")}))}), 0));
    const fs::path acct = s.account("acct-1");
    const fs::path module = s.dir / "out" / "terraform" / tq::arm::tf::kModuleFolderName;
    // Killed just before one of its renames in the account folder, the run leaves that file's
    // temporary copy there; killed before its first, the module folder's files (written before
    // any account's).
    for (int n = 1; n < 20 && temporaries(acct).empty(); ++n) {
        // The environment variable kills the run before its nth file replacement. n rises until a
        // kill leaves a temporary in the account folder, up to 19 tries.
        const RunResult killed = s.discover({"in.yaml"}, {"TQ_KILL_BEFORE_FILE_REPLACEMENT=" + std::to_string(n)});
        EXPECT_NE(killed.status, 0);
    }
    ASSERT_FALSE(temporaries(acct).empty());
    // n=1 kills the run before its first replacement, which is in the module folder, so the module
    // folder keeps a temporary as well.
    EXPECT_NE(s.discover({"in.yaml"}, {"TQ_KILL_BEFORE_FILE_REPLACEMENT=1"}).status, 0);
    ASSERT_FALSE(temporaries(module).empty());
    ASSERT_FALSE(temporaries(acct).empty());
    // An operator's hidden copies, named as earlier releases named their temporary files.
    spit(acct / "notes.txt", "notes\n");
    spit(acct / "terraform.tfstate", "{}\n");
    // Hidden backup copies that the cleanup must keep. One sits in tq-records and one in the
    // module folder.
    const std::vector<fs::path> copies = {acct / ".main.tf.backup",          acct / ".terraform.tfvars.before",
                                          acct / ".discovery.json.backup",   acct / ".terraform.tfstate.backup",
                                          acct / ".notes.txt.backup",        acct / "tq-records" / ".revert.json.backup",
                                          module / ".main.tf.backup"};
    for (const auto& c : copies) spit(c, "a copy: " + c.filename().string());

    // The next run removes the temporaries in both folders and ends 0.
    const RunResult r = s.discover({"in.yaml"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(temporaries(acct), std::vector<std::string>{});
    EXPECT_EQ(temporaries(module), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(acct / "dup.tf"));
    const std::string log = s.log();
    EXPECT_TRUE(contains(log, "the temporary file of a run that was stopped")) << log;
    for (const auto& c : copies) {
        EXPECT_EQ(slurp(c), "a copy: " + c.filename().string()) << c;
        // No copy is reported as removed.
        EXPECT_FALSE(contains(log, "removed " + fs::relative(c, s.dir).string())) << c;
    }
    // Named once per folder group, in one line.
    size_t lines = 0;
    // Each "left as they are: " line must name exactly the copies of its own folder group. The
    // module line names only the module's copy; the other names the account's copies, tq-records
    // included.
    for (size_t at = log.find("left as they are: "); at != std::string::npos; at = log.find("left as they are: ", at + 1)) {
        ++lines;
        const std::string line = log.substr(at, log.find('\n', at) - at);
        const bool moduleLine = contains(line, tq::arm::tf::kModuleFolderName);
        for (const auto& c : copies)
            EXPECT_EQ(contains(line, fs::relative(c, s.dir).string()), moduleLine == (c.parent_path() == module)) << line;
    }
    // One line for the account folder with its records folder, and one for the module folder.
    EXPECT_EQ(lines, 2u) << log;
}

TEST(DiscoveryE2E, AFolderInAnImportListsPlaceIsNamedAndKept) {
    Scenario s("list-folder");
    Value estate = dupEstate();
    estate["subscriptions"][0]["resourceGroups"].erase(1);  // one VNet "dup"
    s.startCloud(estate);
    writeYaml(s.dir / "in.yaml",
              baseYaml(Value::array({accountEntry(subId(1), "acct-1", Value::array({vnetEntry("dup", "10.1.255.0/24")}))}), 0));
    // The first run writes both import lists, which each pass below replaces with a folder.
    ASSERT_EQ(s.discover({"in.yaml"}).status, 0) << s.log();
    for (const std::string list : {"terraform-import-subnets.sh", "terraform-undo-import-subnets.sh"}) {
        SCOPED_TRACE(list);
        const fs::path p = s.account("acct-1") / list;
        const std::string was = slurp(p);
        fs::remove(p);
        // A non-empty folder where the list should be. The run must name it and leave it in place.
        fs::create_directories(p / "someone's");
        const RunResult r = s.discover({"in.yaml"});
        EXPECT_EQ(r.status, 1);
        const std::string said = "**Error** out/terraform/acct-1/" + list + " is a folder: the import list cannot be written in its place";
        EXPECT_TRUE(contains(s.log(), said)) << s.log();
        // substr(10) drops "**Error** ", because stderr shows the message without that prefix.
        EXPECT_TRUE(contains(r.err, said.substr(10))) << r.err;
        EXPECT_TRUE(fs::is_directory(p / "someone's"));
        // The original list is put back, so the next pass starts from a good folder.
        fs::remove_all(p);
        spit(p, was);
    }
    // The folder in the list's place must not also cause a "has no heading" message.
    EXPECT_FALSE(contains(s.log(), "has no heading"));
}
