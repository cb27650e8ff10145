#pragma once
// The one rule by which outside names (VNets, subnets, provider aliases) become Terraform
// labels. Every generated file and every later reference to it (the switch-over's
// module.<vnet> and azurerm_subnet.<vnet>_<subnet>) goes through these functions, so the
// label written and the label referred to cannot drift apart.
//
// A name that is already a plain identifier without "__" keeps its form ("spoke-app",
// "app_1"). Any other name is encoded: "_" becomes "__5F", every other character that an
// identifier cannot hold (and a leading digit or "-") becomes "__" and its two hex digits
// ("hub.a" -> "hub__2Ea", "1vnet" -> "__31vnet"). Plain names never hold "__", encoded names
// always do, so two different names never share a label.
#include <map>
#include <string>
#include <string_view>

namespace tq::arm::tf {

// The Terraform label of one outside name: a valid identifier, different for different names.
std::string tfLabel(std::string_view name);
// The label of a module call of a VNet (`module.<label>`).
std::string moduleLabel(std::string_view vnetName);
// The label of a subnet's azurerm_subnet resource: "<vnet part>_<subnet part>". A VNet made
// only of letters, digits and "-" (beginning with a letter) is its own part; any other VNet name
// is written in the encoded form, "_" as "__5F" ("vnet_a" + "web" -> "vnet__5Fa_web"). The
// subnet part is the subnet's label, encoded as well when it is a plain name beginning with "_".
// So the pair can be read back from the label: different pairs, different labels.
std::string subnetLabel(std::string_view vnetName, std::string_view subnetName);
// The label that releases before the rule above gave the subnet: "<vnet label>_<subnet label>".
// It differs from subnetLabel when the VNet name is a plain name holding "_" ("vnet_prod") or
// the subnet name a plain name beginning with "_"; folders written then hold it, in their files
// and in their Terraform state. It is not injective: "a" + "b_c" and "a_b" + "c" both had "a_b_c".
std::string earlierSubnetLabel(std::string_view vnetName, std::string_view subnetName);
// The route-table variable of a VNet: "route_tables_<vnet label>".
std::string routeTablesVariable(std::string_view vnetName);

// Labels handed out within one folder: a second owner for a label already taken is a
// collision. `owner` describes what the label stands for (used in messages).
class LabelRegistry {
public:
    // True when the label is free or already held by the same owner; otherwise false and
    // `holder` receives the owner that has it.
    bool claim(const std::string& label, const std::string& owner, std::string* holder = nullptr);
    void clear() { owners_.clear(); }

private:
    std::map<std::string, std::string> owners_;
};

}  // namespace tq::arm::tf
