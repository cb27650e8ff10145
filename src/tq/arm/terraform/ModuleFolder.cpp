// The Terraform module every VNet file calls: the spoke gateway (and its HA peer) with the
// controller's provider, the copies of the VNet's route tables and its two main route tables.
#include "tq/arm/terraform/Rendering.h"

namespace tq::arm::tf {

namespace {

const char* const kVariables = R"HCL(variable "vnet_name" {
  description = "Name of the VNet as Azure reports it"
  type        = string
}

variable "resource_group" {
  description = "Resource group of the VNet; the new route tables are created there"
  type        = string
}

variable "region" {
  description = "Azure region of the VNet"
  type        = string
}

variable "vnet_cidr" {
  description = "Address prefixes of the VNet"
  type        = list(string)
  default     = []
}

variable "nbra_cidr" {
  description = "Free range of the VNet that receives the spoke gateway subnets (split in two halves)"
  type        = string
}

variable "account_name" {
  description = "Controller account of the subscription"
  type        = string
}

variable "spoke_gw_name" {
  description = "Name of the spoke gateway; derived from the VNet name when null"
  type        = string
  default     = null
}

variable "spoke_gw_size" {
  description = "VM size of the spoke gateway"
  type        = string
}

variable "spoke_ha" {
  description = "Deploy the HA spoke gateway"
  type        = bool
  default     = false
}

variable "hpe" {
  description = "High performance encryption on the spoke gateway"
  type        = bool
  default     = false
}

variable "max_hpe_performance" {
  description = "Maximum high performance encryption tunnels"
  type        = bool
  default     = null
}

variable "use_azs" {
  description = "Place the gateways in availability zones"
  type        = bool
  default     = false
}

variable "route_tables" {
  description = "Copies of the VNet's route tables, keyed by the copy's name"
  type        = any
  default     = {}
}

variable "main_route_table_prefix" {
  description = "Prefix of the two main route tables; the VNet name when null"
  type        = string
  default     = null
}

variable "disable_bgp_propagation" {
  description = "Disable gateway route propagation on the main route tables"
  type        = bool
  default     = true
}

variable "tags" {
  description = "Tags of the VNet, given to the spoke gateway"
  type        = map(string)
  default     = {}
}

variable "switch_traffic" {
  description = "Set to true by the switch-over once the VNet's traffic runs through the spoke gateway"
  type        = bool
  default     = false
}
)HCL";

const char* const kOutputs = R"HCL(output "azurerm_route_table_nimbara_managed_main" {
  description = "The two main route tables (index 0: -main-1, index 1: -main-2)"
  value       = azurerm_route_table.nimbara_managed_main
}

output "azurerm_route_table_nimbara_managed" {
  description = "The route-table copies, keyed by the copy's name"
  value       = azurerm_route_table.nimbara_managed
}

output "spoke_gateway_name" {
  value = nimbara_spoke_gateway.spoke.gw_name
}

output "vnet_cidr" {
  value = var.vnet_cidr
}

output "switch_traffic" {
  value = var.switch_traffic
}
)HCL";

// Once the spoke gateway manages a table, the controller writes its routes there: Terraform
// sets a table's routes when it creates it and leaves them alone afterwards.
const char* const kControllerRoutes = R"HCL(
  # The controller programs routes into the tables the spoke gateway manages.
  lifecycle {
    ignore_changes = [route]
  }
)HCL";

}  // namespace

std::string moduleVariablesTf() { return kVariables; }
std::string moduleOutputsTf() { return kOutputs; }

