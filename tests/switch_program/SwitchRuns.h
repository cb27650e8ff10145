#pragma once
// tq-switch-traffic run as a process against an in-process fake cloud and controller, on an
// estate made by discovery and the simulated apply. Each case works on its own copy of the
// account folders, so runs can be chained (forward, refused forward, revert) and compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "HclCheck.h"
#include "controller/ControllerFixture.h"
#include "SwitchEstate.h"
#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"
#include "fakecloud/Peerings.h"
#include "fakecloud/S3Store.h"
#include "tq/arm/res/Globals.h"
#include "tq/core/Shell.h"

#include <sys/wait.h>
#include <unistd.h>

namespace switchtest {

namespace fs = std::filesystem;

inline bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }
using tq::Value;

inline const std::string kAccount = "demo-prod";
inline const std::string kRg = "rg-spokes";
inline const std::string kTransit = "azu-use-transit-gw";
// spoke-app's gateway, named from eastus and its nbra_cidr 10.11.0.0/24.
inline const std::string kAppGw = "azu-use-0a0b0000-gw";

// Discovery and the apply run once per test binary.
struct AppliedOnce {
    std::unique_ptr<e2e::Scenario> scenario;
    switchestate::Applied applied;
};
inline AppliedOnce& appliedDemo() {
    static AppliedOnce s = [] {
        AppliedOnce x;
        x.scenario = std::make_unique<e2e::Scenario>("switch-program");
        x.applied =
            switchestate::discoverAndApply(*x.scenario, switchestate::demoEstateForE2e(), switchestate::demoYaml());
        return x;
    }();
    return s;
}

// The fake cloud refusing `method` on paths matching `pathRegex` for lack of rights.
inline fakecloud::Fault refusal(const std::string& method, const std::string& pathRegex) {
    fakecloud::Fault f;
    f.method = method;
    f.pathRegex = pathRegex;
    f.status = 403;
    f.code = "AuthorizationFailed";
    return f;
}

// A test on the applied demo estate: skipped without node, failed when the apply did not work.
class AppliedDemoTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!tqtest::haveNode()) GTEST_SKIP() << "node is not installed: the simulated apply needs the HCL parser";
        ASSERT_FALSE(appliedDemo().applied.estateFile.empty());
    }
};

// Every file below `folder` (relative path -> bytes).
inline std::map<std::string, std::string> snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    if (!fs::exists(folder)) return out;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        if (e.is_regular_file()) out[fs::relative(e.path(), folder).string()] = e2e::slurp(e.path());
    }
    return out;
}

// Azure and S3 requests that change something: every PUT, PATCH and DELETE, and the POSTs
// other than the token and the Resource Graph queries.
inline std::vector<std::string> azureWrites(const fakecloud::FakeCloud& cloud) {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests()) {
        const bool post = r.method == "POST";
        const bool read = r.method == "GET" || r.method == "HEAD" ||
                          (post && (r.path.find("/oauth2/") != std::string::npos ||
                                    r.path.find("Microsoft.ResourceGraph") != std::string::npos));
        if (!read) out.push_back(r.method + " " + r.path);
    }
    return out;
}

// Controller actions that change something (everything but login and the reads).
inline std::vector<std::string> controllerChanges(fakecloud::FakeCloud& cloud) {
    static const std::set<std::string> reads = {"login", "list_gateway_info", "list_accounts",
                                                "get_spoke_gw_adv_cidr", "list_attached_spoke",
                                                "check_transit_received_cidr", "list_spoke_gateway_subnet_groups"};
    std::vector<std::string> out;
    for (const auto& r : cloud.controller().requests()) {
        if (reads.count(r.action) == 0) out.push_back(r.action);
    }
    return out;
}

struct SwitchResult {
    int status = -1;
    std::string out, err, log;
};

inline std::string vnetIdOf(const std::string& rg, const std::string& vnet) {
    return "/subscriptions/" + e2e::subId(1) + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualNetworks/" +
           vnet;
}

// The hub's ends of the spokes' peerings: the one to spoke-app offers its gateway (spoke-app uses
// it), the one to spoke-data does not, so a forward run deletes the first and keeps the second.
inline void addHubPeerings(Value& estate) {
    auto hubEnd = [](const std::string& spoke, bool gatewayTransit) {
        return Value{{"name", "hub-to-" + spoke},
                     {"properties",
                      {{"remoteVirtualNetwork", {{"id", vnetIdOf(kRg, spoke)}}},
                       {"allowVirtualNetworkAccess", true},
                       {"allowForwardedTraffic", true},
                       {"allowGatewayTransit", gatewayTransit},
                       {"useRemoteGateways", false},
                       {"peeringState", "Connected"}}}};
    };
    for (auto& rg : estate["subscriptions"][0]["resourceGroups"]) {
        for (auto& r : rg["resources"]) {
            if (r["name"] == "hub-vnet") {
                r["properties"]["virtualNetworkPeerings"] =
                    Value::array({hubEnd("spoke-app", true), hubEnd("spoke-data", false)});
            }
        }
    }
}

