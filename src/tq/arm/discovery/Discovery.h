#pragma once
// The discovery program: walks the accounts and VNets of a YAML file and has the Terraform
// account folders, import lists and discovery-info records written.

namespace tq::arm {

// The whole program; returns the process exit status (0, 1, or 2 for a usage error).
int discoveryMain(int argc, char** argv);

}  // namespace tq::arm
