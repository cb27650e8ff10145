#pragma once
// HTTP methods of the Azure layer, and the one question the dry-run gate asks of a request:
// does it change anything?
#include <string>
#include <string_view>

namespace tq::azure {

enum class HttpMethod { Get, Head, Put, Patch, Post, Delete };

// "GET" -> Get (any letter case); ValueError for a method the layer does not send.
HttpMethod parseHttpMethod(std::string_view name);
const char* methodName(HttpMethod method);

// Every PUT, PATCH and DELETE changes something; a POST does unless it is one of the read-only
// actions (Resource Graph queries, a gateway's learned or advertised routes, BGP peer status,
// effective routes and security rules). `pathOrUrl` may carry a query.
bool changesState(HttpMethod method, std::string_view pathOrUrl);

}  // namespace tq::azure
