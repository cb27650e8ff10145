#pragma once
// One VNet's route-table models, in the order they were added. A model that knows the resource
// id of the table it copies is keyed by that id (compared without regard to letter case, as
// Azure compares ids): a namesake in another resource group is another table. A model without
// one is keyed by the table's name.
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
    // The model of the route table `key`: a route table's resource id (the model copying that
    // table; a model without a source id is matched on the id's name part), or a source
    // route-table name. Null when none is held.
    std::shared_ptr<Pathbook> get(const std::string& key) const;
    // Keeps the model under its source id, or under its source table name (getId()) when it has
    // none; a model already held under that key is replaced in place.
    void add(std::shared_ptr<Pathbook> model);
    int getPathbookCount() const { return static_cast<int>(rTables.size()); }

    PathbookList rTables;

private:
    std::string vnetName_;
};

}  // namespace tq::arm
