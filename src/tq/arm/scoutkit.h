#pragma once
// Scoutkit: the Azure reads of discovery. A namespace of class-level operations over one
// subscription; it only reads Azure and reports through the logger "tq.arm.scoutkit".
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <map>

#include "tq/arm/pathbooks.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/SubnetGwInfo.h"
#include "tq/arm/subnets.h"
#include "tq/azure/IdIndex.h"
#include "tq/azure/ResourceGraphClient.h"
#include "tq/core/Value.h"
#include "tq/log/Logger.h"

namespace tq::azure {
class NetworkManagementClient;
}

namespace tq::arm {

// The Resource Graph query and gateway-type test shared by the discovery and switch-over
// libraries; each passes its own logger.
namespace vnggraph {
azure::QueryResponse getResources(const std::string& strQuery, const res::AzureCredential& cred);
bool isVnetWithVng(log::Logger& logger, const res::AzureCredential& cred, const Value& vnet,
                   const std::string& vngType);
// `value` escaped for the inside of a single-quoted literal of the Resource Graph query
// language ("\" and "'"); ids and names without those characters stay as they are.
std::string kqlEscape(const std::string& value);
}  // namespace vnggraph

// The positions in an Azure resource id (SUB_I, RG_I, ...) come from azure::IdIndex.
class Scoutkit : public azure::IdIndex {
public:
    using AzureCredential = res::AzureCredential;

    static inline const std::string LOGGER_NAME = "tq.arm.scoutkit";

    static inline const std::string VPN = "Vpn";
    static inline const std::string ER = "ExpressRoute";
    // Quota family -> size-name pattern, searched in this order; the first found wins.
    static inline const std::vector<std::pair<std::string, std::string>> iSizeDict = {
        {"standardBSFamily", R"(Standard_B\d+ms)"},
        {"standardBSFamily", R"(Standard_B\d+s)"},
        {"standardDv2Family", R"(Standard_D\d+_v2)"},
        {"standardDSv2Family", R"(Standard_DS\d+_v2)"},
        {"standardDv3Family", R"(Standard_D\d+_v3)"},
        {"standardDSv3Family", R"(Standard_D\d+s_v3)"},
        {"standardFSFamily", R"(Standard_F\d+s_v2)"},
        {"standardA0_A7Family", R"(Standard_A[0-7])"},
        {"standardDFamily", R"(Standard_D)"},
    };
    // Names (or name beginnings) of the subnets that hold our spoke gateways.
    static inline const std::vector<std::string> nimbaraSpokeSubnetNames = {"nimbara-spoke-gw", "nimbara-spoke-hagw",
                                                                            "nmb-gwhp-subnet-"};
    static inline const std::string API_VERSION = "2020-11-01";

    using NetworkManagementClient = tq::azure::NetworkManagementClient;
    // VNet name -> that VNet's route-table models.
    using VnetPathbooks = std::map<std::string, std::shared_ptr<Pathbooks>>;

    // ---- Resource Graph
    static azure::QueryResponse getResources(const std::string& strQuery, const AzureCredential& cred);
    static bool isVnetWithVng(const AzureCredential& cred, const Value& vnet, const std::string& vngType);
    // True, with an error line, when the VNet already holds one of our spoke gateways.
    static bool discoverSpokeGw(const AzureCredential& cred, const Value& vnet);

    // ---- vCPU quota
    static long getVCpuForISize(const AzureCredential& cred, const std::string& location, const Value& iSize);
    static void discoverCpuQuotaInRegion(const NetworkManagementClient& network_client, const Value& vnetsInYaml,
                                         const AzureCredential& cred, const Value& iSize);
    static void discoverCpuQuota(const AzureCredential& cred, const std::string& region, const Value& iSize,
                                 long vCpuCnt, long gwc);
    // Quota family of a size by iSizeDict; None (nullopt) when no pattern is found or the
    // size is not text.
    static std::optional<std::string> getCpuFamily(const Value& iSize);

    // ---- subnet groups
    // Writes the CIDR of the group's subnet into the group under "cidr" (None when missing).
    static bool findCidrInSubnet(const Subnets::SubnetMap& subnetMap, Value& sgroup);
    static bool validateSubnetGroups(const Subnets::SubnetMap& subnetMap, Value& yaml);

    // ---- subnets
    static std::shared_ptr<Subnets> discoverSubnets(const Value& vnet, Value& yamlObj, bool disable_logging = false);

    // ---- peering and gateway report
    static std::vector<std::string> getAllResourceGroup(const AzureCredential& cred);
    // VNet name -> the gateway placed in it (found last wins).
    static std::map<std::string, Value> deduceVnet2VngMap(const AzureCredential& cred,
                                                          const std::vector<std::string>& rgList);
    static void discoverVnet(const Value& vnet, const AzureCredential& cred);

    // ---- configured VNets and idle route tables
    static void list_vnet(const NetworkManagementClient& network_client, const Value& vnetsInYaml);
    static void discover_route_table_without_subnet_in_region(const NetworkManagementClient& network_client,
                                                              const std::string& region);

    // ---- route tables
    static std::optional<std::string> getSubnetUsedInVnet(const Value& rt, const Value& vnet);
    static std::shared_ptr<SubnetGwInfoList> getGwGroup2SubnetInfo(const Value& rt, const Value& vnet);
    static bool isPathbookUsedInVnet(const Value& rt, const Value& vnet);
    static VnetPathbooks discover_route_tables(const AzureCredential& cred, const Value& yamlObj,
                                               const Value& vnet = Value());

    // ---- direct REST calls
    static void getSubscriptions(const std::optional<std::string>& accessToken);
    // POSTs the learned-routes request and waits for its result: {"value": [routes]}.
    // cred: {"subscription_id": ..., "accessToken": ...}.
    static Value getVngLearnedRoutes(const Value& cred, const std::string& rgName, const std::string& vngName);
    static std::optional<std::string> getAccessToken(const Value& tenant_id, const Value& application_id,
                                                     const Value& application_secret);
};

}  // namespace tq::arm
