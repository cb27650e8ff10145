#pragma once
// The form of the keys whose value the programs use as one thing or another (an address, a
// version text, a tag map, a VNet list): a value of the wrong kind is refused while the file is
// read, with the key and the line it is written on, before anything is done with it.
#include <yaml-cpp/yaml.h>

#include <string>

#include "tq/core/Value.h"

namespace tq::arm::core {

// Throws ValueError naming the key, the file and the line of the first value of a wrong kind.
// `doc` is the parsed file (for lines), `data` its converted form.
void checkValueKinds(const YAML::Node& doc, const Value& data, const std::string& name);

}  // namespace tq::arm::core
