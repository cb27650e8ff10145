#pragma once
// Turning an error answer of Azure (ARM, Resource Graph or the token endpoint) into AzureError.
#include <string>

#include "tq/core/Errors.h"
#include "tq/net/HttpClient.h"

namespace tq::azure {

// Status, service error code and message of a failed answer. Understands the ARM form
// {"error": {"code", "message"}}, the bare {"code", "message"} form and the directory's
// {"error", "error_description"} form; otherwise the code is "HttpError<status>".
// `what` names the request (method and URL; a query is cut off): the error's text names it.
AzureError errorFromResponse(const net::Response& response, const std::string& what);

// `text` with every occurrence of `secret` replaced by "***".
std::string redact(std::string text, const std::string& secret);

}  // namespace tq::azure
