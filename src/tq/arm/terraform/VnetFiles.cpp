// The VNet file (the module call that the switch-over flips) and the VNet data source.
#include "tq/arm/terraform/Rendering.h"

namespace tq::arm::tf {

namespace {

// The VNet's prefixes: the context holds them as the text ["a","b"]; each one is written again
// escaped rather than trusting the text.
Value prefixList(const Value& ctx) {
    const Value cidr = get(ctx, "vnet_cidr");
    if (cidr.is_array()) return cidr;
    if (!cidr.is_string()) return Value::array();
    Value parsed = Value::parse(cidr.get<std::string>(), nullptr, false);
    if (!parsed.is_array()) throw ValueError("vnet_cidr " + cidr.get<std::string>() + " is not a list of prefixes");
    return parsed;
}

std::string textOrNull(const Value& v) { return v.is_null() ? "null" : hcl::quote(pyStr(v)); }

}  // namespace

std::string vnetTf(const Value& ctx) {
    const std::string vnet = pyStr(at(ctx, "vnet_name"));
    const std::string variable = routeTablesVariable(vnet);
    const bool hasTables = !pyStr(get(ctx, "var_route_tables", "")).empty();
    // An account onboarded in this folder is referred to, so that Terraform creates it before
    // the gateways that use it.
    const bool onboarded = pyEqualsTrue(get(ctx, "onboard_account", false));
    std::string t;
    if (hasTables) t += "variable " + hcl::quote(variable) + " {}\n\n";
    t += "module " + hcl::quote(moduleLabel(vnet)) + " {\n";
    t += "  source    = " + hcl::quote(pyStr(at(ctx, "module_source"))) + "\n";
    // A providers map ends inheritance: the controller's provider has to be passed as well.
    t += "  providers = {\n    azurerm = " + azurermProvider(get(ctx, "provider")) + "\n    nimbara = nimbara\n  }\n\n";
    t += "  switch_traffic = false\n\n";
    t += "  account_name            = " +
         (onboarded ? std::string("nimbara_account.account.account_name") : hclText(at(ctx, "account_name"))) + "\n";
    t += "  vnet_name               = " + hcl::quote(vnet) + "\n";
    t += "  resource_group          = " + hcl::quote(pyStr(at(ctx, "resource_group"))) + "\n";
    t += "  region                  = " + hcl::quote(pyStr(at(ctx, "region"))) + "\n";
    t += "  vnet_cidr               = " + hclValue(prefixList(ctx)) + "\n";
    t += "  nbra_cidr               = " + textOrNull(get(ctx, "nbra_cidr")) + "\n";
    t += "  spoke_gw_name           = " + textOrNull(get(ctx, "spoke_gw_name")) + "\n";
    t += "  spoke_gw_size           = " + textOrNull(get(ctx, "nbra_gw_size")) + "\n";
    t += "  spoke_ha                = " + std::string(optionFlag(get(ctx, "spoke_ha")) ? "true" : "false") + "\n";
    t += "  hpe                     = " + std::string(optionFlag(get(ctx, "hpe")) ? "true" : "false") + "\n";
    const Value maxHpe = get(ctx, "max_hpe_performance");
    const bool maxHpeSet = !maxHpe.is_null() && toLower(pyStr(maxHpe)) != "none";
    t += "  max_hpe_performance     = " + std::string(maxHpeSet ? (optionFlag(maxHpe) ? "true" : "false") : "null") + "\n";
    t += "  use_azs                 = " + std::string(optionFlag(get(ctx, "use_azs")) ? "true" : "false") + "\n";
    t += "  route_tables            = " + std::string(hasTables ? "var." + variable : "{}") + "\n";
    t += "  main_route_table_prefix = " + textOrNull(get(ctx, "main_route_table_prefix")) + "\n";
    t += "  disable_bgp_propagation = " + std::string(optionFlag(get(ctx, "disable_bgp_propagation"), true) ? "true" : "false") + "\n";
    const Value tags = get(ctx, "tags", Value::object());
    t += "  tags                    = " + hclValue(tags.is_object() ? tags : Value::object()) + "\n";
    t += "}\n";
    return t;
}

std::string vnetResourceTf(const Value& ctx) {
    const std::string vnet = pyStr(at(ctx, "vnet_name"));
    std::string t;
    t += "data \"azurerm_virtual_network\" " + hcl::quote(tfLabel(vnet)) + " {\n";
    t += "  provider            = " + azurermProvider(get(ctx, "provider")) + "\n";
    t += "  name                = " + hcl::quote(vnet) + "\n";
    t += "  resource_group_name = " + hcl::quote(pyStr(at(ctx, "resource_group"))) + "\n";
    t += "}\n";
    return t;
}

}  // namespace tq::arm::tf
