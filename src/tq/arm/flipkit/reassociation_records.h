#pragma once
// Pieces of the subnet re-association kept apart so they can be tested on their own: the
// association record handed to the Terraform writer and the subnet body written back to Azure.
#include <string>

#include "tq/core/Value.h"

namespace tq::arm {

// Where a moved subnet goes, as Terraform refers to it inside the VNet's module.
struct SubnetAssociationTarget {
    bool main = false;
    long index = 0;        // main table: 0 for "-main-1", 1 for "-main-2"
    std::string copyName;  // copy: the copy's name (the module's key)

    static SubnetAssociationTarget mainTable(long index) { return {true, index, ""}; }
    static SubnetAssociationTarget copy(std::string name) { return {false, 0, std::move(name)}; }
    // module.<vnet label>.azurerm_route_table_nimbara_managed_main[<i>].id or ...managed["<copy>"].id
    std::string reference(const std::string& vnetName) const;
};

// The SubnetAssociationTfArgs record: vnet_name, subnet_id, subnet_ref, route_table_id,
// route_table_ref, rname, provider, in this order. `subnet` is the subnet as listed, `table`
// the new route table as read.
Value subnetAssociationTfArgs(const std::string& vnetName, const Value& subnet, const Value& table,
                              const SubnetAssociationTarget& target, const Value& providerAlias);

// The subnet as listed with only its route table changed (a reference to `table`'s id), or
// removed when `table` is null. Everything else is sent back as read, so that the update keeps
// the subnet's security group, delegations, endpoints and policies.
Value withRouteTable(const Value& subnet, const Value& table);

}  // namespace tq::arm
