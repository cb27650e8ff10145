#pragma once
// SwitchTraffic: the class-level operations with which tq-switch-traffic inspects and changes a
// customer's Azure network and the controller, forward and in revert. Never instantiated and
// without state of its own (DryRun reads the run mode). Everything logs through "tq.arm.flipkit".
//
// Operations are grouped in files under flipkit/: names and prefixes (names.cpp), staged route
// tables and subnet reports (pathbook_map.cpp, subnet_reports.cpp), transit lookup (transit.cpp),
// peerings (peerings*.cpp), propagation (propagation.cpp), locks (locks.cpp), re-association
// (reassociation.cpp), security domain (domain.cpp).
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/azure/ResourceGraphClient.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm {

class SwitchTraffic {
public:
    using AzureCredential = res::AzureCredential;
    using NetworkManagementClient = azure::NetworkManagementClient;
    static inline const std::string LOGGER_NAME = "tq.arm.flipkit";

    // The run mode's dry-run switch, read-only: the operations that write to Azure skip only
    // their writes.
    static inline const bool& DryRun = RunMode::current().dryRun;

    // Allowed VNet CIDRs.
    static bool isExpectedVpcPrefix(const std::string& ip, const Value& prefixes);
    static Value discoverVpcCidr(const Value& vnet, const Value& yaml);
    // Appends the table's subnet associations to `assocs`.
    static void discoverSubnetAssociation(const Value& rtb, Value& assocs);
    // True when the table is one of the VNet's main route tables (<prefix>-main-1 or -main-2).
    static bool isMainRtb(const Value& vnet, const Value& rtb);
    // Finds the tables to switch to: (stagedUdrLst, orgPathbookInfo); fills rtb_target_rtb_map in place. A copy's original is
    // found by id: in a forward run the table of its name that the VNet's own subnets use, in a
    // revert run the only table of its name in the copy's region. orgPathbookInfo holds the
    // originals found, in both runs, as the kept listing has them: without their routes (its
    // users read a table's id; whoever needs a table's routes reads the table itself). A revert
    // on a record that names each moved subnet's table reads only the VNet's main tables and the
    // tables its subnets are on, not the listing, and looks up no original.
    static std::pair<std::vector<std::string>, Value> discoverPathbook(const NetworkManagementClient& network_client,
                                                                       bool revert, const Value& vnet,
                                                                       Value& rtb_target_rtb_map);
    // The copies made for the VNet, as their tags name them (tagged with the VNet and an Org_RT of
    // "org_<original>"): lower-cased original name -> the copies' "<name>:<resource group>",
    // whether or not their original can be told apart from a namesake.
    static std::map<std::string, std::vector<std::string>> taggedCopies(const NetworkManagementClient& network_client,
                                                                        const Value& vnet);
    // Logs the VNet's subnets and their route tables.
    static void discoverSubnets(const NetworkManagementClient& network_client, const Value& vnet);
    // Moves the subnets to their new tables: true when every subnet it was to move is on its new table. False when it ended early, a
    // forward run left a subnet on a table that was not copied (or on a namesake of the mapped
    // original, told by orgPathbookInfo's id), a forward write was refused, or a moved subnet
    // was found elsewhere afterwards.
    static bool updateSubnetAssociation(const Value& yaml, bool revert, const NetworkManagementClient& network_client,
                                        const Value& vnet, const Value& rtb_target_rtb_map,
                                        const Value& orgPathbookInfo);
    // Gateway route propagation; records are PropagationRecord mappings.
    static Value setDisableAllPathbookPropagationInVnet(bool revert,
                                                        const NetworkManagementClient& network_client,
                                                        const Value& vnet, const std::vector<std::string>& stagedUdrLst,
                                                        const Value& rtb_target_rtb_map, bool disableFlag);
    static Value setDisablePathbookPropagation(const NetworkManagementClient& network_client, const Value& vnet,
                                               const std::string& rtbName, bool disableFlag);
    static void restorePathbookPropagationInVnet(const NetworkManagementClient& network_client,
                                                 const Value& rtbPropList);
    // The propagation flag of every table the two passes would change, as it is now (records
    // as the passes return them, "disable_bgp_route_propagation" the current flag).
    static Value readPathbookPropagationInVnet(bool revert, const NetworkManagementClient& network_client,
                                               const Value& vnet, const std::vector<std::string>& stagedUdrLst,
                                               const Value& rtb_target_rtb_map);
    // Gives each recorded table its recorded flag back, the writes started side by side and all
    // awaited; returns how many tables could not be given it.
    static int restoreRecordedPathbookPropagation(const NetworkManagementClient& network_client,
                                                  const Value& rtbPropList);
    // Resource Graph queries as Scoutkit's, logging through "tq.arm.flipkit".
    static azure::QueryResponse getResources(const std::string& strQuery, const AzureCredential& cred);
    static inline const std::string VPN = "Vpn";
    static inline const std::string ER = "ExpressRoute";
    static bool isVnetWithVng(const AzureCredential& cred, const Value& vnet, const std::string& vngType);
    // Gateway names.
    static Value deduceGwName(const Value& vpcAid2GwNameMap, const std::string& vpcId, const std::string& vpcName,
                              const std::string& accountId);
    static inline const std::vector<std::pair<std::string, std::string>> region = {
        {"eastus", "use"},          {"centralus", "usc"},    {"westus", "usw"},   {"westus2", "usw2"},
        {"northeurope", "eun"},     {"westeurope", "euw"},   {"southeastasia", "asse"},
        {"japaneast", "jae"},       {"chinaeast2", "che2"},  {"chinanorth2", "chn2"}};
    static std::string deduceGwNameWithSubnetCidr(const std::string& regionId, const std::string& cidr);
    static std::string deduceTransitNameWithRegion(const std::string& regionId);
    // The far end of a peering: (remote resource group, remote VNet name, remote peering name, remote peering) or
    // four nulls when not found.
    struct RemotePeering {
        Value rgName, vnetName, peeringName, peering;
    };
    static RemotePeering getRemotePeering(const AzureCredential& cred, const std::string& remotePeeringVnetId,
                                          const std::string& localPeerId);
    // The subscription's VNet of that name; null when the subscription has no VNet of that name.
    static Value getVnet(const std::string& vnetName, const NetworkManagementClient& network_client);
    // Peerings deleted at both ends (PeeringPair records) and re-created.
    static Value deletePeerings(const Value& YAML, const std::string& subscriptionId, const Value& vnet,
                                const NetworkManagementClient* local_network_client = nullptr,
                                const std::optional<std::string>& exclude = std::nullopt);
    // addPeerings returns the number of peering ends that could not be created. Every local
    // end is written first, then every far end; `besideFarEnds` (called once, also without
    // peerings) starts writes that run beside the far ends' and are awaited by the caller.
    static int addPeerings(const Value& peeringPairList, const std::function<void()>& besideFarEnds = nullptr);
    // Remote-gateway use (LocalPeeringRecord records). The names of the peerings whose write
    // Azure refused for a missing right (403: a peering the revert could not make again
    // either) go to `refusedForRights`.
    static Value disableUseRemoteGwInPeering(const std::string& subscriptionId,
                                             const NetworkManagementClient& local_network_client, const Value& vnet,
                                             const std::optional<std::string>& exclude = std::nullopt,
                                             std::vector<std::string>* refusedForRights = nullptr);
    // Returns the number of records that could not be written back. The writes go side by
    // side; ByCaller leaves them with the peering writes in flight (peering::awaitAllPending
    // counts those that fail), so that they end together with the caller's other writes.
    enum class WritesAwaited { Here, ByCaller };
    static int restoreUseRemoteGwInPeering(const NetworkManagementClient& local_network_client,
                                           const Value& peeringPropList,
                                           WritesAwaited awaited = WritesAwaited::Here);
    // Removes the lock set on the VNet itself; inherited locks are left in place.
    static void deleteVnetLock(const AzureCredential* cred, const Value& vnet, int indent = 0);
    // The transit gateway's (credential, VNet), or (nullptr, null).
    static std::pair<std::shared_ptr<AzureCredential>, Value> getTransitVnet(const std::string& api_endpoint_url = "",
                                                                             const std::string& CID = "",
                                                                             const std::string& gw_name = "");
    // Attaches the spoke to (or detaches it from) its security domain: true when the association or disassociation was made or already as wanted (in a dry
    // run: would be sent); false when nothing was asked for or the controller refused.
    static bool attach_spoke_domain(bool attach);
    // The same, telling "nothing asked for" (no domain, or configure_gw_name false) from a refusal.
    enum class DomainChange { NotAsked, Done, Refused };
    static DomainChange change_spoke_domain(bool attach);

    // Test support.
    static void resetForTests() { RunMode::resetForTests(); }
};

}  // namespace tq::arm
