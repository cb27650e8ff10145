#pragma once
// Which azurerm release a version constraint installs. Terraform takes the newest release the
// constraint admits, so ">= 3.90" installs a 4.x provider and "~> 3.90" the last 3.x one; the
// attributes written for subnets and route tables must suit that release.
#include <string>

namespace tq::arm::tf {

struct ProviderRelease {
    long major = 3;
    long minor = 0;
    bool atLeast(long maj, long min) const { return major > maj || (major == maj && minor >= min); }
};

// The newest azurerm release admitted by `constraint` ("3.90.0", "~> 3.90", ">= 3.90, < 4.0").
// A constraint without an upper bound admits the newest major (4.x). A text with no version in
// it keeps the 3.x attribute names.
ProviderRelease newestAdmittedArmRelease(const std::string& constraint);

}  // namespace tq::arm::tf
