#pragma once
// The controller's Terraform provider version configured for a run, compared with the release
// that introduced or retired a provider attribute.
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace tq::res {

class NimbaraProviderVersion {
public:
    // `configured` is the YAML value: "2.22.1", a constraint such as "~> 3.1", or a number (3.0).
    // The first dotted number in its text is the version; ValueError when there is none.
    explicit NimbaraProviderVersion(const Value& configured);

    // True when the configured version is below `version` ("2.21.0"); missing components count
    // as 0, so "3" equals "3.0.0". `note` says why the caller asks and changes nothing.
    bool lessThan(const std::string& version, const std::string& note = "") const;

    const std::vector<long>& parts() const { return parts_; }

    // The dotted numbers of a version text; ValueError when the text holds none.
    static std::vector<long> parse(const std::string& text);

private:
    std::vector<long> parts_;
};

}  // namespace tq::res
