#include "tq/arm/pathbooks.h"

namespace tq::arm {

namespace {
// A route table's resource id ends in ".../routeTables/<name>".
std::string tableName(const std::string& key) {
    auto slash = key.rfind('/');
    return slash == std::string::npos ? key : key.substr(slash + 1);
}
}  // namespace

std::shared_ptr<Pathbook> Pathbooks::get(const std::string& key) const {
    const std::string name = tableName(key);
    for (const auto& [n, model] : rTables)
        if (n == name) return model;
    return nullptr;
}

void Pathbooks::add(std::shared_ptr<Pathbook> model) {
    const std::string name = model->getId();
    for (auto& entry : rTables)
        if (entry.first == name) {
            entry.second = std::move(model);
            return;
        }
    rTables.emplace_back(name, std::move(model));
}

}  // namespace tq::arm
