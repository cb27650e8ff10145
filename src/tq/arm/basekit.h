#pragma once
// Common: configuration and common helpers shared by both programs. Never instantiated; all
// operations are class-level. Operations not defined here come from the cloud-neutral base.
#include <optional>
#include <string>

#include "tq/CrossCloudBasekit.h"
#include "tq/azure/IdIndex.h"
#include "tq/core/Value.h"
#include "tq/logconf.h"

namespace tq::arm {

// The positions in an Azure resource id (SUB_I, RG_I, ...) come from azure::IdIndex.
class Common : public tq::CrossCloudBasekit::Common, public azure::IdIndex {
public:
    // Keys of the `config` section whose name transforms name route-table copies.
    static inline const std::string CONFIG_RTB_NAME = "configure_route_table_name";
    static inline const std::string CONFIG_SHARED_RTB_NAME = "configure_shared_route_table_name";
    // Azure region name -> region value written into the Terraform output (from the data file).
    static inline Value REGION = Value::object();
    static inline const std::string DEFAULT_MODULE_SOURCE = "../module_azure_brownfield_spoke_vnet";
    // Typed options of the `config` section: option -> type name, in reading order.
    static inline const Value GLOBAL_ATTRIBUTE_LIST = {
        {"configure_gw_name", "boolean"},
        {"configure_staging_attachment", "boolean"},
        {"configure_spoke_advertisement", "boolean"},
        {"enable_spoke_split_cidr", "boolean"},
        {"configure_private_subnet", "boolean"},
        {"configure_subnet_groups", "boolean"},
        {"configure_shared_route_table_replication", "int"},
    };
    // Azure-reserved subnet names that discovery and the switch-over leave alone.
    static inline Value AZURE_SUBNET = Value::array();

    // --- start-up data and YAML kind ---
    // Reads <data path>/azure_data/input.json into REGION and AZURE_SUBNET. Each program calls
    // it first thing in main. Errors (missing file, bad JSON, missing key) pass to the caller.
    static void loadInputJson();
    static Value convert_yaml_to_json(const std::string& file_path);
    // Returns when the file's kind label equals expectYamlFile; otherwise prints an alert on
    // standard output and ends the process with status 0 (ProcessExit{0}).
    static void expectYamlType(const Value& accounts_data, const std::string& expectYamlFile);

    // --- subscription credentials ---
    // subscription id -> credential record, from `azure_cred`; a missing or malformed section
    // logs an error and ends the process with status 1.
    static Value getAzureSubscriptionInfo(const Value& yamlObj);
    // A copy of the subscription's record (or of the default), with the account's name and
    // provider alias; None when there is neither.
    static Value getSubscription(const Value& subscriptionMap, const Value& subscriptionId, const Value& account = nullptr);
    static Value getAzurermSubscriptionInfo(const Value& yamlObj);
    static Value getVnetCidrSubscriptionInfo(const Value& yamlObj);

    // --- global and account options ---
    static void readGlobalConfigOption(const Value& data, Value& YAML);
    static void validateInt(const Value& scope, const Value& name, const Value& input);
    static Value getPathbookNameConfig(const Value& transformList);
    static void readAccountOption(const Value& account, Value& YAML);

    // --- VNet options (vnet: Azure's VNet record; only its "name" is read) ---
    static void readVnetOption(const Value& vnetInYaml, const Value& vnet, Value& YAML);
    static Value getSpokeAdvertisement(const Value& vnetInYaml, const Value& vnet);
    static Value getSpokeRoutes(const Value& vnetInYaml, const Value& vnet);
    // Why a VNet's nbra_cidr cannot give its spoke gateway subnets (their range must be an
    // IPv4 network), or nullopt when it can.
    static std::optional<std::string> nbraCidrProblem(const Value& nbraCidr);

    // --- name templates ---
    static std::string transformName(const Value& transforms, const Value& iDict);
    static Value getMainTablePrefix(const Value& vnetName);
    static Value getCustomizedPathbookName(const std::string& key, const Value& vnetName, const Value& subnetName,
                                           const Value& rtbName);

    // --- single-option readers ---
    static Value getControllerPrivateIp(const Value& yamlObj);
    static bool getSWDeleteVnetLock(const Value& accounts_data);
    static bool getCUDeleteVnetLock(const Value& accounts_data);
    static Value getTransitPeeringMap(const Value& yamlObj);
    static bool isMainTfRequired(const Value& accounts_data, const Value& subsId);
    static Value getTmpFolderId(const Value& data, const std::string& yamlFileName);
    static Value getFilterCidrs(const Value& account);
    static Value getAccountName(const Value& account);
    static Value getSubscriptionVnets(const Value& subscription);
    static Value getPreStageDefaultPathbook(const Value& yamlObj);
    static Value getArmAccountName(const Value& yamlObj);

    // --- target folders, log files and banners ---
    static std::string getTargetLocation(const Value& subscriptionInfo, const Value& accounts_data);
    static Value getLogFolder(const Value& yamlObj);
    static tq::logconf::Module intLogLocationMgmtVnetCidr(const Value& accounts_data);
    static void logSubscription(const Value& id);
    // vnet: Azure's VNet record as ARM returns it (name, location, id, address_space.address_prefixes).
    static void logVnetHeader(const Value& vnet);
    static void logPathbookHeader();
};

}  // namespace tq::arm
