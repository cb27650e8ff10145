/*
 * Checks how the vCPU quota check reports each region against the fake cloud. The tests read its
 * log lines and count the requests it makes. A region needs the size's core count times the second
 * count passed in. The log always states that need and, when they are found, the total and
 * per-family limits. A quota that cannot cover the need gives an alert for the total and an ERROR
 * for the family. The region-wide tests go through discoverCpuQuotaInRegion, and the single-region
 * cases call discoverCpuQuota directly.
 */
#include <gtest/gtest.h>

#include "cloud.h"
#include "tq/azure/NetworkManagementClient.h"

using namespace scoutkit_test;

// Shared fixture; quotaRequests counts GET requests matched by "serviceLimits", which the check
// makes once per region it queries.
class Quota : public CloudTest {
protected:
    size_t quotaRequests() const { return cloud->count("GET", "serviceLimits"); }
};

// Configured names that are absent from the listing, such as "absent", add no region and no VNet
// count.
TEST_F(Quota, RegionsOfTheConfiguredVnets) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    tq::azure::NetworkManagementClient client(cred->getCSC(), kSub);
    // Three configured VNets in eastus (vnet1 twice, in two resource groups), one in westus.
    Scoutkit::discoverCpuQuotaInRegion(client, Value{{"vnet1", 1}, {"vnet2", 1}, {"vnet-w", 1}, {"absent", 1}}, *cred,
                                       "Standard_DS3_v2");
    // Worked numbers: Standard_DS3_v2 has 4 vCPUs, so eastus needs 3 × 8 = 24. The total has 100 −
    // 40 = 60 left, so it raises no alert. The family has 20 − 8 = 12 left, which is below 24, so
    // it logs an ERROR. In westus the family has 30 − 2 = 28 left, which covers 8.
    EXPECT_EQ(capture.entries(),
              (Entries{{Level::INFO, "- Discover vCPUs limit in eastus"},
                       {Level::INFO, "  3 Vnet(s) to be migrated in eastus, needing 24 vCPUs."},
                       {Level::INFO, "  Total vCPUs quota:"},
                       {Level::INFO, "    limit : 100"},
                       {Level::INFO, "    in use: 40"},
                       {Level::INFO, "  Instance vCPUs quota:"},
                       {Level::INFO, "    instance: Standard_DS3_v2"},
                       {Level::INFO, "    limit   : 20"},
                       {Level::INFO, "    in use  : 8"},
                       {Level::ERROR, "  **Error** Required 24 vCPUs for Standard_DS3_v2, only 12 left"},
                       {Level::INFO, "- Discover vCPUs limit in westus"},
                       {Level::INFO, "  1 Vnet(s) to be migrated in westus, needing 8 vCPUs."},
                       // westus lists no "cores" entry: the family is still checked.
                       {Level::INFO, "  **Alert** failed to discover quota limit for cores"},
                       {Level::INFO, "  Instance vCPUs quota:"},
                       {Level::INFO, "    instance: Standard_DS3_v2"},
                       {Level::INFO, "    limit   : 30"},
                       {Level::INFO, "    in use  : 2"}}));
    // The size is looked up once, at the last listed VNet's location (vnet-w, westus).
    EXPECT_EQ(cloud->count("GET", "/locations/westus/vmSizes"), 1u);
    // No other size lookup is made, so one size answer serves every region.
    EXPECT_EQ(cloud->count("GET", "vmSizes"), 1u);
    // One service-limits request per region, so two regions give two requests.
    EXPECT_EQ(quotaRequests(), 2u);
}

