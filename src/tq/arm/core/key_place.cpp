/*
 * Finds the line of a path's last key by loading the file again with yaml-cpp and walking it one
 * step at a time. An index step enters a list item; a key step scans the mapping for a scalar key
 * with that text and records its line. A step of the wrong kind, an index past the end, a key not
 * written there, or any yaml-cpp error gives the file name alone. Index steps never update the
 * line.
 */
#include "tq/arm/core/key_place.h"

#include <yaml-cpp/yaml.h>

namespace tq::arm::core {

std::string keyPlace(const std::filesystem::path& file, const std::vector<KeyStep>& path) {
    const std::string name = file.string();
    try {
        // Nodes are moved along with reset(): assigning one node to another would change the
        // document instead.
        YAML::Node node = YAML::LoadFile(name);
        int line = -1;
        for (const KeyStep& step : path) {
            if (const auto* index = std::get_if<std::size_t>(&step)) {
                if (!node.IsSequence() || *index >= node.size()) return name;
                const YAML::Node item = node[*index];
                node.reset(item);
                continue;
            }
            if (!node.IsMap()) return name;
            const std::string& key = std::get<std::string>(step);
            YAML::Node next;
            bool found = false;
            for (auto it = node.begin(); it != node.end(); ++it) {
                // The scan does not stop at a match, so the last matching key sets both the line
                // and the next node.
                if (it->first.IsScalar() && it->first.Scalar() == key) {
                    line = it->first.Mark().line;
                    next.reset(it->second);
                    found = true;
                }
            }
            if (!found) return name;
            node.reset(next);
        }
        return line < 0 ? name : name + ", line " + std::to_string(line + 1);
    } catch (const YAML::Exception&) {
        return name;
    }
}

}  // namespace tq::arm::core
