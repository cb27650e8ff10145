// Azure RBAC as far as the system meets it: tokens belong to a tenant and a principal, a
// subscription takes tokens of its own tenant only (once the estate's principals span two
// tenants), a principal may do what its role grants
// allow at a scope, and a write that links to another VNet is authorised there too
// (`peer/action`), across tenants with the far tenant's token in x-ms-authorization-auxiliary.
#include <set>

#include "fakecloud/internal.h"
#include "tq/azure/Permissions.h"

namespace fakecloud {

namespace {

const char* const kPeerAction = "Microsoft.Network/virtualNetworks/peer/action";

struct TokenOwner {
    std::string tenantId, clientId;
};

struct Authorization {
    std::map<std::string, TokenOwner> owners;  // token -> owner
};

Authorization& authorization(FakeCloud& cloud) { return cloud.state<Authorization>("authorization"); }

std::vector<std::string> segments(const std::string& path) {
    std::vector<std::string> out;
    for (const auto& s : tq::pySplit(path, "/"))
        if (!s.empty()) out.push_back(s);
    return out;
}

const Principal* principalOf(FakeCloud& cloud, const TokenOwner& owner) {
    for (const auto& p : cloud.estate().principals)
        if (tq::toLower(p.tenantId) == tq::toLower(owner.tenantId) && p.clientId == owner.clientId) return &p;
    return nullptr;
}

const TokenOwner* ownerOf(FakeCloud& cloud, const std::string& token) {
    auto& owners = authorization(cloud).owners;
    auto it = owners.find(token);
    return it == owners.end() ? nullptr : &it->second;
}

// Tenants are modelled once the estate's principals belong to more than one: an estate of one
// directory may label its subscriptions with any tenant.
bool tenantsModelled(FakeCloud& cloud) {
    std::set<std::string> tenants;
    for (const auto& p : cloud.estate().principals) tenants.insert(tq::toLower(p.tenantId));
    return tenants.size() > 1;
}

// The subscription's tenant, "" when it has none or tenants are not modelled.
std::string tenantOfSubscription(FakeCloud& cloud, const std::string& sub) {
    if (!tenantsModelled(cloud)) return "";
    const Value* s = cloud.estate().subscription(sub);
    return s ? str(*s, "tenantId") : "";
}

// `scope` lies at or below `grantScope`, segment by segment, letter case aside.
bool covers(const std::string& grantScope, const std::string& scope) {
    const auto g = segments(tq::toLower(grantScope)), s = segments(tq::toLower(scope));
    if (g.size() > s.size()) return false;
    for (size_t i = 0; i < g.size(); ++i)
        if (g[i] != s[i]) return false;
    return true;
}

// The permission entries of a principal at a scope, as the permissions API answers them.
std::vector<Value> permissionsAt(const Principal& p, const std::string& scope) {
    auto entry = [](const Value& actions, const Value& notActions) {
        return Value{{"actions", actions.is_array() ? actions : Value::array()},
                     {"notActions", notActions.is_array() ? notActions : Value::array()},
                     {"dataActions", Value::array()},
                     {"notDataActions", Value::array()}};
    };
    if (p.permissions.is_null()) return {entry(Value::array({"*"}), Value::array())};
    std::vector<Value> out;
    for (const auto& grant : p.permissions)
        if (covers(str(grant, "scope"), scope)) out.push_back(entry(grant.value("actions", Value()), grant.value("notActions", Value())));
    return out;
}

// The action a request asks for, as Azure names it: "<namespace>/<type...>/read|write|delete",
// a POST "<...>/<name>/action"; "" for paths the fake does not check.
std::string actionOf(const std::string& method, const std::string& path) {
    const auto parts = segments(path);
    if (parts.size() < 2 || tq::toLower(parts[0]) != "subscriptions") return "";
    std::string verb = method == "GET" ? "read" : method == "DELETE" ? "delete" : (method == "PUT" || method == "PATCH") ? "write" : "";
    // The last provider namespace names the resource type; names alternate with types after it.
    size_t ns = std::string::npos;
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        if (tq::toLower(parts[i]) == "providers") ns = i + 1;
    std::vector<std::string> type;
    if (ns == std::string::npos) {
        type = {"Microsoft.Resources", "subscriptions"};
        if (parts.size() > 2) type.push_back(parts[2]);  // resourceGroups
    } else {
        type.push_back(parts[ns]);
        for (size_t i = ns + 1; i < parts.size(); i += 2) type.push_back(parts[i]);
        // A POST names an action after the resource: ".../<type>/<name>/<action>".
        if (method == "POST" && (parts.size() - ns) % 2 == 0) {
            const std::string action = type.back();
            type.pop_back();
            return tq::pyJoin(type, "/") + "/" + action + "/action";
        }
    }
    if (verb.empty()) return "";
    return tq::pyJoin(type, "/") + "/" + verb;
}

// The scope of a request: its path up to the resource it names.
std::string scopeOf(const std::string& path) {
    auto parts = segments(path);
    std::string out;
    for (const auto& p : parts) out += "/" + p;
    return out;
}

std::string clientText(const std::string& clientId) {
    return "The client '" + clientId + "' with object id '" + clientId + "'";
}

// The auxiliary tokens' owners.
std::vector<TokenOwner> auxiliaryOwners(FakeCloud& cloud, const Request& req) {
    std::vector<TokenOwner> out;
    for (auto part : tq::pySplit(req.header("x-ms-authorization-auxiliary"), ",")) {
        while (!part.empty() && part.front() == ' ') part.erase(0, 1);
        if (part.rfind("Bearer ", 0) != 0) continue;
        const std::string token = part.substr(7);
        if (!cloud.tokenValid(token))
            throw HttpError{401, "InvalidAuthenticationToken", "The auxiliary access token is missing or invalid."};
        if (const TokenOwner* o = ownerOf(cloud, token)) out.push_back(*o);
    }
    return out;
}

// The VNet a peering or hub connection write links to ("" for other writes).
std::string linkedVnet(const Request& req) {
    if (req.method != "PUT") return "";
    const std::string lower = tq::toLower(req.path);
    if (lower.find("/virtualnetworkpeerings/") == std::string::npos &&
        lower.find("/hubvirtualnetworkconnections/") == std::string::npos)
        return "";
    try {
        const Value body = req.json();
        return str(body.value("properties", Value::object()).value("remoteVirtualNetwork", Value::object()), "id");
    } catch (const std::exception&) {
        return "";
    }
}

}  // namespace

void noteTokenOwner(FakeCloud& cloud, const std::string& token, const std::string& tenantId, const std::string& clientId) {
    std::lock_guard g(cloud.mutex());
    authorization(cloud).owners[token] = TokenOwner{tenantId, clientId};
}

bool authorizeArm(FakeCloud& cloud, const Request& req, Response& res) {
    const auto parts = segments(req.path);
    if (parts.size() < 2 || tq::toLower(parts[0]) != "subscriptions") return true;
    std::lock_guard g(cloud.mutex());
    const std::string auth = req.header("authorization");
    const TokenOwner* owner = ownerOf(cloud, auth.size() > 7 ? auth.substr(7) : "");
    if (!owner) return true;
    const std::string sub = parts[1];
    const std::string subTenant = tenantOfSubscription(cloud, sub);
    if (!subTenant.empty() && tq::toLower(subTenant) != tq::toLower(owner->tenantId)) {
        res.armError(401, "InvalidAuthenticationTokenTenant",
                     "The access token is from the wrong issuer 'https://sts.windows.net/" + owner->tenantId +
                         "/'. It must match the tenant 'https://sts.windows.net/" + subTenant +
                         "/' associated with this subscription. Please use the authority (URL) "
                         "'https://login.windows.net/" + subTenant + "' to get the token.");
        return false;
    }
    const std::string lower = tq::toLower(req.path);
    // Anyone may ask what they may do, and follow their own operations.
    if (lower.find("/providers/microsoft.authorization/permissions") != std::string::npos) return true;
    if (lower.find("/operations/") != std::string::npos || lower.find("/operationresults/") != std::string::npos) return true;

    const Principal* principal = principalOf(cloud, *owner);
    const std::string action = actionOf(req.method, req.path);
    const std::string scope = scopeOf(req.path);
    if (principal && !action.empty() && !tq::azure::permits(permissionsAt(*principal, scope), action)) {
        res.armError(403, "AuthorizationFailed",
                     clientText(owner->clientId) + " does not have authorization to perform action '" + action +
                         "' over scope '" + scope + "' or the scope is invalid. If access was recently granted, "
                         "please refresh your credentials.");
        return false;
    }

    const std::string linked = linkedVnet(req);
    if (linked.empty()) return true;
    const std::string linkedSub = tq::idPart(linked, 2);
    const std::string linkedTenant = tenantOfSubscription(cloud, linkedSub);
    const Principal* checked = principal;
    if (!linkedTenant.empty() && tq::toLower(linkedTenant) != tq::toLower(owner->tenantId)) {
        // Across tenants the linked scope is authorised with a token of its own tenant, issued
        // to the same application.
        checked = nullptr;
        for (const TokenOwner& aux : auxiliaryOwners(cloud, req))
            if (tq::toLower(aux.tenantId) == tq::toLower(linkedTenant) && aux.clientId == owner->clientId)
                checked = principalOf(cloud, aux);
        if (!checked) {
            res.armError(403, "LinkedAuthorizationFailed",
                         clientText(owner->clientId) + " has permission to perform action '" + action + "' on scope '" +
                             scope + "'; however, the current tenant '" + owner->tenantId +
                             "' is not authorized to access linked subscription '" + linkedSub + "'.");
            return false;
        }
    }
    if (checked && !tq::azure::permits(permissionsAt(*checked, linked), kPeerAction)) {
        res.armError(403, "LinkedAuthorizationFailed",
                     clientText(checked->clientId) + " has permission to perform action '" + action + "' on scope '" +
                         scope + "'; however, it does not have permission to perform action(s) '" + kPeerAction +
                         "' on the linked scope(s) '" + linked + "' (respectively) or the linked scope(s) are invalid.");
        return false;
    }
    return true;
}

std::string tenantOfRequest(FakeCloud& cloud, const Request& req) {
    std::lock_guard g(cloud.mutex());
    const std::string auth = req.header("authorization");
    const TokenOwner* owner = ownerOf(cloud, auth.size() > 7 ? auth.substr(7) : "");
    return owner && tenantsModelled(cloud) ? owner->tenantId : "";
}

void installAuthorizationRoutes(FakeCloud& cloud) {
    cloud.route("GET", "(/subscriptions/.+)/providers/Microsoft\\.Authorization/permissions",
                [&cloud](const Request& req, Response& res) {
                    const std::string auth = req.header("authorization");
                    const TokenOwner* owner = ownerOf(cloud, auth.size() > 7 ? auth.substr(7) : "");
                    const Principal* principal = owner ? principalOf(cloud, *owner) : nullptr;
                    std::vector<Value> out;
                    if (principal) out = permissionsAt(*principal, req.match[1]);
                    else out = {Value{{"actions", Value::array({"*"})}, {"notActions", Value::array()},
                                      {"dataActions", Value::array()}, {"notDataActions", Value::array()}}};
                    cloud.pageList(req, res, out);
                });
}

}  // namespace fakecloud
