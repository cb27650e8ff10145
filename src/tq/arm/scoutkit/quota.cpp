// vCPU quota check: per region, do the total and the size family's quota cover two gateways
// per configured VNet?
#include <algorithm>
#include <utility>

#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/AzureReservationAPI.h"
#include "tq/azure/ComputeManagementClient.h"
#include "tq/azure/NetworkManagementClient.h"

namespace tq::arm {

namespace {

// int() of a quota or core figure: a whole number or the text of one.
long toWhole(const Value& v) {
    // Integers pass through and true/false give 1/0. Text must be a whole number, with stol
    // skipping leading blanks and only blanks, tabs or newlines allowed after it: "12" and "12 \n"
    // give 12, while "12.5" and "" throw ValueError, as does any other kind of value.
    if (v.is_number_integer()) return v.get<long>();
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        size_t used = 0;
        try {
            long n = std::stol(s, &used);
            if (s.find_first_not_of(" \t\n", used) == std::string::npos) return n;
        } catch (const std::exception&) {
        }
    }
    throw ValueError("not a whole number: " + pyStr(v));
}

// The quota family an entry is for. Azure names it in "name.value" (under "properties" in the
// service-limits answer; its top-level "name" may name another family); a plain text "name"
// is taken when no such value is given.
Value quotaName(const Value& entry) {
    // properties.name.value is tried before the top-level name.value; only when neither exists is
    // the plain "name" taken, and it must then be present.
    const Value props = get(entry, "properties", Value::object());
    for (const Value* holder : {&props, &entry}) {
        const Value name = get(*holder, "name");
        if (name.is_object() && has(name, "value")) return at(name, "value");
    }
    return at(entry, "name");
}

long available(const Value& entry) {
    const Value& props = at(entry, "properties");
    // Free quota is the limit minus current use; e.g. a limit of "100" and a currentValue of 96
    // give 4, and an overused quota gives a negative figure.
    return toWhole(at(props, "limit")) - toWhole(at(props, "currentValue"));
}

}  // namespace

// Looks up the size named iSize among those listed for `location` and returns its core count; -1
// means it was not found, which discoverCpuQuota treats as unknown.
long Scoutkit::getVCpuForISize(const AzureCredential& cred, const std::string& location, const Value& iSize) {
    azure::ComputeManagementClient client(cred.getSPC(), cred.getSubId());
    for (const auto& size : client.virtual_machine_sizes().list(location))
        if (get(size, "name") == iSize) return toWhole(azure::attr(size, "number_of_cores"));
    return -1;
}

void Scoutkit::discoverCpuQuotaInRegion(const NetworkManagementClient& network_client, const Value& vnetsInYaml,
                                        const AzureCredential& cred, const Value& iSize) {
    const std::vector<Value> vnets = network_client.virtual_networks().list_all();
    if (vnets.empty()) return;

    // Regions keep the order of their first configured VNet, and only VNets named in vnetsInYaml
    // are counted.
    std::vector<std::pair<std::string, std::vector<std::string>>> region2Vnets;
    for (const auto& vnet : vnets) {
        const std::string name = pyStr(at(vnet, "name"));
        if (!has(vnetsInYaml, name)) continue;
        const std::string location = pyStr(at(vnet, "location"));
        auto it = std::find_if(region2Vnets.begin(), region2Vnets.end(),
                               [&](const auto& entry) { return entry.first == location; });
        if (it == region2Vnets.end()) it = region2Vnets.insert(region2Vnets.end(), {location, {}});
        it->second.push_back(name);
    }

    // The core count is looked up once, in the region of the last VNet listed (configured or not),
    // and reused for every region.
    const long vCpuCnt = getVCpuForISize(cred, pyStr(at(vnets.back(), "location")), iSize);
    for (const auto& [location, names] : region2Vnets)
        discoverCpuQuota(cred, location, iSize, vCpuCnt, 2 * static_cast<long>(names.size()));
}

void Scoutkit::discoverCpuQuota(const AzureCredential& cred, const std::string& region, const Value& iSize,
                                long vCpuCnt, long gwc) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Discover vCPUs limit in " + region);
    // Without the size's core count no figure below would mean anything.
    if (vCpuCnt < 0) {
        logger.info("  **Alert** failed to discover vCPUs for " + pyStr(iSize) + " -- skipped");
        return;
    }
    // E.g. a gwc of 6 with a 2-core size needs 12 vCPUs; gwc / 2 gives back the VNet count for the
    // report.
    const long requiredCpu = gwc * vCpuCnt;
    logger.info("  " + std::to_string(gwc / 2) + " Vnet(s) to be migrated in " + region + ", needing " +
                std::to_string(requiredCpu) + " vCPUs.");

    azure::AzureReservationAPI quotaClient(cred.getCSC());
    const Value quota = quotaClient.quota().get(cred.getSubId(), "Microsoft.Compute", region, "");

    // Without a family no family entry can be matched, so the check stops before any quota figure
    // is reported.
    const std::optional<std::string> family = getCpuFamily(iSize);
    if (!family) {
        logger.info("  **Alert** failed to discover vCPU familty for " + pyStr(iSize));
        return;
    }

    const Value* total = nullptr;
    const Value* familyEntry = nullptr;
    // A later "cores" entry replaces an earlier one, but only the first family entry is kept; the
    // loop stops as soon as both are found.
    for (const auto& entry : at(quota, "value")) {
        const Value name = quotaName(entry);
        if (name == "cores")
            total = &entry;
        else if (!familyEntry && name == *family)
            familyEntry = &entry;
        if (familyEntry && total) break;
    }
    if (!familyEntry) {
        logger.info("  **Alert** failed to discover quota limit for " + *family);
        return;
    }

    // A missing total only logs an alert, and the family check below still runs.
    if (!total) {
        logger.info("  **Alert** failed to discover quota limit for cores");
    } else {
        const Value& props = at(*total, "properties");
        logger.info("  Total vCPUs quota:");
        logger.info("    limit : " + pyStr(at(props, "limit")));
        logger.info("    in use: " + pyStr(at(props, "currentValue")));
        const long availableCpu = available(*total);
        if (availableCpu < requiredCpu)
            logger.info("  **Alert** Required " + std::to_string(requiredCpu) + " vCPUs in " + region + ", only " +
                        std::to_string(availableCpu) + " left");
    }

    const Value& props = at(*familyEntry, "properties");
    logger.info("  Instance vCPUs quota:");
    logger.info("    instance: " + pyStr(iSize));
    logger.info("    limit   : " + pyStr(at(props, "limit")));
    logger.info("    in use  : " + pyStr(at(props, "currentValue")));
    // Only the family shortfall is logged as an error; the total shortfall above is logged at info
    // level.
    const long availableCpu = available(*familyEntry);
    if (availableCpu < requiredCpu)
        logger.error("  **Error** Required " + std::to_string(requiredCpu) + " vCPUs for " + pyStr(iSize) + ", only " +
                     std::to_string(availableCpu) + " left");
}

}  // namespace tq::arm