// An unknown name, a name in the wrong case and null each give no core count. Each region is then
// announced and skipped with an alert, before any quota is fetched.
TEST_F(Quota, SizeWithoutCoreCountSkipsEveryRegion) {
    for (const Value& size : {Value("Standard_Z9"), Value("standard_ds3_v2"), Value(nullptr)}) {
        tq::log::LogCapture capture("tq.arm.scoutkit");
        // Each iteration starts with an empty request log so that quotaRequests counts only that
        // call.
        cloud->clearRequests();
        tq::azure::NetworkManagementClient client(cred->getCSC(), kSub);
        Scoutkit::discoverCpuQuotaInRegion(client, Value{{"vnet2", 1}, {"vnet-w", 1}}, *cred, size);
        const std::string alert = "  **Alert** failed to discover vCPUs for " + tq::pyStr(size) + " -- skipped";
        EXPECT_EQ(capture.messages(), (std::vector<std::string>{"- Discover vCPUs limit in eastus", alert,
                                                                "- Discover vCPUs limit in westus", alert}));
        // Skipped regions never reach the service-limits lookup.
        EXPECT_EQ(quotaRequests(), 0u);
    }
}

// An empty configuration still lists the VNets and fetches the size, but it checks no region. A
// subscription with no VNets gives no location to look the size up at, so only the listing request
// is made.
TEST_F(Quota, NothingConfiguredOrNoVnets) {
    tq::log::LogCapture capture("tq.arm.scoutkit");
    tq::azure::NetworkManagementClient client(cred->getCSC(), kSub);
    Scoutkit::discoverCpuQuotaInRegion(client, Value::object(), *cred, "Standard_DS3_v2");
    EXPECT_EQ(cloud->count("GET", "vmSizes"), 1u);  // still looked up
    cloud->clearRequests();
    // This subscription lists no VNets in the fake cloud.
    tq::azure::NetworkManagementClient empty(cred->getCSC(), "00000000-0000-0000-0000-0000000000cc");
    Scoutkit::discoverCpuQuotaInRegion(empty, Value{{"vnet1", 1}}, *cred, "Standard_DS3_v2");
    EXPECT_EQ(requestLines().size(), 1u);  // the VNet listing only
    // Neither call logs anything, not even a region heading.
    EXPECT_TRUE(capture.records().empty());
}

// Table-driven cases against one region each, with the core count and the second count given
// directly, not looked up.
TEST_F(Quota, OneRegion) {
    struct Case {
        std::string region;
        Value size;
        long vCpu, gwc;
        // Lines expected after the heading and the "Vnet(s) ... needing" line, in order.
        std::vector<std::string> tail;  // lines after the two opening lines
    };
    const std::vector<Case> cases = {
        {"r-equal", "Standard_DS3_v2", 4, 2,
         {"  Total vCPUs quota:", "    limit : 8", "    in use: 0", "  Instance vCPUs quota:", "    instance: Standard_DS3_v2",
          "    limit   : 10", "    in use  : 2"}},
        {"r-total-short", "Standard_DS3_v2", 4, 2,
         {"  Total vCPUs quota:", "    limit : 10", "    in use: 3", "  **Alert** Required 8 vCPUs in r-total-short, only 7 left",
          "  Instance vCPUs quota:", "    instance: Standard_DS3_v2", "    limit   : 100", "    in use  : 0"}},
        {"r-both-short", "Standard_DS3_v2", 4, 3,
         {"  Total vCPUs quota:", "    limit : 10", "    in use: 3", "  **Alert** Required 12 vCPUs in r-both-short, only 7 left",
          "  Instance vCPUs quota:", "    instance: Standard_DS3_v2", "    limit   : 9", "    in use  : 2",
          "  **Error** Required 12 vCPUs for Standard_DS3_v2, only 7 left"}},
        {"eastus", "Standard_A8", 8, 2, {"  **Alert** failed to discover vCPU familty for Standard_A8"}},
        {"eastus", "Standard_D2_v3", 2, 2, {"  **Alert** failed to discover quota limit for standardDv3Family"}},
    };
    // Each case gets its own capture, so messages from earlier cases do not leak into the
    // comparison.
    for (const auto& c : cases) {
        tq::log::LogCapture capture("tq.arm.scoutkit");
        Scoutkit::discoverCpuQuota(*cred, c.region, c.size, c.vCpu, c.gwc);
        // The opening lines are derived from the case. For r-both-short, gwc 3 gives 3 / 2 = 1
        // VNet by integer division and a need of 4 × 3 = 12 vCPUs.
        std::vector<std::string> expected = {"- Discover vCPUs limit in " + c.region,
                                             "  " + std::to_string(c.gwc / 2) + " Vnet(s) to be migrated in " + c.region +
                                                 ", needing " + std::to_string(c.vCpu * c.gwc) + " vCPUs."};
        expected.insert(expected.end(), c.tail.begin(), c.tail.end());
        EXPECT_EQ(capture.messages(), expected) << c.region;
        // Only an uncovered family need is an ERROR. A short total, as in r-total-short (10 − 3 =
        // 7 < 8), is logged as an alert that is not an error. Exact coverage, as in r-equal with 8
        // left for 8 needed, logs nothing extra.
        EXPECT_EQ(capture.messages(Level::ERROR).size(), c.region == "r-both-short" ? 1u : 0u) << c.region;
    }
}

