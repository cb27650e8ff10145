#pragma once
// A configuration written inline in a test, read the way the programs read their YAML file.
#include <string>

#include "tq/arm/core/config.h"
#include "tq/core/Value.h"

inline tq::Value yaml(const std::string& text) {
    return tq::arm::core::dump_to_dict(tq::arm::core::load_from_yaml_text(text));
}
