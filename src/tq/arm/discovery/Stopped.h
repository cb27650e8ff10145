#pragma once
// What an account leaves for the VNets whose files it does not write anew: skipped for an error,
// the one a stop (a write or an Azure read that fails) came in, those not reached, those with a
// file that could not be put in place.
#include <cstddef>
#include <vector>

#include "tq/arm/discovery/Run.h"

namespace tq::arm::discovery {

// Every VNet of `toWrite` (the VNets the account was to write, in order) whose files the writer
// does not hold as all written anew keeps the import lines and discovery.json entries the
// folder held for it.
void keepVnetsNotWritten(Account& a, const std::vector<const Value*>& toWrite);

// Puts in place what a stopped account wrote, without any file of the VNet it stopped in
// (`reached`; toWrite.size() for a stop after the last VNet), with the import lines and
// discovery.json entries of the VNets written and the earlier ones of the others. When no VNet is
// written, the import lists and discovery.json stay as they are, byte for byte.
void closeStoppedAccount(Account& a, const std::vector<const Value*>& toWrite, size_t reached);

}  // namespace tq::arm::discovery
