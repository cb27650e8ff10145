#pragma once
// Reading the YAML input file into nested dictionaries and lists.
//
// Plain scalars are typed by the YAML 1.1 rules the operators' files were written for:
// ~/null/empty -> None; true/false/yes/no/on/off (lower, Capitalised, UPPER) -> bool (never y/n);
// decimal, 0x hex, 0o-less leading-zero octal, 0b binary and sexagesimal integers (with "_"
// separators) -> int; 1.1 floats (.inf, .nan) -> float; everything else -> text. Quoted scalars
// and "!!str" are always text. Merge keys ("<<") are resolved. Keys keep document order.
#include <filesystem>

#include "tq/core/Value.h"

namespace tq::arm::core {

// The loaded file. Kept as its own type so the reading and the conversion stay two steps.
struct Config {
    Value data;
};

// Throws ValueError naming the file for a file that cannot be read, invalid YAML, an
// unsupported tag or an integer out of range.
Config load_from_yaml(const std::filesystem::path& path);
// Parses YAML text the same way (name is used in messages).
Config load_from_yaml_text(const std::string& text, const std::string& name = "<text>");

Value dump_to_dict(const Config& config);

// The typing rule for one plain scalar (exposed for tests).
Value resolvePlainScalar(const std::string& text);

}  // namespace tq::arm::core
