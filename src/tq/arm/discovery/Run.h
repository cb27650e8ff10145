#pragma once
// State of one discovery run shared by its steps.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tq/arm/res/AzureCredential.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/core/FolderLock.h"
#include "tq/core/Value.h"

namespace tq::arm::discovery {

struct Args {
    std::string file_path;
    bool s3backup = false;
    bool verbose = false;
    bool tfvars_json = false;  // accepted, no effect
};

struct Run {
    Args args;
    std::string input_file;
    Value accounts_data;
    Value YAML;  // run-level template context
    // Account folders written in this run -> the account_info entry that wrote them.
    std::map<std::string, std::string> foldersWritten;
    // Subscriptions written in this run (id in lower case: Azure compares ids without regard
    // to letter case) -> the account_info entry that wrote them.
    std::map<std::string, std::string> subscriptionsWritten;
};

struct Account {
    size_t index = 0;  // position in account_info, from 1
    Value entry;
    Value accYaml;
    Value subscriptionId;
    Value subscriptionInfo;
    std::shared_ptr<res::AzureCredential> cred;
    Value vnetsInYaml = Value::object();
    std::unique_ptr<azure::NetworkManagementClient> network_client;
    std::string target_location;
    // Held from the folder's preparation to the account's end: one run per account folder.
    std::optional<FolderLock> folderLock;
    Value discoveryInfo;
    // VNets the folder's revert record holds (switched over, not reverted), by lower-case name:
    // their files stay as the switch-over left them.
    std::set<std::string> switchedVnets;
    // The entries of discovery.json as the account's folder held it when the account started,
    // by lower-case VNet id (Azure compares ids without regard to letter case): each spelling
    // of the id with its entries.
    std::unordered_map<std::string, std::vector<std::pair<std::string, Value>>> earlierEntries;
    bool earlierEntriesRead = false;
    // VNets whose earlier lines and entries are kept (lower-case id): each is kept once.
    std::set<std::string> keptVnets;
    // VNets given discovery.json entries in this run, by the id they are under.
    std::set<std::string> entriesMade;
};

void buildRunContext(Run& run);
void processAccounts(Run& run);
void processVnet(const Run& run, Account& account, const Value& vnet);

}  // namespace tq::arm::discovery
