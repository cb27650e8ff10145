// A VNet keeps what goes with its files: the switch-over reads the import lists and discovery.json
// beside the VNets' files, and a VNet whose files are not all new must keep the lines and entries
// of the files it has.
#include "tq/arm/discovery/Stopped.h"

#include <algorithm>

#include "tq/arm/discovery/Switched.h"
#include "tq/arm/terraform.h"
#include "tq/azure/Attrs.h"

namespace tq::arm::discovery {

namespace {

bool written(const Value* vnet) { return Terraform::backend().wroteVnetFiles(azure::name(*vnet)); }

}  // namespace

void keepVnetsNotWritten(Account& a, const std::vector<const Value*>& toWrite) {
    if (std::all_of(toWrite.begin(), toWrite.end(), written)) return;
    readEarlierEntries(a);
    for (const Value* vnet : toWrite)
        if (!written(vnet)) keepEarlierVnet(a, *vnet);
}

void closeStoppedAccount(Account& a, const std::vector<const Value*>& toWrite, size_t reached) {
    TerraformBackend& writer = Terraform::backend();
    // Half of its files new beside the others old would match neither its earlier lines nor new
    // ones: none of them is put in place.
    if (reached < toWrite.size()) writer.withdrawVnet(azure::name(*toWrite[reached]));
    if (std::none_of(toWrite.begin(), toWrite.end(), written)) {
        // Every VNet's files are as the account found them, and so are the lists and the record
        // that describe them; the common files it wrote are put in place.
        writer.leaveImportLists();
        writer.flushAccountFiles();
        return;
    }
    keepVnetsNotWritten(a, toWrite);
    Terraform::records().storeDiscoveryInfo(a.discoveryInfo);
}

}  // namespace tq::arm::discovery
