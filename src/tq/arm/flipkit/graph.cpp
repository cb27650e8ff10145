// The Resource Graph query and the gateway-type test, shared with discovery.
#include "tq/arm/flipkit.h"
#include "tq/arm/scoutkit.h"
#include "tq/log/Logger.h"

namespace tq::arm {

azure::QueryResponse SwitchTraffic::getResources(const std::string& strQuery, const AzureCredential& cred) {
    return vnggraph::getResources(strQuery, cred);
}

bool SwitchTraffic::isVnetWithVng(const AzureCredential& cred, const Value& vnet, const std::string& vngType) {
    return vnggraph::isVnetWithVng(log::getLogger(LOGGER_NAME), cred, vnet, vngType);
}

}  // namespace tq::arm
