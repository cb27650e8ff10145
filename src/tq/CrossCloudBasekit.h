#pragma once
// Cloud-neutral helpers shared by the cloud-specific configuration classes: data folder, YAML
// kind label, option validation, gateway names and tags.
#include <optional>
#include <string>
#include <utility>

#include "tq/core/Value.h"
#include "tq/logconf.h"

namespace tq::CrossCloudBasekit {

class Common {
public:
    // Longest gateway name the controller accepts.
    static constexpr int VPC_NAME_MAX_LENGTH = 50;

    // Folder holding the shipped data files: $TQ_DATA_PATH when set, else the installed data
    // folder (<prefix>/share/tq/data next to the program), else the source tree's data/.
    static std::string get_data_path();

    // The kind label of a YAML file: its top-level key `label`. A file without it (or one that
    // is not a mapping) is refused: error line, then ProcessExit{1}.
    static Value getLabel(const Value& accounts_data);

    // Option checks: true when `input` has the expected type; otherwise an error line naming
    // the scope and option, and false. The value itself is never changed.
    static bool validateBoolean(const Value& scope, const Value& name, const Value& input);
    static bool validateString(const Value& scope, const Value& name, const Value& input);

    // Gateway names and tags of a VNet from its YAML entry (vnetInYaml: VNet name -> entry).
    // A VNet without an entry, or an entry without the key, gets the default; none of these
    // throws.
    //   spoke: `spoke_gw_name` as written, else "<vnet>-gw" cut to maxLength characters
    //   transit: `transit_gw_name` as written, else None
    //   tags: `spoke_gw_tags` as written, else an empty mapping
    static Value getSpokeGatewayName(const Value& vnetInYaml, const std::string& vnetName, int maxLength);
    static Value getTransitGatewayName(const Value& vnetInYaml, const std::string& vnetName);
    static Value getSpokeGatewayTags(const Value& vnetInYaml, const std::string& vnetName);

    // --- run set-up and output folders (CrossCloudBasekit_discovery.cpp) ---
    // Points the two log files at <log_output>/log (default "."), creating the folder.
    static tq::logconf::Module initLogLocation(const Value& accounts_data);
    // Writes the command record to the log at info.
    static void logCommandOptions(const std::string& text);
    // Creates the account folder and makes it the Terraform writer's next folder; its record
    // folder (Globals::RECORD_FOLDER inside it) becomes the run's temporary path. The folder must be one plain name below terraform_output
    // (ValueError otherwise), so no name from outside leads elsewhere. With `create` false (a
    // dry run) a missing folder is selected without being made.
    static void setupTargetFolder(const Value& accounts_data, const std::string& input_file,
                                  const std::string& target_location, bool create = true);
    // `config.subnet_tags` / `config.route_table_tags` (tag -> value) as [{"Key", "Value"}];
    // empty when not configured.
    static Value getSubnetTags(const Value& accounts_data);
    static Value getPathbookTags(const Value& accounts_data);
    // `terraform.module_source`, else the module folder written next to the account folders.
    static Value getTerraformModuleSrcAttribute(const Value& accounts_data);
    // `terraform.regenerate_common_tf` as true/false (false when missing).
    static bool getReGenerateCommonTf(const Value& accounts_data);

    // --- the switch-over's base members (CrossCloudBasekit_switch.cpp) ---
    // The controller user (ctrlUser, given by --ctrl_user; else TQ_CTRL_USER) and password
    // (TQ_CTRL_PASSWORD, else a prompt without echo when standard input is a terminal). Neither
    // source: an error line and ProcessExit{1}. The password is never logged.
    static std::pair<std::string, std::string> getCtrlCredential(const std::optional<std::string>& ctrlUser);
    // `switch_traffic.allow_vnet_cidrs` as a list of network texts, each checked strictly;
    // absent (or null): every prefix, ["0.0.0.0/0", "::/0"]. An entry that is no network, or a
    // value that is no list: an error line naming it and ProcessExit{1}.
    static Value getAllowVpcCidr(const Value& accounts_data);
    // True while the VNet file (full path) does not have `switch_traffic = true`. A missing or
    // unreadable file refuses the VNet: an error line naming it, and false.
    static bool isBeforeSwitchTraffic(const std::string& vnetTfPath);
    // True when a VNet file's text has `switch_traffic = true`, as isBeforeSwitchTraffic reads it.
    static bool isMarkedSwitched(const std::string& vnetTfText);
    // The spoke gateway name that the VNet file must carry so that the switch-over finds the
    // gateway: unless `configure_gw_name` equals true, the name derived from the VNet's location (the
    // context's `location`, else the location whose display name is its `region`) and its
    // `nbra_cidr`; otherwise the context's `spoke_gw_name`, or None when the VNet's entry in the
    // run's YAML (YamlContext's whole configuration, found by the context's `subscriptionId` and
    // `vnet_name`) has no `spoke_gw_name`: the switch-over would stop on that VNet. A location
    // without a short code is a ValueError naming the location and the option to set.
    static Value getSwitchSpokeGatewayName(const Value& vnetContext);
};

}  // namespace tq::CrossCloudBasekit
