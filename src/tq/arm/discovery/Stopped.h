#pragma once
// An account whose discovery stops part-way (a write or an Azure read that fails): what it
// leaves in its folder.
#include <cstddef>
#include <vector>

#include "tq/arm/discovery/Run.h"

namespace tq::arm::discovery {

// Puts in place what the account wrote, with the import lines and discovery.json entries of the
// VNets written, and those the folder held for the VNets from `reached` on whose files the run
// did not write (the switched VNets among them, reached or not). When no VNet's file was
// written, the import lists and discovery.json stay as they are. `toWrite`: the VNets the
// account was to write, in order; `reached`: the one it stopped in.
void closeStoppedAccount(Account& a, const std::vector<const Value*>& toWrite, size_t reached);

}  // namespace tq::arm::discovery
