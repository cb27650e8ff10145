#pragma once
// State of one switch-over run shared by its stretches: the run, the account in hand and the
// VNet going through its stages.
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <vector>

#include "tq/arm/RecordStore.h"
#include "tq/arm/flipdrive/Args.h"
#include "tq/arm/res/AzureCredential.h"
#include "tq/arm/res/RevertRecord.h"
#include "tq/azure/NetworkManagementClient.h"
#include "tq/core/FolderLock.h"
#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm::flipdrive {

struct SwitchRun {
    SwitchArgs args;
    // Decided once from the command line (main.cpp); every stage reads it from here.
    RunMode mode;
    std::string input_file;
    Value accounts_data;
    Value YAML;              // run-level template context
    std::string api_ep_url;  // "https://<controller>/v1/"
    std::string CID;
    // Spoke gateway name -> advertised CIDRs, as the controller reported them; null until an
    // account has fetched them (and again while the controller gave no answer).
    Value spoke_gw_adv_cidr;

    // The endpoint every controller call of the program is given.
    std::string apiEndpoint() const { return api_ep_url + "api"; }
};

// A gateway as the controller lists it.
struct ControllerGateway {
    std::string type;      // "spoke" or "transit"
    std::string vpcId;     // "<vnet>:<resource group>"
    std::string haGwName;  // its HA gateway, if any
};

// The spoke gateways attached to a transit gateway, as the controller has them.
struct SpokeAttachments {
    std::map<std::string, std::string> transitOf;             // spoke -> its transit
    std::map<std::string, std::vector<std::string>> byVpc;    // lower-cased vpc_id -> attached spokes
};

// A spoke gateway and the transit it is attached to; both empty when none is.
struct AttachedSpoke {
    std::string spokeGw;
    std::string transitGw;
};

struct SwitchAccount {
    Value entry;
    Value accYaml;
    Value subscriptionId;  // as the YAML writes it
    Value subscriptionInfo;
    std::shared_ptr<res::AzureCredential> cred;
    std::string target_location;
    // Held from the folder's preparation to the account's end: one run per account folder.
    std::optional<FolderLock> folderLock;
    std::shared_ptr<res::RevertRecord> revertInfo;
    // Forward run: the record was stored (a dry run: would have been) since the account began.
    mutable bool recordStored = false;
    std::unique_ptr<azure::NetworkManagementClient> network_client;
    Value vnetsInYaml = Value::object();
    // Revert run: restores of peerings, hub connections and remote-gateway use that failed.
    int restoreFailures = 0;
    // The names of every VNet Azure lists in the subscription.
    std::set<std::string> listedVnets;
    // Revert run: the VNets whose stages ran, and those refused with the reason.
    std::set<std::string> revertedVnets;
    std::map<std::string, std::string> refusedVnets;
    // Revert run: the undo-import script that manage_terraform_import runs did not succeed.
    bool undoImportFailed = false;
    // The controller's gateways by name, read once for the account when a VNet needs them, and
    // (revert run) their attachments; the failures say why they could not be read.
    std::optional<std::map<std::string, ControllerGateway>> controllerGateways;
    std::string gatewaysFailure;
    std::optional<SpokeAttachments> spokeAttachments;
    std::string attachmentsFailure;
    // Forward run: the account folder's discovery.json, read once, and its VNets' entries by
    // lower-cased VNet id.
    std::shared_ptr<const Value> discoveryInfo;
    std::unordered_map<std::string, const Value*> discoveredByVnet;
    // Dry run with --s3download: the copy's text of each file the download would replace (path
    // below the account folder), which the guards on VNet files read in place of the folder's.
    std::map<std::string, std::string> copyTexts;

    std::string subId() const { return pyStr(subscriptionId); }
};

// One VNet through its sixteen stages.
struct VnetPass {
    Value vnet;
    std::string name;
    std::shared_ptr<Value> vnetYaml;  // also published as Globals::yaml
    std::string gw_name;
    std::string transit_name;
    std::string sub_vnet_key;
    std::vector<std::string> stagedUdrLst;
    Value rtb_target_rtb_map = Value::object();
    Value orgPathbookInfo = Value::object();
    bool isVnetWithVngVpn = false;
    // False when the subnet re-association ended before every subnet was handled.
    bool reassociated = true;

