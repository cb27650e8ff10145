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
    t += hcl::Attributes(2).add("source", hcl::quote(pyStr(at(ctx, "module_source")))).text();
    // A providers map ends inheritance: the controller's provider has to be passed as well.
    t += "  providers = {\n";
    t += hcl::Attributes(4).add("azurerm", azurermProvider(get(ctx, "provider"))).add("nimbara", "nimbara").text();
    t += "  }\n\n";
    t += "  switch_traffic = false\n\n";
    const auto flag = [](bool on) { return std::string(on ? "true" : "false"); };
    const Value maxHpe = get(ctx, "max_hpe_performance");
    const bool maxHpeSet = !maxHpe.is_null() && toLower(pyStr(maxHpe)) != "none";
    const Value tags = get(ctx, "tags", Value::object());
    hcl::Attributes args(2);
    args.add("account_name", onboarded ? std::string("nimbara_account.account.account_name") : hclText(at(ctx, "account_name")))
        .add("vnet_name", hcl::quote(vnet))
        .add("resource_group", hcl::quote(pyStr(at(ctx, "resource_group"))))
        .add("region", hcl::quote(pyStr(at(ctx, "region"))))
        .add("vnet_cidr", hclValue(prefixList(ctx)))
        .add("nbra_cidr", textOrNull(get(ctx, "nbra_cidr")))
        .add("spoke_gw_name", textOrNull(get(ctx, "spoke_gw_name")))
        .add("spoke_gw_size", textOrNull(get(ctx, "nbra_gw_size")))
        .add("spoke_ha", flag(optionFlag(get(ctx, "spoke_ha"))))
        .add("hpe", flag(optionFlag(get(ctx, "hpe"))))
        .add("max_hpe_performance", maxHpeSet ? flag(optionFlag(maxHpe)) : "null")
        .add("use_azs", flag(optionFlag(get(ctx, "use_azs"))))
        .add("route_tables", hasTables ? "var." + variable : "{}")
        .add("main_route_table_prefix", textOrNull(get(ctx, "main_route_table_prefix")))
        .add("disable_bgp_propagation", flag(optionFlag(get(ctx, "disable_bgp_propagation"), true)))
        .add("tags", hclValue(tags.is_object() ? tags : Value::object()));
    t += args.text();
    t += "}\n";
    return t;
}

std::string vnetResourceTf(const Value& ctx) {
    const std::string vnet = pyStr(at(ctx, "vnet_name"));
    std::string t;
    t += "data \"azurerm_virtual_network\" " + hcl::quote(tfLabel(vnet)) + " {\n";
    t += hcl::Attributes(2)
             .add("provider", azurermProvider(get(ctx, "provider")))
             .add("name", hcl::quote(vnet))
             .add("resource_group_name", hcl::quote(pyStr(at(ctx, "resource_group"))))
             .text();
    t += "}\n";
    return t;
}

}  // namespace tq::arm::tf
