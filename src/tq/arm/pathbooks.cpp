#include "tq/arm/pathbooks.h"

#include "tq/core/Value.h"

namespace tq::arm {

namespace {
// A route table's resource id ends in ".../routeTables/<name>".
std::string tableName(const std::string& key) {
    auto slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}

bool isResourceId(const std::string& key) { return key.find('/') != std::string::npos; }

bool sameTable(const Pathbook& model, const std::string& key) {
    if (isResourceId(key) && !model.getSourceId().empty()) return toLower(model.getSourceId()) == toLower(key);
    return model.getId() == tableName(key);
}
}  // namespace

std::shared_ptr<Pathbook> Pathbooks::get(const std::string& key) const {
    for (const auto& entry : rTables)
        if (sameTable(*entry.second, key)) return entry.second;
    return nullptr;
}

void Pathbooks::add(std::shared_ptr<Pathbook> model) {
    const std::string key = model->getSourceId().empty() ? model->getId() : model->getSourceId();
    for (auto& entry : rTables)
        if (sameTable(*entry.second, key)) {
            entry = {model->getId(), std::move(model)};
            return;
        }
    const std::string name = model->getId();
    rTables.emplace_back(name, std::move(model));
}

}  // namespace tq::arm