    const Value& entry(const SwitchAccount& a) const { return at(a.vnetsInYaml, name); }
};

// Start-up and run context.
std::optional<int> parseCommandLine(int argc, char** argv, SwitchArgs& args);
void loginAndBuildRunContext(SwitchRun& run);
// The account loop, up to the last account.
void processAccounts(SwitchRun& run);

// The per-VNet stages: preparation and detach (1-9; false when the VNet ends there),
// re-association and re-attachment (10-12), advertisement and clean-up (13-16).
bool prepareVnet(const SwitchRun& run, SwitchAccount& a, VnetPass& p);
void reattachVnet(const SwitchRun& run, SwitchAccount& a, VnetPass& p);
void finishVnet(const SwitchRun& run, SwitchAccount& a, VnetPass& p);

// Each VNet of the account's YAML entry that Azure does not list by that name, in an error line
// (with Azure's spelling where only the letter case differs).
void reportVnetsAzureDoesNotList(const SwitchRun& run, const SwitchAccount& a);

// Forward run, before the VNet's first change: false (after one error line) when something its
// stages need is missing: the route tables the apply makes (as discovery.json names them), the
// spoke gateway or the transit gateway on the controller, discovery.json's entry that says which
// copy a subnet takes, or a copy of its own for each subnet's table (decided as the move does).
bool stagesCanRun(const SwitchRun& run, SwitchAccount& a, const VnetPass& p);
// Revert run: the spoke gateway of the VNet that the controller has attached, and where: another
// spoke gateway of the VNet when one is, else the YAML's; empty when none is attached; nullopt
// when the controller cannot tell (the reason in a.attachmentsFailure).
std::optional<AttachedSpoke> attachedSpokeOfVnet(const SwitchRun& run, SwitchAccount& a, const VnetPass& p);

// Awaits the Azure writes still in flight: before a controller action that changes the route
// tables (detach, attach, advertisement), and before a VNet's peerings go or its revert is
// counted. A failed one is an error; in a revert, a restore that failed.
void awaitStartedWrites(const SwitchRun& run, SwitchAccount& a, const VnetPass& p);

// The revert record (revert_record.cpp).
// Stores the account's record now, in a forward run outside a dry run (the record read back
// by a revert run is never stored again): what changed since the last store, or, at the end of
// the account, the whole record in revert.json alone. A record holding nothing is not created.
void persistRevertRecord(const SwitchRun& run, const SwitchAccount& a,
                         RecordStore::Write how = RecordStore::Write::Checkpoint);
// Lets the operations persist what undoing a destructive write needs before they make it.
void installRevertCheckpoint(const SwitchRun& run, const SwitchAccount& a);
void removeRevertCheckpoint();
// The YAML's delete_peering as "yes", "no" or "all"; nullopt for any other value.
std::optional<std::string> deletePeeringMode(const Value& delete_peering);
// A VNet key ("<subscription id>:<vnet>") with the subscription id spelt as the account's,
// when it is that id in another letter case (Azure's ids are case-insensitive).
std::string canonicalVnetKey(const std::string& key, const std::string& subscriptionId);
// The same for every VNet key of a record read back; entries under two spellings are merged.
void canonicalizeVnetKeys(res::RevertRecord& record, const std::string& subscriptionId);
// "no" in the YAML, quoted or as the boolean it loads as.
bool isDeletePeeringNo(const Value& delete_peering);
// Refuses the run (status 1, after an error line per fault) when the YAML holds a value the
// switch-over cannot read as the operator meant it.
void checkSwitchInput(const SwitchRun& run);
// CIDR texts joined with ","; a value that is not text is an error.
std::string joinCidrs(const Value& cidrs);

// The revert record's files below the account folder, as its S3 copy keys them.
std::vector<std::string> recordObjectPaths();
// The copy's object that says its record is the one put there before a forward run's first change.
std::string earlyMarkObjectPath();

