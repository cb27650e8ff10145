/*
 * Implements the cloud-neutral helpers of Common: finding the shipped data folder, reading the
 * YAML's label, type checks on options that log and return false instead of throwing, and per-VNet
 * gateway names and tags. The three gateway lookups share entryOf, which gives the VNet's mapping
 * or nullptr. A missing VNet, an entry that is not a mapping, or a missing key therefore falls
 * back to a default instead of failing. cut keeps the default spoke name within a code-point limit
 * without splitting a multi-byte UTF-8 character.
 */
#include "tq/CrossCloudBasekit.h"


#include <cstdlib>
#include <filesystem>

#include "tq/log/Logger.h"

#ifndef TQ_SOURCE_DATA_DIR
// The fallback data folder, used only when TQ_DATA_PATH is unset or empty and no installed data
// folder is found; a build may define it as another path.
#define TQ_SOURCE_DATA_DIR "data"
#endif

namespace tq::CrossCloudBasekit {

namespace fs = std::filesystem;

namespace {
log::Logger& logger() { return log::getLogger("tq.CrossCloudBasekit"); }

// The entry of a VNet, or nullptr when the mapping has none.
const Value* entryOf(const Value& vnetInYaml, const std::string& vnetName) {
    // has() is checked first, so a VNet absent from the mapping gives nullptr instead of reaching
    // at(). An entry that is present but not a mapping (a string, null) also gives nullptr, so
    // callers only ever index objects.
    if (!has(vnetInYaml, vnetName)) return nullptr;
    const Value& entry = at(vnetInYaml, vnetName);
    return entry.is_object() ? &entry : nullptr;
}

// UTF-8 safe cut to at most n code points.
std::string cut(const std::string& s, int n) {
    if (n <= 0) return "";
    size_t points = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (points == static_cast<size_t>(n)) return s.substr(0, i);
            ++points;
        }
    }
    // Reached when the string has at most n code points: it is returned unchanged.
    return s;
}

// Resolves the running program through /proc/self/exe and goes two folders up, so <prefix>/bin/tq
// maps to <prefix>/share/tq/data. The folder counts only if it has an azure_data sub-folder. Any
// failure (no /proc entry, missing folder) gives "", which get_data_path reads as "not installed".
std::string installedDataDir() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "";
    fs::path dir = exe.parent_path().parent_path() / "share" / "tq" / "data";
    return fs::is_directory(dir / "azure_data", ec) ? dir.string() : "";
}
}  // namespace

std::string Common::get_data_path() {
    // A TQ_DATA_PATH that is set but empty is ignored, like an unset one.
    if (const char* env = std::getenv("TQ_DATA_PATH"); env && *env) return env;
    if (auto installed = installedDataDir(); !installed.empty()) return installed;
    return TQ_SOURCE_DATA_DIR;
}

Value Common::getLabel(const Value& accounts_data) {
    if (!has(accounts_data, "label")) {
        log::getLogger("tq.arm.basekit").error("**Error** YAML missing 'label' definition");
        throw ProcessExit{1};
    }
    return at(accounts_data, "label");
}

bool Common::validateBoolean(const Value& scope, const Value& name, const Value& input) {
    if (input.is_boolean()) return true;
    logger().error("Invalid " + pyStr(scope) + " option " + pyStr(name) + ". Valid input is True or False");
    return false;
}

bool Common::validateString(const Value& scope, const Value& name, const Value& input) {
    if (input.is_string()) return true;
    logger().error("Invalid " + pyStr(scope) + " option " + pyStr(name) + ". Valid input is a string");
    return false;
}

// A spoke_gw_name that is present but null counts as missing. The default keeps room for the
// three-character suffix: with maxLength 50, a 60-character VNet name is cut to 47 code points and
// "-gw" is added. A maxLength of 3 or less leaves only "-gw".
Value Common::getSpokeGatewayName(const Value& vnetInYaml, const std::string& vnetName, int maxLength) {
    if (const Value* entry = entryOf(vnetInYaml, vnetName); entry && has(*entry, "spoke_gw_name") && !at(*entry, "spoke_gw_name").is_null())
        return at(*entry, "spoke_gw_name");
    const std::string suffix = "-gw";
    return cut(vnetName, maxLength - static_cast<int>(suffix.size())) + suffix;
}

// Unlike the spoke lookups, a transit_gw_name written as null is returned as that null; only an
// absent key gives the nullptr default.
Value Common::getTransitGatewayName(const Value& vnetInYaml, const std::string& vnetName) {
    if (const Value* entry = entryOf(vnetInYaml, vnetName); entry && has(*entry, "transit_gw_name"))
        return at(*entry, "transit_gw_name");
    return nullptr;
}

Value Common::getSpokeGatewayTags(const Value& vnetInYaml, const std::string& vnetName) {
    if (const Value* entry = entryOf(vnetInYaml, vnetName); entry && has(*entry, "spoke_gw_tags") && !at(*entry, "spoke_gw_tags").is_null())
        return at(*entry, "spoke_gw_tags");
    // Also reached when spoke_gw_tags is present but null.
    return Value::object();
}

}  // namespace tq::CrossCloudBasekit
