// The YAML's VNets that Azure does not list under the name the YAML gives: each is an error, so
// that a typo or a name in other letter case does not read as a VNet done.
#include <map>
#include <vector>

#include "tq/arm/flipdrive/Run.h"
#include "tq/log/Logger.h"

namespace tq::arm::flipdrive {

void reportVnetsAzureDoesNotList(const SwitchRun& run, const SwitchAccount& a) {
    // Azure's names by their lower-cased form: the YAML must spell a name as Azure does, but
    // a name that differs in letter case alone is worth showing as Azure spells it.
    std::map<std::string, std::vector<std::string>> byLowerName;
    for (const std::string& listed : a.listedVnets) byLowerName[toLower(listed)].push_back(listed);
    const std::string outcome = run.mode.revert ? "not reverted" : "not switched";
    for (auto it = a.vnetsInYaml.begin(); it != a.vnetsInYaml.end(); ++it) {
        const std::string& name = it.key();
        if (a.listedVnets.count(name)) continue;
        std::string line = "**Error** vnet " + name + " of the YAML is not a VNet Azure lists in subscription " + a.subId();
        if (const auto other = byLowerName.find(toLower(name)); other != byLowerName.end()) {
            line += "; Azure has " + pyJoin(other->second, ", ") + " (vnet_name must match letter case)";
        }
        log::getLogger("tq").error(line + " -- " + name + " " + outcome);
    }
}

}  // namespace tq::arm::flipdrive