// An account switched over from another folder (switched_elsewhere.cpp). Forward run on a folder
// without a record, before any change: true (after an error line) when the account's S3 copy
// holds a revert record, or when it cannot tell though the YAML names a bucket.
bool refusedForRecordInCopy(const SwitchRun& run, const SwitchAccount& a);
// A revert with --s3download, before any change: true (after an error line) where the copy holds
// only the record a forward run put there before its first change, or cannot tell.
bool refusedForEarlyRecordInCopy(const SwitchRun& run, const SwitchAccount& a);
// Forward run on a folder without a record, before the account's first change: true (after an
// error line per VNet) when a VNet whose file is not marked switched has every subnet with a
// route table on the tables made for it, as a switch-over leaves it.
bool refusedAsSwitchedElsewhere(const SwitchAccount& a, const std::vector<VnetPass>& passes);

// What a VNet's file tells of the switch-over, as this run reads it (vnet_file_mark.cpp): the
// copy's text where a dry run's download would replace the folder's, a link read through.
struct VnetFileMark {
    enum class State { Absent, Unreadable, NotHcl, Unmarked, Marked };
    State state = State::Absent;
    std::string path;  // the file, as the lines name it
    std::string why;   // Unreadable, NotHcl: what stops the reading
};
VnetFileMark readVnetFileMark(const SwitchAccount& a, const std::string& vnetName);
// Every subnet of the VNet that has a route table (the reserved and the spoke gateway's own
// aside) is on one of the tables made for it, and there is at least one: as a switch-over leaves
// it and the apply never does. Reads the route tables through Azure.
bool subnetsOnNewTables(const SwitchAccount& a, const VnetPass& p);

// Revert run that finds no record for the account (revert_without_record.cpp), before anything
// is changed: true (after an error line per VNet, saying where its record may be) when a VNet
// file of the folder is marked switched, or a listed VNet's file cannot be read or parsed (it
// cannot be told unswitched), or a listed VNet's subnets are all on the tables made for it.
bool refusedAsSwitchedWithoutRecord(SwitchAccount& a);
// The VNets that both Azure and the account's YAML entry list, in Azure's order.
std::vector<VnetPass> listVnets(SwitchAccount& a);

// A dry run's view of what --s3download would bring (copy_preview.cpp).
// Whether the copy's VNet file `fileName` says switched, where the download would replace the
// folder's; nullopt where it would not.
std::optional<bool> copyMarksSwitched(const SwitchAccount& a, const std::string& fileName);
// The folder's VNet files marked switched over, as they would read after the download.
std::vector<std::string> switchedVnetFilesAfterDownload(const SwitchAccount& a);

// The account folder's S3 copy (copy_guard.cpp): written only where it holds no revert record
// or the folder's.
// What the copy holds against a write, asked while the folder still holds its record.
struct CopyCheck {
    bool holdsFoldersRecord = false;         // the copy holds this folder's record
    std::optional<std::string> otherRecord;  // why the copy's record is not the folder's
    std::optional<std::string> failure;      // why that could not be told
};
CopyCheck checkCopyRecord(const SwitchRun& run, const SwitchAccount& a);
// Revert run from the folder's record, before its first change: true (after an error line) when
// the copy holds another record, the account's since a run elsewhere put it there. A copy that
// cannot be read refuses nothing (a revert does not need S3): a warning says so.
bool refusedForOtherRecordInCopy(const SwitchRun& run, const SwitchAccount& a);
// Forward run with --s3backup, right before the account's record is first stored (before the
// account's first change): puts that record into the copy, so that a run of another folder
// started from now on is refused. RecordNotCopied when the copy already holds a record or S3
// refuses it: the account then ends before its first change, with no record stored.
struct RecordNotCopied : Error {
    using Error::Error;
};
void putFirstRecordIntoCopy(const SwitchRun& run, const SwitchAccount& a);
// Copies the account folder to S3 (--s3backup), unless the copy holds another record.
void backUpFolder(const SwitchRun& run, const SwitchAccount& a);
// After a revert: the copy follows the folder (--s3backup); else, where it holds this record, it
// loses the association script and, when the record went (`complete`), the record's objects, the
// unmarked VNet files put first. A copy without this record is left alone.
void followRevertInCopy(const SwitchRun& run, const SwitchAccount& a, bool complete, const CopyCheck& check);

}  // namespace tq::arm::flipdrive
