// Start-up data and the YAML kind check.
#include <fstream>
#include <iostream>

#include "tq/arm/basekit.h"
#include "tq/arm/core/config.h"
#include "tq/log/Escape.h"

namespace tq::arm {

// Reads input.json under the data path and sets REGION and AZURE_SUBNET from it; a file that
// cannot be opened, or text that is not valid JSON, becomes a ValueError naming the path.
void Common::loadInputJson() {
    const std::string path = get_data_path() + "/azure_data/input.json";
    std::ifstream in(path);
    if (!in) throw ValueError("cannot read data file " + path);
    Value doc;
    try {
        doc = Value::parse(in);
    } catch (const nlohmann::json::exception& e) {
        throw ValueError("data file " + path + " is not valid JSON: " + e.what());
    }
    REGION = at(doc, "REGION");
    AZURE_SUBNET = at(doc, "AZURE_SUBNET");
}

// Goes through the same YAML loader as every other read, so the tag, merge, duplicate-key and
// value-kind checks apply here too.
Value Common::convert_yaml_to_json(const std::string& file_path) {
    return core::dump_to_dict(core::load_from_yaml(std::filesystem::path(file_path)));
}

// The label is escaped before printing so that control characters in the file cannot garble the
// alert line.
void Common::expectYamlType(const Value& accounts_data, const std::string& expectYamlFile) {
    Value label = getLabel(accounts_data);
    if (label == Value(expectYamlFile)) return;
    std::cout << "**Alert** Expect YAML for " << expectYamlFile << ", got " << log::escapeControl(pyStr(label)) << " instead!"
              << std::endl;
    throw ProcessExit{0};
}

}  // namespace tq::arm