inline std::string virtualHubId() {
    return "/subscriptions/" + e2e::subId(1) + "/resourceGroups/rg-hub/providers/Microsoft.Network/virtualHubs/vwan-hub";
}

// A Virtual WAN hub connected to spoke-data, with the hub's peering that Azure shows on the VNet.
inline void addVirtualHub(Value& estate) {
    for (auto& rg : estate["subscriptions"][0]["resourceGroups"]) {
        if (rg["name"] == "rg-hub") {
            rg["resources"].push_back(Value{
                {"type", "Microsoft.Network/virtualHubs"},
                {"name", "vwan-hub"},
                {"properties", {{"addressPrefix", "10.200.0.0/24"}}},
                {"hubVirtualNetworkConnections",
                 Value::array({Value{{"name", "conn-data"},
                                     {"properties",
                                      {{"remoteVirtualNetwork", {{"id", vnetIdOf(kRg, "spoke-data")}}},
                                       {"allowHubToRemoteVnetTransit", true},
                                       {"enableInternetSecurity", true}}}}})}});
        }
        for (auto& r : rg["resources"]) {
            if (r["name"] == "spoke-data") {
                r["properties"]["virtualNetworkPeerings"].push_back(
                    Value{{"name", "RemoteVnetToHubPeering"},
                          {"properties",
                           {{"remoteVirtualNetwork", {{"id", fakecloud::hubManagedVnetId(virtualHubId())}}},
                            {"allowVirtualNetworkAccess", true},
                            {"peeringState", "Connected"}}}});
            }
        }
    }
}

class SwitchCase {
public:
    // `edit` changes the estate (after the apply, before the fake cloud serves it).
    explicit SwitchCase(const std::string& name, const std::function<void(Value&)>& edit = nullptr) {
        const auto& applied = appliedDemo().applied;
        dir = applied.dir / ("case-" + name);
        fs::remove_all(dir);
        fs::create_directories(dir / "out");
        fs::copy(applied.terraformOutput, dir / "out" / "terraform", fs::copy_options::recursive);

        Value estate = applied.estate;
        addHubPeerings(estate);
        addVirtualHub(estate);
        // The transit gateway the spokes attach to, in the hub VNet.
        estate["controller"]["gateways"].push_back(Value{{"gw_name", kTransit},
                                                         {"gw_type", "transit"},
                                                         {"vpc_id", "hub-vnet:rg-hub"},
                                                         {"account_name", kAccount},
                                                         {"vpc_region", "eastus"}});
        // What spoke-app's gateway advertises before the switch-over.
        estate["controller"]["advertised_cidrs"][kAppGw] = Value::array({"10.10.0.0/16"});
        if (edit) edit(estate);
        cloud = std::make_unique<fakecloud::FakeCloud>(estate);
        cloud->options().lroPolls = 0;
        cloud->start();
        const fakecloud::TlsFiles& tls = tqtest::controllerTls();
        caFile = tls.cert;
        cloud->startController(tls.cert, tls.key);

        yaml = applied.yaml;
        yaml["log_output"] = "out";
        yaml["terraform"]["terraform_output"] = "out/terraform";
        yaml["nimbara"]["controller_ip"] = cloud->controllerAddress();
        for (auto& account : yaml["account_info"]) account["vwan"] = nullptr;
        yaml["switch_traffic"] = Value{{"manage_propagate_gateway_routes", false},
                                       {"delete_peering", "yes"},
                                       {"manage_terraform_import", false},
                                       {"delete_vnet_lock", false}};
    }
    ~SwitchCase() {
        if (cloud) cloud->stop();
    }

    fs::path account() const { return dir / "out" / "terraform" / kAccount; }
    fs::path revertRecord() const { return account() / tq::arm::res::Globals::RECORD_FOLDER / "revert.json"; }

