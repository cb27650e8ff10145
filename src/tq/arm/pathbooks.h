#pragma once
// One VNet's route-table models, keyed by the name of the Azure route table each copies,
// in the order they were added.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tq/arm/pathbook.h"

namespace tq::arm {

class Pathbooks {
public:
    // Source route-table name -> model, in insertion order.
    using PathbookList = std::vector<std::pair<std::string, std::shared_ptr<Pathbook>>>;

    explicit Pathbooks(std::string vnetName) : vnetName_(std::move(vnetName)) {}

    const std::string& getVnetName() const { return vnetName_; }
    // The model of the route table `key`: a source route-table name, or a route table's
    // resource id (its name part is used). Null when none is held.
    std::shared_ptr<Pathbook> get(const std::string& key) const;
    // Keeps the model under its source table name (getId()); a model already held under that
    // name is replaced in place.
    void add(std::shared_ptr<Pathbook> model);
    int getPathbookCount() const { return static_cast<int>(rTables.size()); }

    PathbookList rTables;

private:
    std::string vnetName_;
};

}  // namespace tq::arm
