// Controller login and the run-level template context.
#include <chrono>
#include <cstdlib>
#include <string>

#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"

namespace tq::arm::flipdrive {

namespace {

// TQ_TRANSIT_POLL_SECONDS: seconds between the checks that the peer transit has learned a
// CIDR (10 when unset). The test suites shorten it; operators have no reason to.
void readTransitPollSetting() {
    // An unset variable or an empty value leaves the interval at its default of 10 seconds.
    const char* env = std::getenv("TQ_TRANSIT_POLL_SECONDS");
    if (env == nullptr || *env == '\0') return;
    const std::string text = env;
    // Digits only, at most six of them, so std::stol cannot overflow and signs, spaces or
    // fractions are refused: "30" passes, while "-5", "1.5" and "1234567" throw; "0" passes and
    // sets a zero interval.
    if (text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos)
        throw ValueError("TQ_TRANSIT_POLL_SECONDS must be a whole number of seconds, got '" + text + "'");
    Nimbara::setReceivedCidrInterval(std::chrono::seconds(std::stol(text)));
}

}  // namespace

// The action timeouts and the poll interval are set before getCid logs in, and the controller
// globals are set only once a CID exists; YAML is filled after both.
void loginAndBuildRunContext(SwitchRun& run) {
    const Value& data = run.accounts_data;
    const auto [ctrl_user, ctrl_pwd] = Common::getCtrlCredential(run.args.ctrl_user);
    run.api_ep_url = "https://" + pyStr(at(at(data, "nimbara"), "controller_ip")) + "/v1/";
    Nimbara::setActionTimeouts(get(at(data, "nimbara"), "action_timeouts"));
    readTransitPollSetting();
    run.CID = Nimbara::getCid(pyStr(at(at(data, "nimbara"), "controller_ip")), ctrl_user, ctrl_pwd);

    // Later resource code reads the controller's CID and endpoint from these globals, so this step
    // must follow a successful getCid.
    res::Globals::setController({run.CID, run.apiEndpoint()});

    Value& YAML = run.YAML;
    // The run context is reset to an empty object, so a repeated call keeps no keys from an
    // earlier one.
    YAML = Value::object();
    YAML["allow_vnet_cidrs"] = Common::getAllowVpcCidr(data);
    YAML["subscriptionMap"] = Common::getAzureSubscriptionInfo(data);
    YAML["ctrl_private_ip"] = Common::getControllerPrivateIp(data);
    YAML["default_route_table"] = Common::getPreStageDefaultPathbook(data);
    YAML["transitPeeringMap"] = Common::getTransitPeeringMap(data);
    YAML["delete_vnet_lock"] = Common::getSWDeleteVnetLock(data);
    // The one spelling the peering deletion reads ("all" spares no peering).
    const Value& delete_peering = at(at(data, "switch_traffic"), "delete_peering");
    // For example, true gives "yes", "ALL" gives "all", and "maybe" gives nullopt, which throws.
    const std::optional<std::string> mode = deletePeeringMode(delete_peering);
    if (!mode) throw ValueError("switch_traffic.delete_peering " + pyStr(delete_peering) + " is not one of yes, no, all");
    YAML["delete_peering"] = *mode;
    YAML["manage_terraform_import"] = at(at(data, "switch_traffic"), "manage_terraform_import");

    // The subscription map is taken from YAML after it is filled, and the global context is set
    // only after readGlobalConfigOption has seen YAML.
    res::YamlContext().setSubscriptionMap(YAML["subscriptionMap"]);
    Common::readGlobalConfigOption(data, YAML);
    res::YamlContext().setGlobalContext(data);
}

}  // namespace tq::arm::flipdrive
