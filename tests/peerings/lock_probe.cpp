// The VNet lock removal seen from the peering deletion: records what it was handed.
#include "Fixture.h"

namespace peerings_test {
std::vector<LockCall>& lockCalls() {
    static std::vector<LockCall> calls;
    return calls;
}
}  // namespace peerings_test

namespace tq::arm {
void SwitchTraffic::deleteVnetLock(const AzureCredential* cred, const Value& vnet, int indent) {
    peerings_test::lockCalls().push_back({cred ? cred->getSubId() : "", vnet, indent});
}
}  // namespace tq::arm
