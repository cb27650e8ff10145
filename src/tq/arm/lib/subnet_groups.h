#pragma once
// SubnetGroups: subnet-group configuration of a spoke gateway on the controller, applied and
// reverted per VNet. Safe to repeat; nothing is changed in a dry run.
#include <string>

#include "tq/core/Value.h"

namespace tq::arm::lib {

class SubnetGroups {
public:
    // api_ep_url is the bare API base ("https://<controller>/v1/").
    static void configure(const Value& vnet, const Value& vnetYaml, const std::string& gw_name,
                          const std::string& transit_name, const std::string& api_ep_url, const std::string& CID);
    static void revert(const Value& vnet, const Value& vnetYaml, const std::string& gw_name,
                       const std::string& transit_name, const std::string& api_ep_url, const std::string& CID);
};

}  // namespace tq::arm::lib
