#pragma once
// The logger every part of basekit writes to.
#include "tq/log/Logger.h"

namespace tq::arm {

inline log::Logger& basekitLogger() { return log::getLogger("tq.arm.basekit"); }

}  // namespace tq::arm
