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
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tq/core/TerraformFolder.h"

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

// The labels of the resources of `type` that the folder's Terraform files declare, the files
// and their text taken as Terraform takes them (tq/core/TerraformFolder.h). A file that cannot
// be read as its syntax is searched for the plain `resource "type" "label"` form instead.
std::set<std::string> declaredLabels(const std::filesystem::path& folder, const std::string& type);

// The moved block of one address, as terraform fmt writes it.
std::string movedBlock(const EarlierAddress& a);

// A subnet resource that the account folder declares: its label now, the label earlier releases
// gave it (the same label when that did not change) and its Azure id ("" when unknown).
struct FolderSubnet {
    std::string label, earlier, id, owner;
    bool thisRun = false;  // declared by this run: its own import line is in the script
};

// A moved block that the folder's moved-block file holds: its two addresses when both are of a
// plain form ("type.label", "module.name"), or, for another form (an instance, a resource in a
// module), its text as it stands (with `from` as written, to order it by).
struct MovedBlock {
    std::string from, to, text;
};

// What one Terraform file of the folder declares, read in any layout Terraform accepts: its
// azurerm_subnet resources, whose ids the subscription completes ("" leaves them unknown), and
// every address it declares: resources ("type.label"), data sources ("data.type.label") and
// module calls ("module.name"). A subnet block whose names are not written out plainly keeps
// its own label as its earlier one: nothing is computed to move to it. Throws hcl::SyntaxError
// when the text is not HCL.
struct FolderFile {
    std::vector<FolderSubnet> subnets;
    std::set<std::string> addresses;
    std::vector<MovedBlock> moves;  // of a file in JSON syntax only (see readJsonFolderFile)
};
FolderFile readFolderFile(const std::string& text, const std::string& subscription);
// A file in Terraform's JSON syntax that cannot be read reliably. `remedy` says what to do
// about it when that is not to make it a file Terraform accepts ("" then).
class ConfigFileError : public std::runtime_error {
public:
    explicit ConfigFileError(const std::string& what, std::string remedy = "")
        : std::runtime_error(what), remedy_(std::move(remedy)) {}
    const std::string& remedy() const { return remedy_; }

private:
    std::string remedy_;
};
// The same of a file in Terraform's JSON syntax (`*.tf.json`), with its moved blocks; a string
// value counts as written out plainly when it holds no template sequence. Throws
// ConfigFileError when the text is not JSON, or holds a construct that cannot be read reliably
// (a key given twice, a block that is not an object).
FolderFile readJsonFolderFile(const std::string& text, const std::string& subscription);
// One configuration file of the folder, its text as Terraform reads it, in its own syntax.
// Throws hcl::SyntaxError or ConfigFileError as above, std::runtime_error when it cannot be
// read at all.
FolderFile readConfigFile(const tffolder::ConfigFile& file, const std::string& subscription);

// Throws hcl::SyntaxError when the text is not HCL.
std::vector<MovedBlock> readMovedBlocks(const std::string& text);

// The subnet an azurerm_subnet block at `label` declares, from its name, resource group and
// the parts of its virtual_network_name reference, each nullopt when not written out plainly.
FolderSubnet subnetDeclaredAt(const std::string& label, const std::optional<std::string>& name,
                              const std::optional<std::string>& resourceGroup,
                              const std::optional<std::vector<std::string>>& vnetReference, const std::string& subscription);

// What the subnets of the whole folder need across releases, whichever run wrote each VNet:
// an earlier address keeps its moved block while its new address is declared, it is not, and
// it was the address of one subnet only. A block of `previous` (the file as the folder holds
// it) stays while its new address is in `declaredAddresses` and its earlier one is not, unless
// a block made now starts or ends at one of them; one of another form stays as it is.
struct SubnetMoves {
    std::string movedBlocks;   // subnet-moves.tf without its heading; "" when none
    std::string earlierLines;  // the import script's first step (ImportScripts.h), "" when none
    // Imports of subnets of other runs at an earlier address the first step may empty.
    std::string importLines;
    std::vector<FolderSubnet> ambiguous;  // subnets of this run whose earlier address had several
};
SubnetMoves subnetMoves(const std::vector<FolderSubnet>& folder, const std::vector<MovedBlock>& previous = {},
                        const std::set<std::string>& declaredAddresses = {});

// The import-script lines of the resource: a moved one is taken over from its earlier address
// when the state has that, else imported; an ambiguous one stops the script while the earlier
// address is in the state (it must be moved by hand), then is imported; a declared one is
// imported as any other.
std::string earlierImportLines(const EarlierAddress& a, EarlierFate fate);

}  // namespace tq::arm::tf
