#pragma once
// A simulated `terraform apply` of the account folders that discovery writes: what Terraform
// would create from them is added to an estate file, so that tests and the demo can run the
// switch-over on an estate that matches discovery's own output.
//
// Read through the HCL parser (tools/hcl/check.js under node), like the tests' HCL check; a
// folder that does not pass the check is refused, as Terraform would refuse it. Created, per
// module call of the folder:
//   - the route-table copies of its route_tables variable (name, location, routes, tags,
//     propagation flag) and the two main tables "<prefix>-main-1"/"-main-2" with the tags
//     "Name" and "vnet", in the VNet's resource group;
//   - the gateway subnets "nimbara-spoke-gw-subnet" (and "nimbara-spoke-hagw-subnet" with HA),
//     the two halves of nbra_cidr, in the VNet;
//   - in the estate's `controller` section, the spoke gateway (and "<name>-hagw" with HA) with
//     vpc_id "<vnet>:<resource group>", the module's account and the VNet's location, and the
//     controller account when the folder onboards it.
// As in Azure and the controller, creating something that already exists (names compared
// without regard to letter case), a route table past Azure's limits (a name over 80
// characters, more than 50 tags or 400 routes), a subnet outside the VNet's address space or
// overlapping another subnet, or a gateway of an unknown account is refused; the estate is then
// left unchanged.
#include <stdexcept>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

class Estate;
struct TfState;

struct ApplyError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The HCL check script: $TQ_HCL_CHECK when set, else tools/hcl/check.js found from `programPath`
// (the build folder's sibling of tools/, or the source tree above it).
std::string defaultHclCheckScript(const std::string& programPath);

// Parses the account folders (and the module they call) with the HCL check script: file path ->
// parsed JSON. Throws ApplyError when node fails or the check reports errors.
tq::Value parseAccountFolders(const std::vector<std::string>& folders, const std::string& hclCheckScript);

// The estate (estate-file form) after applying the account folders in order. Throws
// ApplyError naming the first problem; `estate` itself is never changed.
//
// With a state (one folder only), the apply works as Terraform does with it: the folder's
// moved blocks move what the state holds first; what the state holds already is not created
// again; what it creates is added to it; a subnet the folder declares must be in it (imported);
// and an azurerm_subnet of the state that the folder no longer declares is destroyed: deleted
// from the estate, which Azure refuses while something is connected to it. Other addresses
// the folder no longer declares leave the state. A declared subnet whose address holds another
// subnet in the state would be replaced: refused, as Terraform refuses to destroy an instance
// under prevent_destroy (and Azure to create a subnet that exists). `state` is changed only when the apply
// succeeds.
tq::Value applyAccountFolders(const tq::Value& estate, const std::vector<std::string>& folders,
                              const std::string& hclCheckScript, TfState* state = nullptr);

// What a second apply of the account folders would change in the estate (and the controller
// state, in the estate section's shape): one line per resource, "+ <address>" (to create) or
// "~ <address>: <attributes>" (to change); empty when nothing. Compared: the module's route
// tables (routes, tags, propagation, location; an attribute its lifecycle lists in
// ignore_changes is not), gateway subnets and spoke gateway, and the folder's subnets
// (address prefixes), subnet route-table associations, spoke attachments and security-domain
// associations. Throws ApplyError as the apply does.
//
// With a state (one folder only), resources are matched by Terraform address after the
// folder's moved blocks have acted on it, as Terraform matches them: "+ <address>" for an
// address the state lacks, "- <address>" (to destroy) for one only the state has, and
// "-/+ <address>: ..." for a subnet address whose state holds another subnet. An address
// changed without a moved block so shows as a destroy and a create.
std::vector<std::string> planAccountFolders(const Estate& estate, const tq::Value& controller,
                                            const std::vector<std::string>& folders, const std::string& hclCheckScript,
                                            const TfState* state = nullptr);

}  // namespace fakecloud
