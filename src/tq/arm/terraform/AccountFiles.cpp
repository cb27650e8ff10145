// Common files of an account folder: versions, providers, variables, their values and the
// optional main file (state backend and controller account onboarding).
#include "tq/arm/terraform/Rendering.h"
#include "tq/log/Logger.h"

namespace tq::arm::tf {

// Missing version flags count as false.
ProviderFlags ProviderFlags::fromContext(const Value& ctx) {
    ProviderFlags f;
    f.pre_v2_21_0 = pyTruthy(get(ctx, "pre_v2_21_0", false));
    f.pre_v2_22_3 = pyTruthy(get(ctx, "pre_v2_22_3", false));
    f.pre_v3_0_0 = pyTruthy(get(ctx, "pre_v3_0_0", false));
    const Value arm = get(ctx, "arm_provider");
    // Without arm_provider, f.arm keeps its default release.
    if (!arm.is_null()) f.arm = newestAdmittedArmRelease(pyStr(arm));
    // E.g. an admitted 4.x release enables the BGP attribute, while 3.x does not.
    f.armBgpEnabledAttribute = f.arm.major >= 4;
    return f;
}

// Null, or the text "none" in any case, gives the fallback. Booleans pass through unchanged. Other
// text is true only for true, yes, on or 1 in any case, so "2" or "enabled" gives false.
bool optionFlag(const Value& v, bool fallback) {
    if (v.is_null()) return fallback;
    if (v.is_boolean()) return v.get<bool>();
    const std::string s = toLower(pyStr(v));
    if (s == "none") return fallback;
    return s == "true" || s == "yes" || s == "on" || s == "1";
}

// The reference matches the alias providerTf writes: both pass the alias through tfLabel.
std::string azurermProvider(const Value& alias) {
    if (alias.is_null()) return "azurerm";
    return "azurerm." + tfLabel(pyStr(alias));
}

std::string moduleVersionsTf(const Value& ctx) {
    std::string t = "terraform {\n";
    t += "  required_providers {\n";
    // The provider versions are written as quoted constraints, exactly as the context gives them.
    t += "    azurerm = {\n      source  = \"hashicorp/azurerm\"\n      version = " + hcl::quote(pyStr(at(ctx, "arm_provider"))) + "\n    }\n";
    t += "    nimbara = {\n      source  = \"nimbara/nimbara\"\n      version = " + hcl::quote(pyStr(at(ctx, "nimbara_provider"))) + "\n    }\n";
    t += "  }\n}\n";
    return t;
}

std::string providerTf(const Value& ctx) {
    std::string t;
    t += "# The service principal comes from the ARM_CLIENT_ID / ARM_TENANT_ID / ARM_CLIENT_SECRET\n";
    t += "# environment variables; no secret is written here.\n";
    t += "provider \"azurerm\" {\n";
    const Value alias = get(ctx, "provider");
    hcl::Attributes azurerm(2);
    // The alias is written only when the context names a provider. The subscription always comes
    // from var.subscription_id.
    if (!alias.is_null()) azurerm.add("alias", hcl::quote(tfLabel(pyStr(alias))));
    t += azurerm.add("subscription_id", "var.subscription_id").text();
    t += "  features {}\n";
    t += "}\n\n";

    const Value access = get(ctx, "tf_controller_access");
    // SSM mode needs tf_controller_access to be an object whose mode is "ssm" in any case. Any
    // other shape falls back to the variables.
    const bool ssm = access.is_object() && toLower(pyStr(get(access, "mode", ""))) == "ssm";
    if (ssm) {
        t += "provider \"aws\" {\n";
        // An aliased aws provider serves only the two parameter lookups, in the region the access
        // settings give.
        t += hcl::Attributes(2).add("alias", "\"ssm\"").add("region", hclText(get(access, "ssm_region"))).text();
        t += "}\n\n";
        t += "data \"aws_ssm_parameter\" \"controller_username\" {\n";
        t += hcl::Attributes(2).add("provider", "aws.ssm").add("name", hclText(get(access, "username_ssm_path"))).text();
        t += "}\n\n";
        t += "data \"aws_ssm_parameter\" \"controller_password\" {\n";
        t += hcl::Attributes(2)
                 .add("provider", "aws.ssm")
                 .add("name", hclText(get(access, "password_ssm_path")))
                 .add("with_decryption", "true")
                 .text();
        t += "}\n\n";
    }
    t += "provider \"nimbara\" {\n";
    hcl::Attributes nimbara(2);
    nimbara.add("controller_ip", "var.controller_ip");
    // The controller login comes from the decrypted SSM parameters in SSM mode, and otherwise from
    // the sensitive variables that variablesTf declares.
    if (ssm) {
        nimbara.add("username", "data.aws_ssm_parameter.controller_username.value");
        nimbara.add("password", "data.aws_ssm_parameter.controller_password.value");
    } else {
        nimbara.add("username", "var.controller_username");
        nimbara.add("password", "var.controller_password");
    }
    t += nimbara.text();
    t += "}\n";
    return t;
}

// Declares every variable that providerTf, tfvars and mainTf reference. The login and application
// key default to null, so they need not be given.
std::string variablesTf() {
    return R"HCL(variable "subscription_id" {
  type = string
}

variable "controller_ip" {
  type = string
}

variable "account_name" {
  type = string
}

# Controller login: give them as TF_VAR_controller_username / TF_VAR_controller_password.
variable "controller_username" {
  type      = string
  default   = null
  sensitive = true
}

variable "controller_password" {
  type      = string
  default   = null
  sensitive = true
}

# Client secret of the subscription's service principal, for the controller account
# (TF_VAR_arm_application_key); used only when the account is onboarded here.
variable "arm_application_key" {
  type      = string
  default   = null
  sensitive = true
}
)HCL";
}

