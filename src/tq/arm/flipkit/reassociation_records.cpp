#include "tq/arm/flipkit/reassociation_records.h"

namespace tq::arm {

std::string SubnetAssociationTarget::reference(const std::string& vnetName) const {
    if (main) return "module." + vnetName + ".azurerm_route_table_nimbara_managed_main[" + std::to_string(index) + "].id";
    return "module." + vnetName + ".azurerm_route_table_nimbara_managed[\"" + copyName + "\"].id";
}

Value subnetAssociationTfArgs(const std::string& vnetName, const Value& subnet, const Value& table,
                              const SubnetAssociationTarget& target, const Value& providerAlias) {
    const std::string subnetName = pyStr(at(subnet, "name"));
    const std::string subnetResourceName = pyReplace(vnetName + "_" + subnetName, ".", "_");
    const std::string resourceName = pyReplace(vnetName + "_" + subnetName + "_" + pyStr(at(table, "name")), ".", "_");
    Value args = Value::object();
    args["vnet_name"] = vnetName;
    args["subnet_id"] = at(subnet, "id");
    args["subnet_ref"] = "azurerm_subnet." + subnetResourceName + ".id";
    args["route_table_id"] = at(table, "id");
    args["route_table_ref"] = target.reference(vnetName);
    args["rname"] = resourceName;
    args["provider"] = providerAlias;
    return args;
}

Value withRouteTable(const Value& subnet, const Value& table) {
    Value out = subnet;
    Value& props = out["properties"];
    if (!props.is_object()) props = Value::object();
    if (table.is_null()) {
        props.erase("routeTable");
    } else {
        props["routeTable"] = Value{{"id", at(table, "id")}};
    }
    return out;
}

}  // namespace tq::arm
