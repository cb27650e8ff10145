#pragma once
// The text of each Terraform file that the file writer produces. Pure functions of the
// contexts they are given, so the writer itself only decides where the text goes.
//
// Account folder layout (terraform_output/<account>):
//   versions.tf  provider.tf  variables.tf  terraform.tfvars  [main.tf]   common account files
//   <vnet>.tf                    module "<vnet label>" block (its switch_traffic line is flipped
//                                by the switch-over) and the route-table variable
//   <vnet>-vnet.tf               the VNet as a data source
//   <vnet>-route-tables.auto.tfvars   route_tables_<vnet label> = { copies, as the models write them }
//   <vnet>-subnets.tf            azurerm_subnet "<vnet label>_<subnet label>" resources
// (labels: Labels.h; file names keep the Azure names)
//   terraform-import-subnets.sh, terraform-undo-import-subnets.sh   import / undo lists
//   subnet-moves.tf              moved blocks from the subnet addresses of earlier releases
//   discovery.json               the discovery-info record
//   tmp/                         copy of the input YAML, run records
// Module folder (terraform_output/module_azure_brownfield_spoke_vnet): variables.tf main.tf
// outputs.tf versions.tf.
#include <string>

#include "tq/arm/terraform/Labels.h"
#include "tq/arm/terraform/ProviderVersion.h"
#include "tq/arm/terraform/TfText.h"
#include "tq/core/HclAttributes.h"
#include "tq/core/Value.h"

namespace tq::arm::tf {

// Provider-version switches that change what the module writes.
struct ProviderFlags {
    bool pre_v2_21_0 = false;
    bool pre_v2_22_3 = false;
    bool pre_v3_0_0 = false;
    // azurerm 4 names the propagation switch the other way round.
    bool armBgpEnabledAttribute = false;
    // The azurerm release the run's constraint installs.
    ProviderRelease arm;
    static ProviderFlags fromContext(const Value& runContext);
};

inline constexpr const char* kModuleFolderName = "module_azure_brownfield_spoke_vnet";

std::string moduleVariablesTf();
std::string moduleOutputsTf();
std::string moduleMainTf(const ProviderFlags& flags);
std::string moduleVersionsTf(const Value& runContext);

// Account files. `versions` is the versions record; `vars` the tfvars record.
std::string versionsTf(const Value& versions, bool withCloud);
std::string providerTf(const Value& accountContext);
std::string variablesTf();
std::string tfvars(const Value& vars);
// Empty when the account needs no main file.
std::string mainTf(const Value& accountContext);

// VNet files.
std::string vnetTf(const Value& vnetContext);
std::string vnetResourceTf(const Value& vnetContext);

// The provider reference of an alias ("azurerm.<alias>").
std::string azurermProvider(const Value& alias);
// Text option as true/false ("true", True, "yes"...); `fallback` for null.
bool optionFlag(const Value& v, bool fallback = false);

}  // namespace tq::arm::tf
