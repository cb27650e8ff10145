#pragma once
// The controller client's requests: form-encoded POST of an action through the controller's
// pipeline (the shared write gate, logging with secrets masked, the retry step with the
// resend rule), a lost answer confirmed from the controller's state, and the reply decoded.
#include <chrono>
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
// reply is then {"return": true, "results": null}. A changing action whose answer is lost
// (no answer in its time, a dropped connection, 504) is not sent again: the controller's state
// is read until it shows the action done ({"return": true, "results": null, "confirmed": true})
// or the action's time has passed again (an error).
Value send(const std::string& api_endpoint_url, const Fields& fields);

// Raises tq::Error "controller action <action> failed: <reason>" unless "return" is true.
const Value& expectOk(const Value& reply, const std::string& action);

// The reply's reason as one line: a text as it is, any other shape as compact JSON.
std::string reasonOf(const Value& reply);

// The fields as they may be shown: the password and the CID replaced by "***".
std::string shownFields(const Fields& fields);

// The text, or every text and key of the value, with the request's password and CID replaced
// by "***" in each form a peer may echo them: as sent, form-encoded (either hex case, "+" or
// "%20" for a blank) and JSON-escaped.
std::string withoutSecrets(std::string text, const Fields& fields);
Value valueWithoutSecrets(const Value& value, const Fields& fields);

// Whether the controller's state shows the changing action of `fields` done. Throws when it
// cannot tell (a failed read) or when the action has no state to read.
bool stateShowsDone(const std::string& api_endpoint_url, const Fields& fields);
bool hasStateCheck(const std::string& action);

}  // namespace tq::arm::nimbara_wire
