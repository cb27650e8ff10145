// A stopped account keeps what it did not reach: the switch-over reads the import lists and
// discovery.json beside the VNets' files, and a VNet whose files stay as they were must keep
// the lines and entries that go with them.
#include "tq/arm/discovery/Stopped.h"

#include <algorithm>

#include "tq/arm/discovery/Switched.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"

namespace tq::arm::discovery {

void closeStoppedAccount(Account& a, const std::vector<const Value*>& toWrite, size_t reached) {
    TerraformBackend& writer = Terraform::backend();
    const auto written = [&](const Value* vnet) { return writer.wroteVnetFiles(azure::name(*vnet)); };
    if (std::none_of(toWrite.begin(), toWrite.end(), written)) {
        // Every VNet's files are as the account found them, and so are the lists and the record
        // that describe them; the common files it wrote are put in place.
        writer.leaveImportLists();
        writer.flushAccountFiles();
        return;
    }
    // The switched VNets among them too: their files are never written.
    readEarlierEntries(a);
    for (size_t i = reached; i < toWrite.size(); ++i)
        if (!written(toWrite[i])) keepEarlierVnet(a, *toWrite[i]);
    Terraform::records().storeDiscoveryInfo(a.discoveryInfo);
}

}  // namespace tq::arm::discovery
