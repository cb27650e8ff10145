// The transit gateway's VNet, found through the controller's gateway and account lists.
#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/kept_reads.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// A reply field that is not an array raises a TypeError, so a malformed reply ends up in the
// caller's catch and is logged like any failed read.
const Value& transitListOf(const Value& v) {
    if (!v.is_array()) throw TypeError("expected a list, got " + pyStr(v));
    return v;
}

}  // namespace

// Two controller reads lead from the gateway name to a subscription: the gateway list gives its
// account and vpc_id, then the account list gives that account's subscription. Any controller
// failure returns {nullptr, null} after logging; only a missing credential raises.
std::pair<std::shared_ptr<res::AzureCredential>, Value> SwitchTraffic::getTransitVnet(const std::string& api_endpoint_url,
                                                                                     const std::string& CID,
                                                                                     const std::string& gw_name) {
    auto& log = tq::log::getLogger(LOGGER_NAME);
    const std::pair<std::shared_ptr<AzureCredential>, Value> absent{nullptr, nullptr};
    log.info("- Lookup transit gw account and vnet info");
    const std::string noAccountInfo = "  **Error** No account info for transit gateway " + gw_name + " found in controller";

    // Several entries may match `gw_name`; only the first is used below.
    std::vector<std::pair<std::string, std::string>> gateways;  // (account_name, vpc_id) of matching entries
    // A missing key or a non-text account_name or vpc_id throws inside this block and is reported
    // as no account info.
    try {
        const Value body = Nimbara::list_gateway_info(api_endpoint_url, CID, "");
        if (pyEqualsFalse(at(body, "return"))) {
            log.error("  **Error** Failed to get gateway info from controller");
            return absent;
        }
        for (const auto& entry : transitListOf(at(body, "results")))
            if (at(entry, "gw_name") == gw_name)
                gateways.emplace_back(at(entry, "account_name").get<std::string>(), at(entry, "vpc_id").get<std::string>());
    } catch (const std::exception&) {
        log.error(noAccountInfo);
        return absent;
    }
    // A reply without this gateway is logged the same way as a failed read.
    if (gateways.empty()) {
        log.error(noAccountInfo);
        return absent;
    }
    const std::string accountName = gateways.front().first;
    const std::string vpcId = gateways.front().second;
    // A vpc_id is "<vnet>:<resource group>"; one without ":" is controller data we cannot use.
    if (vpcId.find(':') == std::string::npos) {
        log.error(noAccountInfo);
        return absent;
    }
    // The check above ensures at least two parts, so parts[1] exists; "vnet1:rg1" gives VNet
    // "vnet1" in resource group "rg1", and any text after a second ":" is ignored.
    const auto parts = pySplit(vpcId, ":");
    const std::string vnetName = parts[0];
    const std::string rgName = parts[1];

    std::vector<std::string> subscriptions;
    try {
        const Value body = Nimbara::list_accounts(api_endpoint_url, CID, "false");
        if (pyEqualsFalse(at(body, "return"))) {
            log.error("  **Error** Failed to get account info from controller");
            return absent;
        }
        for (const auto& entry : transitListOf(at(at(body, "results"), "account_list")))
            if (at(entry, "account_name") == accountName)
                subscriptions.push_back(at(entry, "arm_subscription_id").get<std::string>());
        // No matching account is turned into an exception so it takes the same catch, and the same
        // message, as a malformed account list.
        if (subscriptions.empty()) throw KeyError(accountName);
    } catch (const std::exception&) {
        log.error("  **Error** Failed to identify Azure account info for " + accountName);
        return absent;
    }

    // With several matching accounts, the first one's subscription is used.
    const std::string& subscriptionId = subscriptions.front();
    auto cred = res::YamlContext::generateAzureCredential(subscriptionId);
    // Unlike the controller lookups, a subscription with no credential raises instead of returning
    // the empty pair.
    if (!cred) throw Error("no Azure credential for subscription " + subscriptionId + " of transit gateway " + gw_name);
    NetworkManagementClient network_client(cred->getCSC(), cred->getSubId());
    Value vnet = *kept::vnet(network_client, rgName, vnetName);
    log.info("  " + gw_name + " in vnet " + vnetName + " resource group " + rgName);
    return {cred, vnet};
}

}  // namespace tq::arm
