// The account loop: context, credential, account folder, common files, VNets, record, backup.
#include <filesystem>
#include <set>

#include "tq/arm/alert.h"
#include "tq/arm/basekit.h"
#include "tq/arm/discovery/Run.h"
#include "tq/arm/discovery/Stopped.h"
#include "tq/arm/discovery/Switched.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/Leftovers.h"
#include "tq/arm/terraform/LinkedFiles.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/aws.h"
#include "tq/azure/Attrs.h"
#include "tq/log/Logger.h"

namespace tq::arm::discovery {

namespace {

std::string lowerText(const Value& v) { return toLower(pyStr(v)); }

Value versionsRecord(const Value& accYaml) {
    return Value{{"terraform_version", pyStr(at(accYaml, "terraform_version"))},
                 {"nimbara_provider", pyStr(at(accYaml, "nimbara_provider"))},
                 {"aws_provider", pyStr(at(accYaml, "aws_provider"))},
                 {"arm_provider", pyStr(at(accYaml, "arm_provider"))},
                 {"tf_cloud", at(accYaml, "tf_cloud")}};
}

Value tfvarsRecord(const Value& accYaml, const Value& accounts_data, const Value& entry) {
    return Value{{"account_name", pyStr(at(accYaml, "account_name"))},
                 {"controller_ip", at(at(accounts_data, "nimbara"), "controller_ip")},
                 {"tf_controller_access", at(accYaml, "tf_controller_access")},
                 {"subscription_id", at(entry, "subscription_id")},
                 {"tf_cloud", at(accYaml, "tf_cloud")}};
}

std::string describeEntry(const Account& a) {
    return "account_info entry " + std::to_string(a.index) + " (subscription " + pyStr(a.subscriptionId) + ", account " +
           pyStr(at(a.accYaml, "account_name")) + ")";
}

// One account up to its VNet loop; false when it ends early (no credential, no name, an
// account folder that an earlier entry of the run already wrote).
bool prepareAccount(Run& run, Account& a) {
    log::Logger& logger = log::getLogger("tq");
    const Value& entry = a.entry;
    a.discoveryInfo = Value{{"rtbSubnetGwGroupInfos", Value::object()}};
    a.accYaml = run.YAML;
    Common::logSubscription(at(entry, "subscription_id"));
    a.subscriptionId = at(entry, "subscription_id");
    a.subscriptionInfo = Common::getSubscription(at(a.accYaml, "subscriptionMap"), a.subscriptionId, entry);
    a.accYaml["subscriptionId"] = a.subscriptionId;
    a.accYaml["onboard_account"] = at(entry, "onboard_account");
    a.accYaml["subscriptionInfo"] = a.subscriptionInfo;
    if (a.subscriptionInfo.is_null()) {
        logger.error("Failed to get 'azure_cred' for " + pyStr(a.subscriptionId));
        return false;
    }
    a.accYaml["hpe"] = lowerText(at(entry, "hpe"));
    a.accYaml["nbra_gw_size"] = at(entry, "spoke_gw_size");
    a.accYaml["spoke_ha"] = lowerText(at(entry, "spoke_ha"));
    // Without account_name and tf_provider_alias the record has no alias: the account is then
    // skipped below after getAccountName's error, instead of failing the whole run here.
    a.accYaml["provider"] = get(a.subscriptionInfo, "alias");
    a.accYaml["account_name"] = Common::getAccountName(entry);
    a.accYaml["filter_cidrs"] = Common::getFilterCidrs(entry);
    const Value maxHpe = at(entry, "max_hpe_performance");
    a.accYaml["max_hpe_performance"] = maxHpe.is_null() ? Value() : Value(lowerText(maxHpe));
    if (a.accYaml["account_name"].is_null()) return false;

    a.cred = res::YamlContext().requireAzureCredential(pyStr(a.subscriptionId));
    for (const auto& v : at(entry, "vnets")) a.vnetsInYaml[pyStr(at(v, "vnet_name"))] = v;
    a.network_client = std::make_unique<azure::NetworkManagementClient>(a.cred->getCSC(), a.cred->getSubId());

    const Value& data = run.accounts_data;
    a.target_location = Common::getTargetLocation(a.subscriptionInfo, data);
    // A second entry for the same folder would delete the first one's import lists and
    // overwrite its record; a second entry for the same subscription would write its VNets into
    // a second folder, and the second apply would fail on what the first created.
    const std::string folderKey = std::filesystem::absolute(a.target_location).lexically_normal().string();
    if (const auto earlier = run.foldersWritten.find(folderKey); earlier != run.foldersWritten.end()) {
        logger.error("**Error** " + describeEntry(a) + " uses the account folder " + a.target_location + " already written for " +
                     earlier->second + " -- skipped");
        return false;
    }
    const std::string subscriptionKey = toLower(pyStr(a.subscriptionId));
    if (const auto earlier = run.subscriptionsWritten.find(subscriptionKey); earlier != run.subscriptionsWritten.end()) {
        logger.error("**Error** " + describeEntry(a) + " is for the subscription of " + earlier->second +
                     ": its VNets would be written into two account folders -- skipped");
        return false;
    }
    run.foldersWritten.emplace(folderKey, describeEntry(a));
    run.subscriptionsWritten.emplace(subscriptionKey, describeEntry(a));
    Common::setupTargetFolder(data, run.input_file, a.target_location);
    // A switch-over (or another discovery) on the same folder would read half-written files.
    try {
        a.folderLock = FolderLock::tryLock(a.target_location);
    } catch (const std::exception& e) {
        logger.error("**Error** " + std::string(e.what()) + " -- " + describeEntry(a) + " skipped");
        return false;
    }
    if (!a.folderLock) {
        logger.error("**Error** account folder " + a.target_location + " is in use by another run -- " + describeEntry(a) +
                     " skipped");
        return false;
    }
    Terraform::backend().setDiscoveryTargetFolder();
    if (const std::string problem = Terraform::backend().accountFolderProblem(); !problem.empty()) {
        logger.error("**Error** " + problem + " -- " + describeEntry(a) + " skipped");
        return false;
    }
    std::vector<std::string> listed;
    for (const auto& v : a.vnetsInYaml.items()) listed.push_back(v.key());
    if (const std::string problem = tf::linkToWrittenFileProblem(a.target_location, listed); !problem.empty()) {
        logger.error("**Error** " + problem + " -- " + describeEntry(a) + " skipped");
        return false;
    }
    tf::noteLinksInPlaceOfWrittenFiles(a.target_location, listed);
    // An account skipped for its revert record is left as it is, temporary files included.
    if (!readSwitchedVnets(a, describeEntry(a))) return false;
    tf::removeLeftoverTemporaries(a.target_location);
    a.accYaml["isMainTfRequired"] = Common::isMainTfRequired(data, at(entry, "subscription_id"));

    if (!Terraform::backend().isAllCommonFilesExist(a.target_location, pyTruthy(a.accYaml["isMainTfRequired"])) ||
        pyTruthy(at(a.accYaml, "regenerate_common_tf"))) {
        Terraform::backend().initAccountFolder(a.accYaml);
        Terraform::backend().generateProviderTf(a.accYaml);
        Terraform::backend().generateVersionTf(versionsRecord(a.accYaml));
        Terraform::backend().generateTfVars(tfvarsRecord(a.accYaml, data, entry));
    } else {
        // The provider versions decide how subnets are written: the folder's versions must be
        // the ones of this run.
        Terraform::backend().generateVersionTf(versionsRecord(a.accYaml));
    }
    Terraform::backend().copyYaml(res::Globals::getTmpPath(), run.input_file);
    Terraform::backend().deleteTfImport();
    Terraform::backend().deleteUndoSubnetsTfImport();
    Terraform::records().dropParsedDiscoveryInfo();

    if (Alert::AlertTable[Alert::VCPU_LIMIT]) {
        Scoutkit::discoverCpuQuotaInRegion(*a.network_client, a.vnetsInYaml, *a.cred, at(entry, "spoke_gw_size"));
    }
    Scoutkit::list_vnet(*a.network_client, a.vnetsInYaml);
    return true;
}

// Where a file name of the folder is taken, letter case aside (the folder may be copied to a
// file system or bucket that ignores it): lower-case name -> the file that holds it.
using FileOwners = std::map<std::string, std::string>;

// The listed VNets that Azure has, in Azure's order, without those whose files would take a
// name another one of the folder holds; `listedFound` receives every listed name Azure has.
std::vector<const Value*> vnetsToWrite(const std::vector<Value>& vnets, const Account& a, std::set<std::string>& listedFound) {
    log::Logger& logger = log::getLogger("tq");
    FileOwners owners;
    for (const auto& n : tf::FileWriter::accountFileNames()) owners.emplace(toLower(n), "the account file " + n);

    std::vector<const Value*> out;
    // Two VNets of one name (in different resource groups) would write the same files: the
    // first is written, the later ones are reported and skipped.
    std::map<std::string, std::string> handled;  // name -> resource group
    for (const auto& vnet : vnets) {
        const std::string name = azure::name(vnet);
        if (!has(a.vnetsInYaml, name)) continue;
        listedFound.insert(name);
        const std::string rg = idPart(azure::id(vnet), Scoutkit::RG_I);
        const std::string self = "vnet " + name + " in resource group " + rg;
        if (auto it = handled.find(name); it != handled.end()) {
            logger.error("**Error** " + self + " has the same name as the vnet already processed in resource group " + it->second +
                         " -- skipped");
            continue;
        }
        handled[name] = rg;
        std::vector<std::string> files;
        try {
            files = tf::FileWriter::vnetFileNames(name);
        } catch (const ValueError&) {
            logger.error("**Error** " + self + " cannot be written: its name cannot be a file name -- skipped");
            continue;
        }
        // Every file the VNet would write is checked before the first is written.
        std::string clash;
        for (const auto& f : files) {
            const auto held = owners.find(toLower(f));
            if (held == owners.end()) continue;
            clash = "its file " + f + " would be " + held->second;
            break;
        }
        if (!clash.empty()) {
            logger.error("**Error** " + self + " cannot be written: " + clash + " -- skipped");
            continue;
        }
        for (const auto& f : files) owners.emplace(toLower(f), "the file " + f + " of " + self);
        out.push_back(&vnet);
    }
    return out;
}

}  // namespace

void processAccounts(Run& run) {
    log::Logger& logger = log::getLogger("tq");
    const Value& accounts = at(run.accounts_data, "account_info");
    for (const auto& entry : accounts) (void)at(entry, "subscription_id");

    size_t index = 0;
    for (const auto& entry : accounts) {
        Account a;
        a.index = ++index;
        a.entry = entry;
        std::vector<Value> vnets;
        std::vector<const Value*> toWrite;
        size_t reached = 0;
        bool vnetsListed = false;
        try {
            if (!prepareAccount(run, a)) continue;

            vnets = a.network_client->virtual_networks().list_all();
            std::set<std::string> listedFound;
            toWrite = vnetsToWrite(vnets, a, listedFound);
            vnetsListed = true;
            for (; reached < toWrite.size(); ++reached) processVnet(run, a, *toWrite[reached]);
            // A listed VNet that Azure does not have (a typo, another subscription) is said, not
            // silently passed over.
            for (const auto& listed : a.vnetsInYaml.items()) {
                if (listedFound.count(listed.key()) == 0) {
                    logger.warning("**Alert** vnet " + listed.key() + " is not found in subscription " +
                                   pyStr(a.subscriptionId) + " -- skipped");
                }
            }

            // A VNet skipped for an error keeps the lines and entries of the files it keeps.
            keepVnetsNotWritten(a, toWrite);
            // discovery.json goes in place with the files it describes, or none of them does.
            Terraform::records().holdDiscoveryInfo(a.discoveryInfo);
            Terraform::backend().finishAccountFolder();
        } catch (...) {
            // The run ends here: the files written so far are put in place. Before the first VNet
            // the folder's lists and record stay as they are: they still describe its files.
            try {
                if (vnetsListed) {
                    closeStoppedAccount(a, toWrite, reached);
                } else {
                    Terraform::backend().flushAccountFiles();
                }
            } catch (const std::exception& e) {
                logger.error("**Error** Failed to write the files of " + a.target_location + " -" + e.what());
            }
            throw;
        }
        if (run.args.s3backup) Aws::uploadAllFiles("discovery", run.accounts_data, a.target_location);
    }
}

}  // namespace tq::arm::discovery
