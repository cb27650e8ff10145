// Removal of a VNet's management lock before its peerings are changed. Only the first lock made
// on the VNet itself is deleted per call: the listing also shows the locks the VNet inherits
// from its resource group and subscription, which are not the VNet's to remove. What was
// deleted is logged so that an operator can put it back.
#include <algorithm>

#include "tq/arm/flipkit.h"
#include "tq/arm/scoutkit.h"
#include "tq/azure/Attrs.h"
#include "tq/azure/ManagementLockClient.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// "name (level CanNotDelete, notes '...')": enough to make the lock again.
std::string describeDeletedLock(const Value& lock) {
    const Value level = azure::attr(lock, "level");
    const Value notes = azure::attr(lock, "notes");
    std::string text = "lock " + azure::name(lock) + " (level " + (level.is_null() ? "unknown" : pyStr(level));
    if (!notes.is_null()) text += ", notes '" + pyStr(notes) + "'";
    return text + ", id " + azure::id(lock) + ")";
}

// A lock made at the VNet's own scope: its id is the VNet's id followed by the lock provider.
bool isOwnLock(const Value& lock, const std::string& vnetId) {
    const std::string prefix = toLower(vnetId + "/providers/Microsoft.Authorization/locks/");
    return toLower(azure::id(lock)).rfind(prefix, 0) == 0;
}

}  // namespace

void SwitchTraffic::deleteVnetLock(const AzureCredential* cred, const Value& vnet, int indent) {
    auto& logger = log::getLogger(LOGGER_NAME);
    if (cred == nullptr || vnet.is_null()) return;
    const std::string pad(indent > 0 ? static_cast<size_t>(indent) : 0, ' ');
    const std::string vnetName = pyStr(at(vnet, "name"));
    logger.info(pad + "- Delete vnet lock in " + vnetName);

    azure::ManagementLockClient client(cred->getSPC(), cred->getSubId());
    const std::string rg = idPart(pyStr(at(vnet, "id")), Scoutkit::RG_I);
    const auto locks = client.management_locks();

    try {
        // The listing is read here, so that a refused read is reported like a refused delete.
        const std::vector<Value> listing =
            locks.list_at_resource_level(rg, "Microsoft.Network", "", "virtualNetworks", vnetName);
        const std::string vnetId = pyStr(at(vnet, "id"));
        auto own = std::find_if(listing.begin(), listing.end(), [&](const Value& l) { return isOwnLock(l, vnetId); });
        if (own == listing.end()) {
            logger.info(pad + "  no vnet lock found");
            for (const Value& inherited : listing)
                logger.info(pad + "  lock " + azure::name(inherited) + " is inherited (" + azure::id(inherited) +
                            ") -- left in place");
            return;
        }
        const Value& lock = *own;
        const std::string lockName = azure::name(lock);
        logger.info(pad + "  delete lock " + lockName);
        if (!DryRun) {
            locks.delete_at_resource_level(rg, "Microsoft.Network", "", "virtualNetworks", vnetName, lockName);
            // Nothing else keeps it: the operator restores it from this line.
            logger.info(pad + "  deleted " + describeDeletedLock(lock) + " of vnet " + vnetName);
        }
    } catch (const std::exception& e) {
        logger.error(pad + "  **Error** " + e.what());
    }
}

}  // namespace tq::arm
