#pragma once
// Discovery on an account folder whose revert record says VNets are switched over.
#include <string>

#include "tq/arm/discovery/Run.h"

namespace tq::arm::discovery {

// Reads the account folder's revert record (with its journal) into a.switchedVnets, and the
// folder's discovery.json when a VNet is switched. False, after an error line naming `what`
// (the account), when the record cannot be read: the account is then left alone.
bool readSwitchedVnets(Account& a, const std::string& what);

// True, after an error line, for a VNet the record holds: its files are not written again and
// its discovery.json entries are kept.
bool skipSwitchedVnet(Account& a, const Value& vnet);

// For a VNet the record holds: its import lines and discovery.json entries go into what the
// account writes (once per VNet, however often asked).
void keepSwitchedVnet(Account& a, const Value& vnet);

// The same for any VNet whose files are not all written anew (skipped, stopped in, not reached,
// or with a file that could not be put in place), from the lists the folder held and from
// a.earlierEntries (readEarlierEntries first); the entries made for it in this run go.
void keepEarlierVnet(Account& a, const Value& vnet);

// The folder's discovery.json entries, into a.earlierEntries (once per account; none when the
// record is missing or cannot be read).
void readEarlierEntries(Account& a);

}  // namespace tq::arm::discovery
