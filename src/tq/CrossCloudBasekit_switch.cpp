// Base members of the switch-over: controller credentials, allowed VNet CIDRs, the switched-VNet
// test and the spoke gateway name that both programs agree on.
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/basekit.h"
#include "tq/arm/flipkit.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform/VnetFileText.h"
#include "tq/core/TerraformFolder.h"
#include "tq/core/IpNetwork.h"
#include "tq/log/Logger.h"

namespace tq::CrossCloudBasekit {

namespace {

log::Logger& switchBaseLogger() { return log::getLogger("tq.arm.basekit"); }

std::string envText(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Reads one line from the terminal with echo off; restores the terminal whatever happens.
std::optional<std::string> promptWithoutEcho(const std::string& prompt) {
    if (!::isatty(STDIN_FILENO)) return std::nullopt;
    termios saved{};
    if (::tcgetattr(STDIN_FILENO, &saved) != 0) return std::nullopt;
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    std::cerr << prompt << std::flush;
    if (::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) return std::nullopt;
    std::string line;
    const bool ok = static_cast<bool>(std::getline(std::cin, line));
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    std::cerr << std::endl;
    if (!ok) return std::nullopt;
    return line;
}

// The VNet's entry in `account_info` of the run's YAML: the entries of the accounts with the
// context's subscription, the later of two equal names winning as in the account loop. Null
// when the YAML or the entry is not at hand.
const Value* vnetEntryOf(const Value& vnetContext) {
    const Value& data = tq::arm::res::YamlContext::getGlobalContextData();
    const Value subscription = get(vnetContext, "subscriptionId");
    const Value vnetName = get(vnetContext, "vnet_name");
    if (!data.is_object() || subscription.is_null() || vnetName.is_null()) return nullptr;
    const auto accounts = data.find("account_info");
    if (accounts == data.end() || !accounts->is_array()) return nullptr;
    const Value* found = nullptr;
    for (const auto& account : *accounts) {
        if (!account.is_object() || get(account, "subscription_id") != subscription) continue;
        const auto vnets = account.find("vnets");
        if (vnets == account.end() || !vnets->is_array()) continue;
        for (const auto& entry : *vnets) {
            if (entry.is_object() && get(entry, "vnet_name") == vnetName) found = &entry;
        }
    }
    return found;
}

[[noreturn]] void refuse(const std::string& text) {
    switchBaseLogger().error(text);
    throw ProcessExit{1};
}

}  // namespace

std::pair<std::string, std::string> Common::getCtrlCredential(const std::optional<std::string>& ctrlUser) {
    std::string user = ctrlUser.value_or("");
    if (user.empty()) user = envText("TQ_CTRL_USER");
    if (user.empty()) refuse("**Error** controller user missing: give --ctrl_user or set TQ_CTRL_USER");
    std::string password = envText("TQ_CTRL_PASSWORD");
    if (password.empty()) {
        if (auto typed = promptWithoutEcho("Controller password for " + user + ": ")) password = *typed;
    }
    if (password.empty())
        refuse("**Error** controller password missing: set TQ_CTRL_PASSWORD or run from a terminal to be asked");
    return {user, password};
}

Value Common::getAllowVpcCidr(const Value& accounts_data) {
    const Value section = get(accounts_data, "switch_traffic");
    const Value allowed = section.is_object() ? get(section, "allow_vnet_cidrs") : Value();
    if (allowed.is_null()) return Value::array({"0.0.0.0/0", "::/0"});
    if (!allowed.is_array())
        refuse("**Error** YAML switch_traffic.allow_vnet_cidrs must be a list of networks, got " + pyStr(allowed));
    Value out = Value::array();
    for (const auto& entry : allowed) {
        if (!entry.is_string() || !IpNetwork::tryParse(entry.get<std::string>()))
            refuse("**Error** YAML switch_traffic.allow_vnet_cidrs: " + pyStr(entry) +
                   " is not a network (address/length with no host bits set)");
        out.push_back(entry);
    }
    return out;
}

bool Common::isBeforeSwitchTraffic(const std::string& vnetTfPath) {
    std::string text;
    try {
        if (!std::filesystem::is_regular_file(vnetTfPath)) throw Error("not found");
        text = tffolder::configText(vnetTfPath);
    } catch (const std::exception& e) {
        switchBaseLogger().error("**Error** " + vnetTfPath + " cannot be read (" + e.what() +
                                 "): run discovery for this VNet and apply its Terraform before switching it -- skipped");
        return false;
    }
    return !isMarkedSwitched(text);
}

bool Common::isMarkedSwitched(const std::string& vnetTfText) {
    // The mark as Terraform takes it, in any spelling and layout.
    return tq::arm::tf::marksSwitched(tq::arm::tf::readVnetFile(vnetTfText));
}

Value Common::getSwitchSpokeGatewayName(const Value& vnetContext) {
    // The switch-over takes the configured names only when the option equals true.
    if (pyEqualsTrue(get(vnetContext, "configure_gw_name"))) {
        // The switch-over reads the name from the entry itself: without one there, no name the
        // file could carry would be the one it looks for.
        if (const Value* entry = vnetEntryOf(vnetContext); entry && get(*entry, "spoke_gw_name").is_null()) return nullptr;
        return get(vnetContext, "spoke_gw_name");
    }
    std::string location = pyStr(get(vnetContext, "location", ""));
    if (!has(vnetContext, "location")) {
        location.clear();
        const Value region = get(vnetContext, "region");
        for (const auto& [name, display] : tq::arm::Common::REGION.items()) {
            if (display == region) {
                location = name;
                break;
            }
        }
        if (location.empty()) location = pyStr(region);
    }
    const std::string vnet = pyStr(get(vnetContext, "vnet_name"));
    bool known = false;
    for (const auto& [name, code] : tq::arm::SwitchTraffic::region) known = known || name == location;
    if (!known) {
        throw ValueError("VNet " + vnet + ": location '" + location +
                         "' has no gateway short code; set configure_gw_name to true and give spoke_gw_name and "
                         "transit_gw_name in the VNet's entry");
    }
    const Value cidr = get(vnetContext, "nbra_cidr");
    if (!cidr.is_string()) throw ValueError("VNet " + vnet + ": nbra_cidr is needed to name its spoke gateway");
    return tq::arm::SwitchTraffic::deduceGwNameWithSubnetCidr(location, cidr.get<std::string>());
}

}  // namespace tq::CrossCloudBasekit
