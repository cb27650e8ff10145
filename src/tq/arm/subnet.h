#pragma once
// One Azure subnet as discovery keeps it for the Terraform output.
#include <string>

#include "tq/core/Value.h"

namespace tq::arm {

class Subnet {
public:
    // subnet: the subnet object as Azure Resource Manager returns it (name, id, properties).
    explicit Subnet(Value subnet);

    void setProvider(const Value& provider) { provider_ = provider; }
    const Value& getProvider() const { return provider_; }

    std::string getName() const;
    std::string getId() const;
    // The subnet's prefixes in Azure's order: its address prefix, or else its prefix list.
    std::vector<std::string> getAddressPrefixes() const;
    // The Azure object as read.
    const Value& azure() const { return subnet_; }

    // The subnet's CIDR: its address prefix, else the first IPv4 prefix of its prefix list (the
    // first of any version without one), else None.
    Value cidr_block;

private:
    Value subnet_;
    Value provider_;
};

}  // namespace tq::arm
