#include "tq/azure/ArmError.h"

namespace tq::azure {

namespace {
std::string textOf(const Value& v) { return v.is_string() ? v.get<std::string>() : v.is_null() ? "" : v.dump(); }
}  // namespace

AzureError errorFromResponse(const net::Response& response, const std::string& what) {
    std::string code, message;
    Value body;
    try {
        body = response.json();
    } catch (const ValueError&) {
    }
    if (body.is_object()) {
        const Value* err = &body;
        if (auto it = body.find("error"); it != body.end() && it->is_object()) err = &*it;
        if (err->is_object()) {
            if (auto c = err->find("code"); c != err->end()) code = textOf(*c);
            if (auto m = err->find("message"); m != err->end()) message = textOf(*m);
        }
        if (code.empty())
            if (auto c = body.find("error"); c != body.end() && c->is_string()) code = c->get<std::string>();
        if (message.empty())
            if (auto d = body.find("error_description"); d != body.end()) message = textOf(*d);
    }
    if (code.empty()) code = "HttpError" + std::to_string(response.status);
    const std::string call = what.substr(0, what.find_first_of("?#"));
    if (message.empty()) message = call + " answered HTTP " + std::to_string(response.status);
    return AzureError(response.status, code, message, call);
}

std::string redact(std::string text, const std::string& secret) {
    if (secret.empty()) return text;
    for (auto pos = text.find(secret); pos != std::string::npos; pos = text.find(secret, pos + 3))
        text.replace(pos, secret.size(), "***");
    return text;
}

}  // namespace tq::azure
