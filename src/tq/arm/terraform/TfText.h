#pragma once
// Helpers shared by the Terraform file writer: HCL values, Terraform names, safe file names
// and file writes that never leave a half-written file behind.
#include <filesystem>
#include <string>
#include <string_view>

#include "tq/core/AtomicFile.h"
#include "tq/core/Hcl.h"
#include "tq/core/Value.h"

namespace tq::arm::tf {

// A value as an HCL expression: texts quoted and escaped, true/false, numbers, null, lists
// and objects (keys quoted) on one line.
std::string hclValue(const Value& v);
// A text value quoted; null gives the HCL null.
std::string hclText(const Value& v);

// A name made from outside text for keys that are not Terraform labels (a state key path):
// "." and every character that a Terraform name cannot hold become "_" ("hub.a" gives
// "hub_a"). Terraform labels come from tfLabel (Labels.h).
std::string tfName(std::string_view name);
// True when the text is usable as it is as a Terraform name (letter or "_" first, then
// letters, digits, "_" and "-").
bool isTfIdentifier(std::string_view name);

// A file name taken from outside input: refused (ValueError) when it is empty, "." or "..",
// or holds "/" or a NUL, so that it can never lead out of its folder.
std::string safeFileName(const std::string& name);

// Appends the text (creating the file when missing). The file is written whole again through
// writeFileAtomic, so a failed append leaves it as it was, and it keeps its mode.
void appendFile(const std::filesystem::path& path, const std::string& text);
std::string readFile(const std::filesystem::path& path);

// Collects HCL lines for a whole file.
class TextSink : public hcl::LineSink {
public:
    void write(const std::string& line) override { text += line; }
    std::string text;
};

}  // namespace tq::arm::tf
