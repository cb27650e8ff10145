#pragma once
// The forms of the YAML 1.1 core scalars a plain value (or one tagged with their tag) is read
// as: null, booleans, integers (binary, octal, decimal, hexadecimal, base 60) and floats.
// Checked a character at a time: a value of any length is read without recursion.
#include <string_view>

namespace tq::arm::core {

bool isYamlNull(std::string_view text);   // ~, null, Null, NULL or nothing
bool isYamlTrue(std::string_view text);   // yes, true, on in three cases each
bool isYamlFalse(std::string_view text);  // no, false, off in three cases each
bool isYamlInt(std::string_view text);
bool isYamlFloat(std::string_view text);

}  // namespace tq::arm::core