std::string moduleMainTf(const ProviderFlags& flags) {
    const std::string bgpName = flags.armBgpEnabledAttribute ? "bgp_route_propagation_enabled" : "disable_bgp_route_propagation";
    const std::string bgpValue = flags.armBgpEnabledAttribute ? "!" : "";
    std::string t;
    t += "locals {\n";
    t += "  main_prefix = var.main_route_table_prefix == null ? var.vnet_name : var.main_route_table_prefix\n";
    t += "  gw_name     = var.spoke_gw_name == null ? \"${var.vnet_name}-spoke-gw\" : var.spoke_gw_name\n";
    t += "}\n\n";
    t += "# The spoke gateway subnets: the two halves of nbra_cidr.\n";
    t += "resource \"azurerm_subnet\" \"nimbara_spoke_gw\" {\n";
    t += "  name                 = \"nimbara-spoke-gw-subnet\"\n";
    t += "  resource_group_name  = var.resource_group\n";
    t += "  virtual_network_name = var.vnet_name\n";
    t += "  address_prefixes     = [cidrsubnet(var.nbra_cidr, 1, 0)]\n";
    t += "}\n\n";
    t += "resource \"azurerm_subnet\" \"nimbara_spoke_hagw\" {\n";
    t += "  count                = var.spoke_ha ? 1 : 0\n";
    t += "  name                 = \"nimbara-spoke-hagw-subnet\"\n";
    t += "  resource_group_name  = var.resource_group\n";
    t += "  virtual_network_name = var.vnet_name\n";
    t += "  address_prefixes     = [cidrsubnet(var.nbra_cidr, 1, 1)]\n";
    t += "}\n\n";
    t += "resource \"nimbara_spoke_gateway\" \"spoke\" {\n";
    hcl::Attributes spoke(2);
    spoke.add("cloud_type", "8")
        .add("account_name", "var.account_name")
        .add("gw_name", "local.gw_name")
        .add("vpc_id", "\"${var.vnet_name}:${var.resource_group}\"")
        .add("vpc_reg", "var.region")
        .add("gw_size", "var.spoke_gw_size")
        .add("subnet", "azurerm_subnet.nimbara_spoke_gw.address_prefixes[0]")
        .add("zone", "var.use_azs ? \"az-1\" : null")
        .add("ha_subnet", "var.spoke_ha ? azurerm_subnet.nimbara_spoke_hagw[0].address_prefixes[0] : null")
        .add("ha_zone", "var.spoke_ha && var.use_azs ? \"az-2\" : null")
        .add("ha_gw_size", "var.spoke_ha ? var.spoke_gw_size : null")
        .add("hpe", "var.hpe");
    if (!flags.pre_v2_22_3) spoke.add("max_hpe_performance", "var.max_hpe_performance");
    if (flags.pre_v2_21_0) spoke.add("enable_active_mesh", "true");
    if (flags.pre_v3_0_0) spoke.add("manage_transit_gateway_attachment", "false");
    spoke.add("tags", "merge(var.tags, { \"switch_traffic\" = tostring(var.switch_traffic) })");
    t += spoke.text();
    t += "}\n\n";
    t += "# Copies of the VNet's route tables; the switch-over moves the subnets onto them.\n";
    t += "resource \"azurerm_route_table\" \"nimbara_managed\" {\n";
    t += hcl::Attributes(2)
             .add("for_each", "var.route_tables")
             .add("name", "each.key")
             .add("location", "each.value.region")
             .add("resource_group_name", "var.resource_group")
             .add(bgpName, bgpValue + "each.value.disable_bgp_propagation")
             .add("tags", "each.value.tags")
             .text();
    t += "\n";
    t += "  dynamic \"route\" {\n";
    t += "    for_each = each.value.routes\n";
    t += "    content {\n";
    t += "      name                   = route.key\n";
    t += "      address_prefix         = route.value.address_prefix\n";
    t += "      next_hop_type          = route.value.next_hop_type\n";
    t += "      next_hop_in_ip_address = lookup(route.value, \"next_hop_in_ip_address\", null)\n";
    t += "    }\n";
    t += "  }\n";
    t += kControllerRoutes;
    t += "}\n\n";
    t += "# The main route tables: subnets without a route table (or on the default table) move here.\n";
    t += "resource \"azurerm_route_table\" \"nimbara_managed_main\" {\n";
    t += hcl::Attributes(2)
             .add("count", "2")
             .add("name", "\"${local.main_prefix}-main-${count.index + 1}\"")
             .add("location", "var.region")
             .add("resource_group_name", "var.resource_group")
             .add(bgpName, bgpValue + "var.disable_bgp_propagation")
             .text();
    t += "  tags = {\n";
    t += "    \"Name\" = \"${local.main_prefix}-main-${count.index + 1}\"\n";
    t += "    \"vnet\" = var.vnet_name\n";
    t += "  }\n";
    t += kControllerRoutes;
    t += "}\n";
    return t;
}

std::string versionsTf(const Value& versions, bool withCloud) {
    auto version = [&](const char* key) { return hcl::quote(pyStr(at(versions, key))); };
    std::string t = "terraform {\n";
    t += "  required_version = " + version("terraform_version") + "\n";
    t += "  required_providers {\n";
    t += "    azurerm = {\n      source  = \"hashicorp/azurerm\"\n      version = " + version("arm_provider") + "\n    }\n";
    t += "    nimbara = {\n      source  = \"nimbara/nimbara\"\n      version = " + version("nimbara_provider") + "\n    }\n";
    t += "    aws = {\n      source  = \"hashicorp/aws\"\n      version = " + version("aws_provider") + "\n    }\n";
    t += "  }\n";
    const Value cloud = withCloud ? get(versions, "tf_cloud") : Value();
    if (cloud.is_object() && has(cloud, "organization") && has(cloud, "workspace")) {
        t += "  cloud {\n";
        t += "    organization = " + hclText(at(cloud, "organization")) + "\n";
        t += "    workspaces {\n      name = " + hclText(at(cloud, "workspace")) + "\n    }\n";
        t += "  }\n";
    }
    t += "}\n";
    return t;
}

}  // namespace tq::arm::tf
