#pragma once
// The VNet file as the switch-over reads and changes it, through the HCL reader: the module's
// `switch_traffic` mark in any layout Terraform accepts, and the resource blocks the switch-over
// appended. Every function takes the file's bytes as they are on disk: a leading byte-order mark
// is read past and kept, so sizes and digests of the file stay those of its bytes.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq::arm::tf {

// One `switch_traffic` attribute of a module block.
struct SwitchMark {
    std::optional<bool> value;  // nullopt: an expression that is not plainly true or false
    size_t begin = 0, end = 0;  // the value's bytes in the file
    size_t line = 0;
    std::string written;        // the attribute as written: "switch_traffic = <value>"
};

// What the file says of its mark. `problem` is set when the file is no HCL; the marks are those
// of its top-level module blocks, in file order, and `modules` the lines of those blocks.
struct VnetFileReading {
    std::vector<SwitchMark> marks;
    std::vector<std::pair<std::string, size_t>> modules;  // label, line
    std::string problem;
};
VnetFileReading readVnetFile(std::string_view bytes);

// The file's one mark with a plain value, or nullopt and why not (`why` names the line and the text).
std::optional<SwitchMark> plainSwitchMark(const VnetFileReading& reading, std::string* why = nullptr);

// True when a mark of the file reads as true, however it is spelt: what Terraform passes on.
bool marksSwitched(const VnetFileReading& reading);

// The bytes with the one mark's value set to `on`; nullopt (and `why`) when there is not plainly
// one. Only the value's bytes change.
std::optional<std::string> withSwitchMark(const std::string& bytes, bool on, std::string* why = nullptr);

// A resource block: type and name.
struct ResourceAddress {
    std::string type, name;
    bool operator==(const ResourceAddress&) const = default;
};
std::string describe(const ResourceAddress& address);  // resource "type" "name"

// The top-level resource blocks of an HCL text; nullopt when it is no HCL.
std::optional<std::vector<ResourceAddress>> resourceBlocks(std::string_view text);

// A top-level resource block of the file: its address, its first line and its bytes with the
// line end after it and the blank line the switch-over put before it.
struct PlacedBlock {
    ResourceAddress address;
    size_t line = 0;
    size_t begin = 0, end = 0;
};
// The file's top-level resource blocks of the given addresses; nullopt when it is no HCL.
std::optional<std::vector<PlacedBlock>> placedBlocks(const std::string& bytes, const std::vector<ResourceAddress>& wanted);

// The bytes with the given ranges taken out and the mark's value replaced by `markValue`.
std::string withEdits(const std::string& bytes, const std::vector<PlacedBlock>& removed, const SwitchMark* mark,
                      const std::string& markValue);

}  // namespace tq::arm::tf
