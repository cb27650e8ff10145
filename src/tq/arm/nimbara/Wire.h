#pragma once
// The controller client's one request step: form-encoded POST of an action, the dry-run gate,
// the resend rule, secrets kept out of every text, and the reply decoded.
#include <string>
#include <utility>
#include <vector>

#include "tq/core/Value.h"

namespace tq::arm::nimbara_wire {

// Form fields in the order sent; the first is "action".
using Fields = std::vector<std::pair<std::string, std::string>>;

inline const std::string kLoggerName = "tq.arm.nimbara";

// Sends the action to api_endpoint_url and returns the decoded reply ({"return", ...}), also
// when it says "return": false. A changing action in a dry run is logged and not sent: the
// reply is then {"return": true, "results": null}.
Value send(const std::string& api_endpoint_url, const Fields& fields);

// Raises tq::Error "controller action <action> failed: <reason>" unless "return" is true.
const Value& expectOk(const Value& reply, const std::string& action);

// The fields as they may be shown: the password and the CID replaced by "***".
std::string shownFields(const Fields& fields);

}  // namespace tq::arm::nimbara_wire
