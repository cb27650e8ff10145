#pragma once
// Where a key of the YAML file is written, for error lines that point the operator at it.
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

namespace tq::arm::core {

// One step down the document: a mapping key or a list index.
using KeyStep = std::variant<std::string, std::size_t>;

// "<file>, line N" for the last key of `path` as the file writes it; the file name alone when
// the key is not written there itself (a merge, an alias) or the file cannot be read again.
std::string keyPlace(const std::filesystem::path& file, const std::vector<KeyStep>& path);

}  // namespace tq::arm::core
