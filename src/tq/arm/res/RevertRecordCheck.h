#pragma once
// The checks of a revert record read back, section by section: each throws RevertRecordError
// with the one line that names the first damage and where it sits.
#include <optional>
#include <string>
#include <vector>

#include "tq/arm/res/RevertRecord.h"

namespace tq::arm::res::record_check {

// The whole record, in the order a revert relies on its sections; `requireSections` makes a
// missing section one of the sections the revert cannot do without a damage.
void checkRecord(const Value& record, bool requireSections);

// One entry of a section, as the section holds it.
long long fileSize(const std::string& section, const std::string& key, const Value& entry);
FileDigest fileDigest(const std::string& section, const std::string& key, const Value& entry);
std::vector<std::string> cidrs(const std::string& section, const std::string& key, const Value& entry);
Value list(const std::string& section, const std::string& key, const Value& entry);
std::optional<std::string> routeTableId(const std::string& section, const std::string& key, const Value& entry);
GatewayNames gatewayNames(const std::string& section, const std::string& key, const Value& entry);

}  // namespace tq::arm::res::record_check
