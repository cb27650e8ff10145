#pragma once
// Cloud-neutral helpers shared by the cloud-specific configuration classes: data folder, YAML
// kind label, option validation, gateway names and tags.
#include <string>
#include <utility>

#include "tq/core/Value.h"
#include "tq/logconf.h"

namespace tq::arm {
struct SwitchArgs;
}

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
    // Creates the account folder and makes it the Terraform writer's next folder and the
    // run's temporary path. The folder must be one plain name below terraform_output
    // (ValueError otherwise), so no name from outside leads elsewhere.
    static void setupTargetFolder(const Value& accounts_data, const std::string& input_file,
                                  const std::string& target_location);
    // `config.subnet_tags` / `config.route_table_tags` (tag -> value) as [{"Key", "Value"}];
    // empty when not configured.
    static Value getSubnetTags(const Value& accounts_data);
    static Value getPathbookTags(const Value& accounts_data);
    // `terraform.module_source`, else the module folder written next to the account folders.
    static Value getTerraformModuleSrcAttribute(const Value& accounts_data);
    // `terraform.regenerate_common_tf` as true/false (false when missing).
    static bool getReGenerateCommonTf(const Value& accounts_data);

    // --- switch-over ---
    // (controller user, password).
    static std::pair<std::string, std::string> getCtrlCredential(const tq::arm::SwitchArgs& args);
    // `switch_traffic.allow_vnet_cidrs`, every prefix when absent.
    static Value getAllowVpcCidr(const Value& accounts_data);
    // True while the VNet file's switch_traffic attribute is not true.
    static bool isBeforeSwitchTraffic(const std::string& vnetFilePath);
};

}  // namespace tq::CrossCloudBasekit
