// The run-level template context, the shared run context, alerts and the module folder.
#include "tq/arm/alert.h"
#include "tq/arm/basekit.h"
#include "tq/arm/discovery/Run.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/terraform.h"
#include "tq/res/NimbaraProviderVersion.h"

namespace tq::arm::discovery {

// Fills run.YAML from run.accounts_data. prepareAccount copies run.YAML into each account's
// accYaml, so these keys are what every account starts from.
void buildRunContext(Run& run) {
    const Value& data = run.accounts_data;
    const Value target_folder = at(at(data, "terraform"), "terraform_output");

    Value& YAML = run.YAML;
    // The context is replaced as a whole, not merged.
    YAML = Value::object();
    YAML["subnet_tags"] = Common::getSubnetTags(data);
    YAML["route_table_tags"] = Common::getPathbookTags(data);
    YAML["terraform_version"] = at(at(data, "terraform"), "terraform_version");
    YAML["nimbara_provider"] = at(at(data, "terraform"), "nimbara_provider");
    YAML["aws_provider"] = at(at(data, "terraform"), "aws_provider");
    YAML["arm_provider"] = at(at(data, "terraform"), "arm_provider");
    YAML["subscriptionMap"] = Common::getAzureSubscriptionInfo(data);
    YAML["default_route_table"] = Common::getPreStageDefaultPathbook(data);
    YAML["module_source"] = Common::getTerraformModuleSrcAttribute(data);
    YAML["regenerate_common_tf"] = Common::getReGenerateCommonTf(data);
    YAML["terraform"] = at(data, "terraform");

    // Registered once, before processAccounts looks up any account's credential.
    res::YamlContext().setSubscriptionMap(YAML["subscriptionMap"]);

    // Each pre_ flag stores lessThan's result for the configured nimbara_provider against a
    // literal version; 2.22.0, for example, would set pre_v2_22_3 but not pre_v2_21_0.
    const tq::res::NimbaraProviderVersion version(YAML["nimbara_provider"]);
    YAML["pre_v2_21_0"] = version.lessThan("2.21.0", "obsolete enable_active_mesh attribute if nimbara_provider >= 2.21.0");
    YAML["pre_v2_22_3"] = version.lessThan("2.22.3", "support max_hpe_performance attribute if nimbara_provider >= 2.22.3");
    YAML["pre_v2_23_0"] = version.lessThan(
        "2.23.0",
        "replace nimbara_segmentation_security_domain_association with nimbara_segmentation_network_domain_association "
        "if nimbara_provider >= 2.23.0");
    YAML["pre_v3_0_0"] = version.lessThan("3.0.0", "manage_transit_gateway_attachment is deprecated if nimbara_provider >= 3.0.0");

    // prepareAccount reads Alert::AlertTable to decide on the CPU quota check, so alerts must be
    // set up before processAccounts.
    Alert::setupAlerts(data);
    // Receives YAML with all the keys above already set.
    Common::readGlobalConfigOption(data, YAML);
    res::YamlContext().setGlobalContext(data);

    // Written once per run under terraform_output, before any account folder.
    Terraform::backend().generateModuleFolder(target_folder, YAML);
    Terraform::backend().generateModuleVersionsTf(target_folder, YAML);
}

}  // namespace tq::arm::discovery
