// Base members used by the programs' start-up and account loops.
#include <filesystem>

#include "tq/CrossCloudBasekit.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/arm/terraform/Rendering.h"
#include "tq/log/Logger.h"

namespace fs = std::filesystem;

namespace tq::CrossCloudBasekit {

namespace {

// Turns config.<key>, a mapping from tag names to values, into a list of {"Key", "Value"} objects,
// each value rendered with pyStr. For example, {env: prod} gives [{"Key": "env", "Value":
// "prod"}]. A missing config section or key gives an empty list; a key that is present but not a
// mapping is refused with ValueError.
Value tagList(const Value& accounts_data, const char* key) {
    const Value tags = get(get(accounts_data, "config"), key);
    Value out = Value::array();
    if (tags.is_null()) return out;
    if (!tags.is_object()) throw ValueError(std::string("YAML config.") + key + " must map tag names to values");
    for (const auto& [k, v] : tags.items()) out.push_back(Value{{"Key", k}, {"Value", pyStr(v)}});
    return out;
}

}  // namespace

tq::logconf::Module Common::initLogLocation(const Value& accounts_data) {
    const Value out = get(accounts_data, "log_output");
    // A log_output that is not a string is rendered with pyStr; with none, logs go to ./log.
    const std::string folder = (out.is_null() ? std::string(".") : pyStr(out)) + "/log";
    if (!fs::exists(folder)) fs::create_directories(folder);
    // at() needs the handlers section and both handler entries to exist. The shared configuration
    // is edited in place before module() is called, so the module returned sees the new file
    // names.
    Value& handlers = at(tq::logconf::logging_config, "handlers");
    at(handlers, "logConsoleHandler")["filename"] = folder + "/tq.log";
    at(handlers, "alertHandler")["filename"] = folder + "/tq.alert.log";
    return tq::logconf::module();
}

void Common::logCommandOptions(const std::string& text) { tq::log::getLogger("tq").info(text); }

void Common::setupTargetFolder(const Value& accounts_data, const std::string& input_file, const std::string& target_location,
                               bool create) {
    (void)input_file;
    // root is terraform_output as text, and name is whatever follows root plus one more character.
    // Example: with root "out", "out/acct1" gives "acct1" and passes. "out/a/b", "out/..", "out"
    // and "outx/acct" are all refused. std::min keeps substr in range when the target is shorter
    // than root.
    const std::string root = pyStr(at(at(accounts_data, "terraform"), "terraform_output"));
    const std::string name = target_location.substr(std::min(target_location.size(), root.size() + 1));
    if (target_location.compare(0, root.size() + 1, root + "/") != 0 || name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\") != std::string::npos || name.find('\0') != std::string::npos) {
        throw ValueError("account folder '" + target_location + "' is not one plain folder name below " + root);
    }
    // Runs only after the name check; with create false (dry run) the folder is selected without
    // being made.
    if (create) fs::create_directories(target_location);
    // Both the globals and the file writer are pointed at the same folder, so the account's later
    // writes land in it.
    tq::arm::res::Globals::setAccountFolder(target_location);
    tq::arm::tf::FileWriter::setPreparedFolder(target_location);
}

Value Common::getSubnetTags(const Value& accounts_data) { return tagList(accounts_data, "subnet_tags"); }

Value Common::getPathbookTags(const Value& accounts_data) { return tagList(accounts_data, "route_table_tags"); }

Value Common::getTerraformModuleSrcAttribute(const Value& accounts_data) {
    const Value src = get(get(accounts_data, "terraform"), "module_source");
    if (src.is_string() && !src.get<std::string>().empty()) return src;
    // An empty or non-string module_source falls back to the relative path ../<module folder>,
    // which resolves correctly only while the account folder sits next to the module folder.
    return std::string("../") + tq::arm::tf::kModuleFolderName;
}

bool Common::getReGenerateCommonTf(const Value& accounts_data) {
    // Only values that pyEqualsTrue accepts give true; a missing key is read as false.
    return pyEqualsTrue(get(get(accounts_data, "terraform"), "regenerate_common_tf", false));
}

}  // namespace tq::CrossCloudBasekit
