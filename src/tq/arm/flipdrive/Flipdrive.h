#pragma once
// The switch-over program: per account and listed VNet it detaches the spoke gateway, moves the
// subnets onto their new route tables, attaches the gateway again, changes its advertised CIDRs
// and removes the old peerings and hub connections, keeping a revert record; with --revert it
// undoes it from that record.

namespace tq::arm {

// The whole program; returns the process exit status (0, 1, or 2 for a usage error).
int switchTrafficMain(int argc, char** argv);

}  // namespace tq::arm
