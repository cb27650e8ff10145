#pragma once
// Estates for switch-over tests, taken from discovery's own output: tq-discovery runs against
// tq-fakecloud on a starting estate, then the simulated Terraform apply of the account folders
// it wrote gives the estate that the switch-over starts from.
//
//   e2e::Scenario s("name");
//   switchestate::Applied a = switchestate::discoverAndApply(s, estate, yaml);
//   // a.estateFile: the applied estate (also a.estate); a.account("demo-prod"): its folder.
//   switchestate::serveApplied(s, a);  // tq-fakecloud on it, for tq-switch-traffic
//
// The starting estate gets a `controller` section when it has none (user "admin", password
// switchestate::kCtrlPassword, one account per YAML account entry), since the apply registers
// the spoke gateways there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "discovery/Harness.h"
#include "fakecloud/Apply.h"
#include "tq/core/Value.h"

namespace switchestate {

namespace fs = std::filesystem;
using tq::Value;

inline const std::string kCtrlPassword = "switch-estate-controller-password";

inline std::string hclCheckScript() { return std::string(TQ_SOURCE_DIR) + "/tools/hcl/check.js"; }

// The example estate and YAML of the demo, with the YAML's output moved below the scenario.
// The tests add their own controller, hub peerings and hub connections to the demo's VNets, so
// the demo's own are left out: its controller, the transit and Virtual WAN groups, the hub's
// peerings back, the spokes' hub-connection peerings and the locks.
inline Value demoEstate() {
    Value estate = Value::parse(e2e::slurp(fs::path(TQ_SOURCE_DIR) / "examples" / "estate.json"));
    estate.erase("controller");
    for (auto& sub : estate["subscriptions"]) {
        Value groups = Value::array();
        for (auto& rg : sub["resourceGroups"]) {
            if (rg["name"] == "rg-transit" || rg["name"] == "rg-vwan") continue;
            for (auto& r : rg["resources"]) {
                r.erase("locks");
                if (r["name"] == "hub-vnet") r["properties"].erase("virtualNetworkPeerings");
                if (!r["properties"].contains("virtualNetworkPeerings")) continue;
                Value kept = Value::array();
                for (const auto& p : r["properties"]["virtualNetworkPeerings"])
                    if (p["name"].get<std::string>().rfind("RemoteVnetToHubPeering", 0) != 0) kept.push_back(p);
                r["properties"]["virtualNetworkPeerings"] = kept;
            }
            groups.push_back(rg);
        }
        sub["resourceGroups"] = groups;
    }
    return estate;
}

struct Applied {
    fs::path dir;          // the scenario folder
    fs::path estateFile;   // the applied estate, ready for tq-fakecloud --estate
    Value estate;          // the same, parsed
    Value yaml;            // the YAML discovery ran with (dir/in.yaml)
    fs::path terraformOutput;
    fs::path account(const std::string& folder) const { return terraformOutput / folder; }
};

// Adds the controller section the apply needs when the estate has none.
inline Value withController(Value estate, const Value& yaml) {
    if (estate.contains("controller")) return estate;
    Value accounts = Value::array();
    for (const auto& a : yaml["account_info"]) {
        if (!a.contains("account_name")) continue;
        accounts.push_back(Value{{"account_name", a["account_name"]}, {"arm_subscription_id", a["subscription_id"]}});
    }
    estate["controller"] = Value{{"username", "admin"}, {"password", kCtrlPassword}, {"accounts", accounts}};
    return estate;
}

// Runs discovery on `estate` with `yaml` (whose terraform_output must be relative, e.g.
// "out/terraform" as e2e::baseYaml writes) in the scenario folder, then applies every account
// folder it wrote. Test failures are reported through gtest; `estateFile` is empty then.
inline Applied discoverAndApply(e2e::Scenario& s, const Value& estate, const Value& yaml,
                                const std::vector<std::string>& env = {}) {
    Applied out;
    out.dir = s.dir;
    out.yaml = yaml;
    const Value start = withController(estate, yaml);
    s.startCloud(start);
    e2e::writeYaml(s.dir / "in.yaml", yaml);
    const e2e::RunResult r = s.discover({"in.yaml"}, env);
    s.cloud.reset();
    if (r.status != 0) {
        ADD_FAILURE() << "discovery failed (" << r.status << "):\n" << r.out << r.err;
        return out;
    }
    out.terraformOutput = s.dir / yaml["terraform"]["terraform_output"].get<std::string>();
    std::vector<std::string> folders;
    for (const auto& e : fs::directory_iterator(out.terraformOutput)) {
        if (e.is_directory() && fs::exists(e.path() / "provider.tf")) folders.push_back(e.path().string());
    }
    std::sort(folders.begin(), folders.end());
    try {
        out.estate = fakecloud::applyAccountFolders(start, folders, hclCheckScript());
    } catch (const std::exception& e) {
        ADD_FAILURE() << "simulated apply failed: " << e.what();
        return out;
    }
    out.estateFile = s.dir / "applied-estate.json";
    e2e::spit(out.estateFile, out.estate.dump(1));
    return out;
}

// Serves the applied estate with tq-fakecloud in the scenario (s.cloud), for the programs.
inline void serveApplied(e2e::Scenario& s, const Applied& a) {
    s.cloud = std::make_unique<e2e::FakeCloudProcess>(a.estateFile, s.dir);
}

// The demo's VNets (examples/estate.json) as a YAML for e2e::Scenario: account "demo-prod" with
// HA, shared-table replication on, spoke-data with migrate_non_associated_subnet false.
inline Value demoYaml(int replication = 1) {
    Value vnets = Value::array({e2e::vnetEntry("spoke-app", "10.11.0.0/24"), e2e::vnetEntry("spoke-data", "10.20.255.0/24"),
                                e2e::vnetEntry("spoke-vpn", "10.40.254.0/24")});
    vnets[1]["migrate_non_associated_subnet"] = false;
    Value account = e2e::accountEntry(e2e::subId(1), "demo-prod", vnets);
    account["spoke_ha"] = true;
    Value yaml = e2e::baseYaml(Value::array({account}), replication);
    yaml["prestage"] = Value{{"default_route_table", nullptr}};
    return yaml;
}

// The demo estate signed in to with the e2e harness's principal.
inline Value demoEstateForE2e() {
    Value estate = demoEstate();
    estate["principals"] = Value::array({Value{{"tenantId", "e2e-tenant"}, {"clientId", "e2e-app"}, {"secret", e2e::kSecret}}});
    return estate;
}

}  // namespace switchestate
