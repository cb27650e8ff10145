#include "tq/arm/flipkit/reassociation_records.h"

#include "tq/arm/terraform/Labels.h"

namespace tq::arm {

// The module call and the subnet resources carry the labels discovery gave them.
std::string SubnetAssociationTarget::reference(const std::string& vnetName) const {
    const std::string module = "module." + tf::moduleLabel(vnetName);
    if (main) return module + ".azurerm_route_table_nimbara_managed_main[" + std::to_string(index) + "].id";
    return module + ".azurerm_route_table_nimbara_managed[\"" + copyName + "\"].id";
}

Value subnetAssociationTfArgs(const std::string& vnetName, const Value& subnet, const Value& table,
                              const SubnetAssociationTarget& target, const Value& providerAlias) {
    const std::string subnetName = pyStr(at(subnet, "name"));
    // Under discovery's label rule, so that any VNet, subnet or table name gives a label
    // Terraform accepts and two subnets do not share one.
    const std::string resourceName = tf::subnetLabel(vnetName, subnetName) + "_" + tf::tfLabel(pyStr(at(table, "name")));
    Value args = Value::object();
    args["vnet_name"] = vnetName;
    args["subnet_id"] = at(subnet, "id");
    args["subnet_ref"] = "azurerm_subnet." + tf::subnetLabel(vnetName, subnetName) + ".id";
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