// Size names match case-sensitively, and a name that is not found yields −1.
TEST_F(Quota, CoreCountOfTheFirstSizeOfThatName) {
    EXPECT_EQ(Scoutkit::getVCpuForISize(*cred, "eastus", "Standard_DS3_v2"), 4);
    EXPECT_EQ(Scoutkit::getVCpuForISize(*cred, "eastus", "standard_DS3_v2"), -1);
}

// The test proves that an entry is matched on properties.name.value. Matching on the top-level
// name would pick the standardNDSFamily entry, with its limit of 0, for every lookup.
TEST_F(Quota, EntriesAreMatchedOnTheirNameValue) {
    // The shape of Azure's service-limits answer: the family is in properties.name.value, and
    // the top-level "name" may name another family (here every entry says standardNDSFamily).
    auto entry = [](const std::string& family, int limit, int inUse) {
        // Each entry's id ends with its family, while its top-level name stays standardNDSFamily.
        return Value{{"id", "/subscriptions/" + std::string(kSub) +
                                "/providers/Microsoft.Capacity/resourceProviders/Microsoft.Compute/locations/r-ex/serviceLimits/" +
                                family},
                     {"name", "standardNDSFamily"},
                     {"type", "Microsoft.Capacity/ServiceLimits"},
                     {"properties",
                      {{"limit", limit},
                       {"unit", "Count"},
                       {"currentValue", inUse},
                       {"name", {{"value", family}, {"localizedValue", family + " vCPUs"}}}}}};
    };
    // The quotas are installed under the estate key for this subscription, the compute provider
    // and region r-ex.
    cloud->estate().quotas[fakecloud::Estate::key(std::string(kSub) + "|microsoft.compute|r-ex")] = {
        entry("standardFSv2Family", 100, 0), entry("standardNDSFamily", 0, 0), entry("standardDSv2Family", 10, 8),
        entry("cores", 50, 45)};

    tq::log::LogCapture capture("tq.arm.scoutkit");
    Scoutkit::discoverCpuQuota(*cred, "r-ex", "Standard_DS3_v2", 4, 2);
    // Need 4 × 2 = 8. The cores entry leaves 50 − 45 = 5, which gives an alert. The
    // standardDSv2Family entry leaves 10 − 8 = 2, which gives an ERROR. Standard_DS3_v2 therefore
    // maps to standardDSv2Family.
    EXPECT_EQ(capture.messages(),
              (std::vector<std::string>{"- Discover vCPUs limit in r-ex", "  1 Vnet(s) to be migrated in r-ex, needing 8 vCPUs.",
                                        "  Total vCPUs quota:", "    limit : 50", "    in use: 45",
                                        "  **Alert** Required 8 vCPUs in r-ex, only 5 left", "  Instance vCPUs quota:",
                                        "    instance: Standard_DS3_v2", "    limit   : 10", "    in use  : 8",
                                        "  **Error** Required 8 vCPUs for Standard_DS3_v2, only 2 left"}));
}