    // Writes the YAML and runs the program with it and `args`.
    SwitchResult run(const std::vector<std::string>& args) {
        const std::string cmd = commandLine(args);
        const fs::path log = dir / "out" / "log" / "tq.log";
        const size_t logBefore = fs::exists(log) ? e2e::slurp(log).size() : 0;
        SwitchResult r;
        const int raw = std::system(cmd.c_str());
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = e2e::slurp(dir / "out.txt");
        r.err = e2e::slurp(dir / "err.txt");
        r.log = fs::exists(log) ? e2e::slurp(log).substr(logBefore) : "";
        return r;
    }

    // The same, started in the background; the process id is the program's own.
    pid_t start(const std::vector<std::string>& args) {
        const std::string cmd = commandLine(args);
        const pid_t pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    std::string commandLine(const std::vector<std::string>& args) {
        e2e::writeYaml(dir / "switch.yaml", yaml);
        std::string cmd = "cd " + tq::shellQuote(dir.string()) + " && exec env";
        cmd += " AZURE_AUTHORITY_HOST=" + tq::shellQuote(cloud->url()) + " TQ_ARM_ENDPOINT=" + tq::shellQuote(cloud->url());
        cmd += " CURL_CA_BUNDLE=" + tq::shellQuote(caFile);
        cmd += " TQ_CTRL_USER=admin TQ_CTRL_PASSWORD=" + tq::shellQuote(switchestate::kCtrlPassword);
        cmd += " E2E_ARM_CLIENT_SECRET=" + tq::shellQuote(e2e::kSecret);
        cmd += " TQ_DATA_PATH=" + tq::shellQuote(std::string(TQ_SOURCE_DIR) + "/data");
        for (const auto& e : env) cmd += " " + tq::shellQuote(e);
        cmd += " " + tq::shellQuote(std::string(TQ_BINARY_DIR) + "/tq-switch-traffic") + " --yaml_file switch.yaml";
        for (const auto& a : args) cmd += " " + tq::shellQuote(a);
        cmd += " >out.txt 2>err.txt";
        return cmd;
    }

    static std::string vnetId(const std::string& vnet) { return vnetIdOf(kRg, vnet); }

    // subnet name -> its route table's name ("" for none), for one VNet, as the fake holds them.
    std::map<std::string, std::string> subnetTables(const std::string& vnet) {
        std::lock_guard guard(cloud->mutex());
        std::map<std::string, std::string> out;
        for (const Value* stored : cloud->estate().children(vnetId(vnet), "subnets")) {
            const Value s = cloud->estate().render(*stored);
            const Value rt = tq::get(tq::get(s, "properties"), "routeTable");
            const std::string id = rt.is_object() ? rt["id"].get<std::string>() : "";
            out[s["name"].get<std::string>()] = id.substr(id.rfind('/') + 1);
        }
        return out;
    }

    // S3 storage in the fake cloud for the YAML's `aws` section: bucket "tq-e2e".
    void useS3() {
        yaml["aws"] = Value{{"bucket", "tq-e2e"}, {"region", "us-east-1"}};
        env = {"AWS_ENDPOINT_URL=" + cloud->url() + "/s3", "AWS_ACCESS_KEY_ID=AKIDE2E",
               "AWS_SECRET_ACCESS_KEY=e2e-aws-secret"};
        std::lock_guard guard(cloud->mutex());
        cloud->options().s3AccessKeyId = "AKIDE2E";
        cloud->options().s3SecretAccessKey = "e2e-aws-secret";
        cloud->state<fakecloud::S3Store>("s3").buckets["tq-e2e"];
    }
    // Keys of the S3 bucket.
    std::vector<std::string> s3Keys() {
        std::lock_guard guard(cloud->mutex());
        std::vector<std::string> keys;
        for (const auto& [key, object] : cloud->state<fakecloud::S3Store>("s3").buckets["tq-e2e"]) keys.push_back(key);
        return keys;
    }

    fs::path dir;
    std::vector<std::string> env;
    std::string caFile;
    Value yaml;
    std::unique_ptr<fakecloud::FakeCloud> cloud;
};

// Runs the program and expects no change: no Azure or controller write and the account folder
// byte for byte as before.
inline SwitchResult expectNoChange(SwitchCase& c, const std::vector<std::string>& args) {
    const auto before = snapshot(c.account());
    c.cloud->clearRequests();
    c.cloud->controller().clearRequests();
    SwitchResult r = c.run(args);
    EXPECT_EQ(azureWrites(*c.cloud), std::vector<std::string>{}) << ::testing::PrintToString(args);
    EXPECT_EQ(controllerChanges(*c.cloud), std::vector<std::string>{}) << ::testing::PrintToString(args);
    EXPECT_TRUE(snapshot(c.account()) == before) << ::testing::PrintToString(args);
    return r;
}

}  // namespace switchtest
