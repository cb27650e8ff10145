// Target folders, the log folder and the log banners.
#include <filesystem>

#include "tq/arm/basekit.h"
#include "tq/azure/Attrs.h"
#include "tq/arm/basekit/log.h"
#include "tq/arm/terraform/Rendering.h"

namespace tq::arm {

namespace {

// The account folder's own name comes from the configuration; it must stay one folder below
// the output root.
std::string folderName(const Value& v, const char* key) {
    const std::string name = pyStr(v);
    // Rejects empty, '.', '..' and names containing '/' or NUL, so that root/name always stays a
    // single folder directly under the output root.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        throw ValueError(std::string("'") + key + "' " + pyRepr(name) + " cannot name an account folder");
    // The module folder sits beside the account folders: an account folder of its name would
    // overwrite the module. Letter case aside, as a file system or bucket may ignore it.
    if (toLower(name) == toLower(tf::kModuleFolderName))
        throw ValueError(std::string("'") + key + "' " + pyRepr(name) +
                         " cannot name an account folder: it is the name of the Terraform module's folder beside the account folders");
    return name;
}

// Banner rules are 45 characters wide: '+' frames subscriptions, '-' frames VNets and route
// tables.
const std::string kPlusLine(45, '+');
const std::string kDashLine(45, '-');
}  // namespace

// Builds root/<folder>, where root is terraform.terraform_output. If account_folder is 'name' in
// any letter case, the account name is used; if it is 'id' or absent, sub_id is used. For example,
// account_folder 'Name' with account_name 'prod' gives '<output>/prod'.
std::string Common::getTargetLocation(const Value& subscriptionInfo, const Value& accounts_data) {
    const Value& terraform = at(accounts_data, "terraform");
    const std::string root = pyStr(at(terraform, "terraform_output"));
    auto byId = [&] { return root + "/" + folderName(at(subscriptionInfo, "sub_id"), "sub_id"); };
    if (!has(terraform, "account_folder")) return byId();
    const Value& folder = at(terraform, "account_folder");
    // A null account_folder falls through to the logged fallback below, while a non-string value
    // throws.
    if (!folder.is_null()) {
        if (!folder.is_string())
            throw TypeError("'account_folder' of 'terraform' must be name or id, got " + pyStr(folder));
        const std::string lower = toLower(folder.get<std::string>());
        if (lower == "name") return root + "/" + folderName(at(subscriptionInfo, "account_name"), "account_name");
        if (lower == "id") return byId();
    }
    // An unrecognised value does not stop the run: it is logged and the subscription id is used
    // instead.
    basekitLogger().error("**Error** unknown account_folder value: " + pyStr(folder) + ", use default subscription ID as folder name");
    return byId();
}

// A missing log_output becomes './' with a warning; a present value is returned unchecked, even
// when it is null.
Value Common::getLogFolder(const Value& yamlObj) {
    if (!has(yamlObj, "log_output")) {
        basekitLogger().warning("**Alert** output folder attribute log_output not defined, default to \"./\"");
        return "./";
    }
    return at(yamlObj, "log_output");
}

tq::logconf::Module Common::intLogLocationMgmtVnetCidr(const Value& accounts_data) {
    const std::string folder = pyStr(at(accounts_data, "log_output")) + "/log";
    std::error_code ec;
    // symlink_status makes a symlink at the path count as existing even if it dangles, so nothing
    // is created over it; a failed creation throws with the folder name.
    if (!std::filesystem::exists(std::filesystem::symlink_status(folder, ec))) {
        std::filesystem::create_directories(folder, ec);
        if (ec) throw ValueError("cannot create log folder " + folder + ": " + ec.message());
    }
    // Both file handlers of the shared logging config are pointed into <log_output>/log before the
    // module is returned.
    Value& handlers = at(tq::logconf::logging_config, "handlers");
    at(handlers, "logConsoleHandler")["filename"] = folder + "/tq.log";
    at(handlers, "alertHandler")["filename"] = folder + "/tq.alert.log";
    return tq::logconf::module();
}

// Subscription banners go out at warning level, whereas VNet and route-table banners use info.
void Common::logSubscription(const Value& id) {
    const std::string text = pyStr(id);
    auto& log = basekitLogger();
    for (const std::string& line : {std::string(), kPlusLine, std::string(), "    Subscription ID :  " + text, std::string(), kPlusLine, std::string()})
        log.warning(line);
}

void Common::logVnetHeader(const Value& vnet) {
    // Read everything first, so a record missing a field writes no partial banner.
    const std::string name = pyStr(at(vnet, "name"));
    const std::string region = pyStr(at(vnet, "location"));
    // The resource group is the RG_I part of the VNet's resource id.
    const std::string rg = idPart(pyStr(at(vnet, "id")), RG_I);
    const Value prefixList = azure::attr(vnet, "address_space.address_prefixes");
    if (prefixList.is_null()) throw KeyError("VNet " + name + " has no address_space.address_prefixes");
    const std::string prefixes = pyStr(prefixList);
    auto& log = basekitLogger();
    for (const std::string& line :
         {std::string(), kDashLine, std::string(), "    Vnet Name : " + name, "    CIDRs     : " + prefixes,
          "    Region    : " + region, "    RG        : " + rg, std::string(), kDashLine, std::string()})
        log.info(line);
}

void Common::logPathbookHeader() {
    auto& log = basekitLogger();
    for (const std::string& line : {std::string(), kDashLine, std::string(), std::string("    Route Tables"), std::string(), kDashLine, std::string()})
        log.info(line);
}

}  // namespace tq::arm
