// Name templates of copied and main route tables.
#include "tq/arm/basekit.h"
#include "tq/arm/res/YamlContext.h"

namespace tq::arm {

namespace {
const std::string& textOf(const Value& v, const char* what) {
    if (!v.is_string()) throw TypeError(std::string(what) + " must be a text, got " + pyStr(v));
    return v.get_ref<const std::string&>();
}
}  // namespace

// Applies the transforms in list order to one running name. A 'base' item restarts the name from
// its template, with each {key} of iDict filled in. A 'replace' item swaps the old text for the
// new one. Other keys are ignored. For example, base '{vnet}-rt' followed by replace 'rt,table'
// with vnet 'hub' gives 'hub-table'.
std::string Common::transformName(const Value& transforms, const Value& iDict) {
    std::string name;
    if (!transforms.is_array()) throw TypeError("name transforms must be a list, got " + pyStr(transforms));
    for (const auto& item : transforms) {
        const Value& kind = at(item, "key");
        if (kind == "base") {
            const Value& value = at(item, "value");
            // With no placeholders to fill, the template is taken as text as it stands, even when
            // it is not a string.
            if (iDict.empty()) {
                name = pyStr(value);
                continue;
            }
            name = textOf(value, "a 'base' name template");
            for (auto it = iDict.begin(); it != iDict.end(); ++it)
                name = pyReplace(name, "{" + it.key() + "}", textOf(it.value(), "the placeholder text"));
        } else if (kind == "replace") {
            auto parts = pySplit(textOf(at(item, "value"), "a 'replace' value"), ",");
            // Only the first two comma-separated parts are used; any further parts are ignored.
            if (parts.size() < 2) throw IndexError("a 'replace' value needs an old and a new text separated by ','");
            name = pyReplace(name, parts[0], parts[1]);
        }
    }
    return name;
}

Value Common::getMainTablePrefix(const Value& vnetName) {
    Value transforms = res::YamlContext().getGlobalContext("configure_main_route_table_prefix");
    // No configured transforms gives null, which means no prefix or custom name applies.
    if (pyLen(transforms) == 0) return nullptr;
    return transformName(transforms, Value{{"vnet", vnetName}});
}

Value Common::getCustomizedPathbookName(const std::string& key, const Value& vnetName, const Value& subnetName,
                                        const Value& rtbName) {
    Value transforms = res::YamlContext().getGlobalContext(key);
    if (pyLen(transforms) == 0) return nullptr;
    return transformName(transforms, Value{{"vnet", vnetName}, {"snet", subnetName}, {"rtb", rtbName}});
}

}  // namespace tq::arm
