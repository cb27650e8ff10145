#pragma once
// SHA-256 of a text, as lower-case hex: what a record keeps to prove a file's bytes unchanged.
#include <string>
#include <string_view>

namespace tq {

std::string sha256Hex(std::string_view bytes);

}  // namespace tq
