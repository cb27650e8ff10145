#pragma once
// Terraform addresses that earlier releases gave a resource under another label: what a folder
// written then holds in its state, and how the folder written now takes it over without a
// destroy. Pure text: the writer decides where it goes.
//
// An earlier address moves to the new one (a `moved` block, and a `terraform state mv` in the
// import script) only when exactly one resource of the folder had it and no resource of the
// folder is declared at it now: Terraform refuses a move whose source is still declared, and
// two moves from one address.
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tq::arm::tf {

// One resource of the folder whose label earlier releases wrote otherwise.
struct EarlierAddress {
    std::string type;     // "azurerm_subnet"
    std::string label;    // the label written now
    std::string earlier;  // the label earlier releases wrote
    std::string id;       // the Azure id the import script imports
    std::string owner;    // what it is, for messages ("subnet web of vnet vnet_prod")
};

enum class EarlierFate {
    Moved,     // one owner, not declared: moved block and state mv
    Declared,  // another resource of the folder is declared there now: it keeps the address
    Ambiguous  // several resources had it: nothing can tell which one the state holds
};

// `earlierOwners`: how many resources of the folder had each earlier label (of `type`);
// `declared`: the labels of `type` the folder declares now.
EarlierFate earlierFate(const EarlierAddress& a, const std::map<std::string, int>& earlierOwners,
                        const std::set<std::string>& declared);

// The labels of the resources of `type` that the folder's Terraform files declare.
std::set<std::string> declaredLabels(const std::filesystem::path& folder, const std::string& type);

// The moved block of one address, as terraform fmt writes it.
std::string movedBlock(const EarlierAddress& a);

// The import-script lines of the resource: a moved one is taken over from its earlier address
// when the state has that, else imported; an ambiguous one stops the script while the earlier
// address is in the state (it must be moved by hand), then is imported; a declared one is
// imported as any other.
std::string earlierImportLines(const EarlierAddress& a, EarlierFate fate);

}  // namespace tq::arm::tf
