#pragma once
// Error types shared by every layer. ProcessExit is deliberately not a std::exception so
// that no "catch (const std::exception&)" guard can swallow a requested exit.
#include <stdexcept>
#include <string>

namespace tq {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct KeyError : Error {
    using Error::Error;
};
struct TypeError : Error {
    using Error::Error;
};
struct ValueError : Error {
    using Error::Error;
};
struct IndexError : Error {
    using Error::Error;
};

// An error answered by Azure (or any REST peer): HTTP status, service error code, message.
// `call` names the request that got the answer ("GET https://host/path", never a query), or is
// empty; what() stays "(code) message", the form callers put after their own context.
struct AzureError : Error {
    AzureError(int status, std::string code, std::string message, std::string call = "")
        : Error("(" + code + ") " + message),
          status(status),
          code(std::move(code)),
          message(std::move(message)),
          call(std::move(call)) {}
    int status;
    std::string code;
    std::string message;
    std::string call;
    bool notFound() const { return status == 404; }
    // The caller lacks a right to do it (AuthorizationFailed, LinkedAuthorizationFailed, ...).
    bool forbidden() const { return status == 403; }
};

// The text of an error that reaches the end of a run with no context of its own: an Azure
// answer says which call it answered ("<call> failed: (code) message").
inline std::string errorText(const std::exception& e) {
    if (const auto* azure = dynamic_cast<const AzureError*>(&e); azure && !azure->call.empty())
        return azure->call + " failed: " + e.what();
    return e.what();
}

// "End the process with status N": caught only by each program's main.
struct ProcessExit {
    int status;
};

}  // namespace tq
