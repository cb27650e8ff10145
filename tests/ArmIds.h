#pragma once
// Azure resource ids the test estates refer to.
#include <string>

namespace tqtest {

inline std::string vnetId(const std::string& sub, const std::string& rg, const std::string& name) {
    return "/subscriptions/" + sub + "/resourceGroups/" + rg + "/providers/Microsoft.Network/virtualNetworks/" + name;
}

}  // namespace tqtest