// Writes only the three required values, in a fixed order, each rendered by hclText.
std::string tfvars(const Value& vars) {
    return hcl::Attributes(0)
        .add("account_name", hclText(at(vars, "account_name")))
        .add("controller_ip", hclText(at(vars, "controller_ip")))
        .add("subscription_id", hclText(at(vars, "subscription_id")))
        .text();
}

std::string mainTf(const Value& ctx) {
    // Returns an empty string when the main file is not required; a required one is never empty.
    if (!pyTruthy(get(ctx, "isMainTfRequired", false))) return "";
    std::string t;
    const Value terraform = get(ctx, "terraform", Value::object());
    // The S3 backend needs enable_s3_backend to equal true. tf_cloud counts only as an object
    // holding both organization and workspace.
    const bool s3Backend = pyEqualsTrue(get(terraform, "enable_s3_backend", false));
    const Value cloud = get(ctx, "tf_cloud");
    const bool cloudBlock = cloud.is_object() && has(cloud, "organization") && has(cloud, "workspace");
    const Value info = get(ctx, "subscriptionInfo", Value::object());
    // The folder is account_name, else sub_id, else "account", passed through tfName. E.g.
    // account_name "prod" gives the state key "terraform-state/prod/terraform.tfstate".
    const std::string folder = tfName(pyStr(get(info, "account_name", get(info, "sub_id", "account"))));
    // When both S3 and tf_cloud are configured, only a warning is logged; no backend block of
    // either kind is written here.
    if (s3Backend && cloudBlock) {
        log::getLogger("tq").warning("  **Alert** tf_cloud is configured, the S3 backend is not written");
    } else if (s3Backend) {
        // Bucket and region come with "terraform init -backend-config=...".
        t += "terraform {\n  backend \"s3\" {\n";
        t += hcl::Attributes(4).add("key", hcl::quote("terraform-state/" + folder + "/terraform.tfstate")).text();
        t += "  }\n}\n\n";
    }
    // The account is onboarded only when onboard_account equals true. The directory and
    // application ids come from subscriptionInfo, and the secret comes from
    // var.arm_application_key.
    if (pyEqualsTrue(get(ctx, "onboard_account", false))) {
        t += "resource \"nimbara_account\" \"account\" {\n";
        t += hcl::Attributes(2)
                 .add("account_name", "var.account_name")
                 .add("cloud_type", "8")
                 .add("arm_subscription_id", "var.subscription_id")
                 .add("arm_directory_id", hclText(get(info, "dir_id")))
                 .add("arm_application_id", hclText(get(info, "app_id")))
                 .add("arm_application_key", "var.arm_application_key")
                 .text();
        t += "}\n";
    }
    // A required main file with nothing to manage still gets a comment line, so the text is never
    // empty.
    if (t.empty()) t = "# Nothing account-wide to manage here.\n";
    return t;
}

}  // namespace tq::arm::tf
