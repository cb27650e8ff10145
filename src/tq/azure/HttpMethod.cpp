#include "tq/azure/HttpMethod.h"

#include "tq/core/Errors.h"
#include "tq/core/Value.h"

namespace tq::azure {

HttpMethod parseHttpMethod(std::string_view name) {
    std::string upper(name);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (upper == "GET") return HttpMethod::Get;
    if (upper == "HEAD") return HttpMethod::Head;
    if (upper == "PUT") return HttpMethod::Put;
    if (upper == "PATCH") return HttpMethod::Patch;
    if (upper == "POST") return HttpMethod::Post;
    if (upper == "DELETE") return HttpMethod::Delete;
    throw ValueError("unsupported HTTP method '" + std::string(name) + "'");
}

const char* methodName(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get: return "GET";
        case HttpMethod::Head: return "HEAD";
        case HttpMethod::Put: return "PUT";
        case HttpMethod::Patch: return "PATCH";
        case HttpMethod::Post: return "POST";
        case HttpMethod::Delete: return "DELETE";
    }
    return "GET";
}

bool changesState(HttpMethod method, std::string_view pathOrUrl) {
    switch (method) {
        case HttpMethod::Get:
        case HttpMethod::Head: return false;
        case HttpMethod::Put:
        case HttpMethod::Patch:
        case HttpMethod::Delete: return true;
        case HttpMethod::Post: break;
    }
    std::string path = toLower(std::string(pathOrUrl.substr(0, pathOrUrl.find('?'))));
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.find("/providers/microsoft.resourcegraph/") != std::string::npos) return false;
    static const char* const readActions[] = {"/getlearnedroutes", "/getadvertisedroutes", "/getbgppeerstatus",
                                              "/effectiveroutetable", "/effectivenetworksecuritygroups"};
    for (const char* action : readActions)
        if (path.ends_with(action)) return false;
    return true;
}

}  // namespace tq::azure
