// Removal of a VNet's management lock before its peerings are changed. Only the first lock the
// listing gives is deleted per call; what it was is logged so that an operator can put it back.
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
        if (listing.empty()) {
            logger.info(pad + "  no vnet lock found");
            return;
        }
        const Value& lock = listing.front();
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
