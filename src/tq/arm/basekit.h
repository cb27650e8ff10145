#pragma once
// Common: configuration and common helpers shared by both programs.
#include "tq/core/Value.h"

namespace tq::arm {

class Common {
public:
    // Azure region name -> region value written into the Terraform output (from the data file).
    static inline Value REGION = Value::object();
    // Azure-reserved subnet names that discovery and the switch-over leave alone.
    static inline Value AZURE_SUBNET = Value::array();
};

}  // namespace tq::arm
