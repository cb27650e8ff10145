// Microsoft.Network: VNets with subnets and peerings, route tables, gateways, security
// groups, network interfaces, virtual hubs with their VNet connections.
#include "fakecloud/AddressRules.h"
#include "fakecloud/Peerings.h"
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

const char* kTypes = "(virtualNetworks|routeTables|virtualNetworkGateways|virtualHubs|networkSecurityGroups|networkInterfaces)";
const char* kRg = "/subscriptions/([^/]+)/resourceGroups/([^/]+)/providers/Microsoft\\.Network/";

// The spelling ARM uses for a segment matched case-insensitively.
std::string canonical(const std::string& segment) {
    static const char* names[] = {"virtualNetworks", "routeTables", "virtualNetworkGateways", "virtualHubs",
                                  "networkSecurityGroups", "networkInterfaces", "subnets", "virtualNetworkPeerings",
                                  "hubVirtualNetworkConnections"};
    for (const char* n : names)
        if (tq::toLower(n) == tq::toLower(segment)) return n;
    return segment;
}

struct Ctx {
    FakeCloud& cloud;
    Estate& estate;
    std::string sub, rg;
};

Ctx context(FakeCloud& cloud, const std::string& sub, const std::string& rg) {
    Estate& e = cloud.estate();
    if (!e.subscription(sub)) throw HttpError{404, "SubscriptionNotFound", "The subscription '" + sub + "' could not be found."};
    if (!rg.empty() && !e.resourceGroup(sub, rg))
        throw HttpError{404, "ResourceGroupNotFound", "Resource group '" + rg + "' could not be found."};
    return Ctx{cloud, e, sub, rg};
}

const Value& existing(const Ctx& c, const std::string& id, const std::string& what) {
    const Value* r = c.estate.find(id);
    if (!r)
        throw HttpError{404, "ResourceNotFound",
                        "The Resource '" + what + "' under resource group '" + c.rg + "' was not found."};
    return *r;
}

// A listing's page, each item rendered only when it is on the page asked for: a listing of
// many pages would otherwise render the whole listing for every page.
void pageRendered(const FakeCloud& cloud, const Request& req, Response& res, const Estate& e,
                  const std::vector<const Value*>& items) {
    cloud.pageList(req, res, items.size(), [&](size_t i) { return e.render(*items[i]); });
}

// The body of a PUT as the object to store: identity first, then what the caller sent.
Value fromBody(const Request& req, const std::string& id, const std::string& name, const std::string& type) {
    Value body = req.json();
    if (!body.is_object()) throw HttpError{400, "InvalidRequestFormat", "The request body must be a JSON object."};
    Value out = Value::object();
    out["name"] = name;
    out["id"] = id;
    out["etag"] = newEtag();
    out["type"] = type;
    for (auto it = body.begin(); it != body.end(); ++it)
        if (it.key() != "name" && it.key() != "id" && it.key() != "type" && it.key() != "etag") out[it.key()] = it.value();
    return out;
}

void checkRef(const Estate& e, const Value& p, const char* key) {
    if (!p.contains(key)) return;
    std::string id = str(p[key], "id");
    if (!id.empty() && !e.find(id))
        throw HttpError{400, "InvalidResourceReference",
                        "Resource " + id + " referenced by the request was not found."};
}

void setState(Value& r, const std::string& state) { props(r)["provisioningState"] = state; }

[[noreturn]] void refuse(const AddressRefusal& r) { throw HttpError{400, r.code, r.message}; }

// The prefixes of a subnet written into a VNet: against its address space and the other subnets.
void checkSubnetPrefixes(const std::string& name, const Value& subnetProps, const Value& vnetProps,
                         const std::vector<const Value*>& others) {
    std::vector<std::pair<std::string, std::vector<std::string>>> siblings;
    for (const Value* o : others) {
        if (tq::toLower(str(*o, "name")) == tq::toLower(name)) continue;
        siblings.emplace_back(str(*o, "name"), prefixesOf(o->value("properties", Value::object())));
    }
    const Value space = vnetProps.value("addressSpace", Value::object());
    if (auto r = subnetPrefixRefusal(name, prefixesOf(subnetProps), prefixesOf(space), siblings)) refuse(*r);
}

void checkRoutes(const std::string& tableName, const Value& tableProps) {
    const Value routes = tableProps.value("routes", Value::array());
    if (routes.is_array() && routes.size() > 400)
        throw HttpError{400, "RouteTableRoutesLimitExceeded",
                        "Route table " + tableName + " has " + std::to_string(routes.size()) +
                            " routes; a route table holds at most 400 routes."};
    for (const auto& route : routes)
        if (auto r = routeRefusal(tableName, route)) refuse(*r);
}

// If-Match, as Azure checks it: the resource must exist with that etag ("*": exist at all),
// else nothing is written.
void checkIfMatch(const Request& req, const Value* old) {
    const std::string wanted = req.header("if-match");
    if (wanted.empty() || (old && (wanted == "*" || wanted == str(*old, "etag")))) return;
    throw HttpError{412, "PreconditionFailed",
                    "Precondition failed: the etag in If-Match (" + wanted + ") does not match the resource '" +
                        req.path + "'."};
}

void putTop(Ctx c, const Request& req, Response& res, const std::string& type, const std::string& name) {
    std::string fullType = "Microsoft.Network/" + type;
    std::string id = Estate::resourceId(c.sub, c.rg, fullType, name);
    const Value* old = c.estate.find(id);
    checkIfMatch(req, old);
    if (old) id = str(*old, "id");  // the answer shows the id as the resource was made
    Value r = fromBody(req, id, old ? str(*old, "name") : name, fullType);
    if (!r.contains("location"))
        r["location"] = old ? str(*old, "location") : str(*c.estate.resourceGroup(c.sub, c.rg), "location");
    Value& p = props(r);
    Value subnets = Value::array();
    if (type == "virtualNetworks") {
        if (p.contains("subnets")) subnets = p["subnets"];
        p["subnets"] = Value::array();
        p["virtualNetworkPeerings"] = Value::array();
        std::vector<const Value*> siblings;
        for (const auto& s : subnets) siblings.push_back(&s);
        for (const auto& s : subnets) {
            if (str(s, "name").empty()) throw HttpError{400, "InvalidRequestFormat", "A subnet has no name."};
            if (s.contains("properties")) {
                checkRef(c.estate, s["properties"], "routeTable");
                checkRef(c.estate, s["properties"], "networkSecurityGroup");
                checkSubnetPrefixes(str(s, "name"), s["properties"], p, siblings);
            }
        }
    }
    if (type == "routeTables") {
        p.erase("subnets");
        checkRoutes(name, p);
    }
    int status = old ? 200 : 201;
    Value initial = r;
    setState(initial, "Updating");
    Estate& e = c.estate;
    auto apply = [&e, r, id, subnets, type]() mutable {
        setState(r, "Succeeded");
        e.upsert(r);
        if (type == "virtualNetworks") {
            for (const Value* s : e.children(id, "subnets")) {
                bool kept = false;
                for (const auto& n : subnets) kept |= tq::toLower(str(n, "name")) == tq::toLower(str(*s, "name"));
                if (!kept) e.remove(str(*s, "id"));
            }
            for (const auto& n : subnets) {
                Value s = Value::object();
                s["name"] = str(n, "name");
                s["id"] = id + "/subnets/" + str(n, "name");
                s["etag"] = newEtag();
                s["type"] = "Microsoft.Network/virtualNetworks/subnets";
                for (auto it = n.begin(); it != n.end(); ++it)
                    if (!s.contains(it.key())) s[it.key()] = it.value();
                setState(s, "Succeeded");
                e.upsert(s);
            }
        }
        return e.render(*e.find(id));
    };
    // Azure gives the resource a new etag when it takes the write on, even if the operation
    // then fails: a resend under the old If-Match is refused.
    const std::string etag = str(r, "etag");
    auto accepted = [&e, id, etag] {
        if (Value* stored = e.find(id)) (*stored)["etag"] = etag;
    };
    answerLro(c.cloud, req, res, c.sub, status, e.render(initial), apply, LroStyle::AsyncOperation, accepted);
}

void putChild(Ctx c, const Request& req, Response& res, const std::string& parentType, const std::string& parent,
              const std::string& segment, const std::string& name) {
    std::string parentId = Estate::resourceId(c.sub, c.rg, "Microsoft.Network/" + parentType, parent);
    existing(c, parentId, "Microsoft.Network/" + parentType + "/" + parent);
    std::string id = parentId + "/" + segment + "/" + name;
    const Value* old = c.estate.find(id);
    checkIfMatch(req, old);
    if (old) id = str(*old, "id");
    Value r = fromBody(req, id, old ? str(*old, "name") : name, "Microsoft.Network/" + parentType + "/" + segment);
    Value& p = props(r);
    if (segment == "subnets") {
        checkRef(c.estate, p, "routeTable");
        checkRef(c.estate, p, "networkSecurityGroup");
        const Value* vnet = c.estate.find(parentId);
        checkSubnetPrefixes(name, p, vnet->value("properties", Value::object()), c.estate.children(parentId, "subnets"));
    }
    if (segment == "virtualNetworkPeerings" && str(p.value("remoteVirtualNetwork", Value::object()), "id").empty())
        throw HttpError{400, "InvalidRequestFormat", "A peering needs remoteVirtualNetwork.id."};
    if (segment == "virtualNetworkPeerings") checkPeeringPut(c.estate, parentId, name, r);
    if (segment == "hubVirtualNetworkConnections") checkHubConnectionPut(c.estate, r);
    int status = old ? 200 : 201;
    Value initial = r;
    setState(initial, "Updating");
    Estate& e = c.estate;
    FakeCloud& cloud = c.cloud;
    auto apply = [&e, &cloud, r, id, parentId, segment]() mutable {
        setState(r, "Succeeded");
        if (segment == "virtualNetworkPeerings") linkPeering(e, r, parentId);
        e.upsert(r);
        // A VNet's subnets and peerings are part of it: its etag changes with them.
        if (Value* parent = e.find(parentId); parent && segment != "hubVirtualNetworkConnections") (*parent)["etag"] = newEtag();
        if (segment == "hubVirtualNetworkConnections") connectHubPeering(cloud, parentId, r);
        return e.render(*e.find(id));
    };
    // A new etag once the write is taken on, whatever its outcome; the VNet's with it.
    const std::string etag = str(r, "etag");
    auto accepted = [&e, id, parentId, segment, etag] {
        if (Value* stored = e.find(id)) (*stored)["etag"] = etag;
        if (Value* parent = e.find(parentId); parent && segment != "hubVirtualNetworkConnections") (*parent)["etag"] = newEtag();
    };
    answerLro(c.cloud, req, res, c.sub, status, initial, apply, LroStyle::AsyncOperation, accepted);
}

void deleteAny(Ctx c, const Request& req, Response& res, const std::string& id, const std::string& segment,
               const std::string& parentId) {
    Estate& e = c.estate;
    if (!e.find(id)) return res.json(204, nullptr);
    FakeCloud& cloud = c.cloud;
    auto apply = [&e, &cloud, id, segment, parentId]() -> Value {
        if (const Value* r = e.find(id); r && segment == "virtualNetworkPeerings") unlinkPeering(e, *r, parentId);
        if (const Value* r = e.find(id); r && segment == "hubVirtualNetworkConnections")
            disconnectHubPeering(cloud, parentId, *r);
        if (const Value* r = e.find(id);
            r && segment.empty() && tq::toLower(str(*r, "type")) == "microsoft.network/virtualnetworks")
            unlinkVnet(e, id);
        e.remove(id);
        return nullptr;
    };
    answerLro(c.cloud, req, res, c.sub, 202, nullptr, apply, LroStyle::Location);
}

}  // namespace

void installNetworkRoutes(FakeCloud& cloud) {
    // Lists over the whole subscription and over one resource group.
    cloud.route("GET", std::string("/subscriptions/([^/]+)/providers/Microsoft\\.Network/") + kTypes,
                [&cloud](const Request& req, Response& res) {
                    Ctx c = context(cloud, req.match[1], "");
                    auto items = c.estate.ofType(c.sub, "", "Microsoft.Network/" + canonical(req.match[2]));
                    pageRendered(cloud, req, res, c.estate, items);
                });
    cloud.route("GET", std::string(kRg) + kTypes, [&cloud](const Request& req, Response& res) {
        Ctx c = context(cloud, req.match[1], req.match[2]);
        auto items = c.estate.ofType(c.sub, c.rg, "Microsoft.Network/" + canonical(req.match[3]));
        pageRendered(cloud, req, res, c.estate, items);
    });

    // One top-level resource.
    const std::string top = std::string(kRg) + kTypes + "/([^/]+)";
    cloud.route("GET", top, [&cloud](const Request& req, Response& res) {
        Ctx c = context(cloud, req.match[1], req.match[2]);
        std::string type = canonical(req.match[3]);
        std::string id = Estate::resourceId(c.sub, c.rg, "Microsoft.Network/" + type, req.match[4]);
        res.json(200, c.estate.render(existing(c, id, "Microsoft.Network/" + type + "/" + req.match[4])));
    });
    cloud.route("PUT", top, [&cloud](const Request& req, Response& res) {
        putTop(context(cloud, req.match[1], req.match[2]), req, res, canonical(req.match[3]), req.match[4]);
    });
    cloud.route("DELETE", top, [&cloud](const Request& req, Response& res) {
        Ctx c = context(cloud, req.match[1], req.match[2]);
        deleteAny(c, req, res, Estate::resourceId(c.sub, c.rg, "Microsoft.Network/" + canonical(req.match[3]), req.match[4]),
                  "", "");
    });

    // Children: subnets and peerings of a VNet, VNet connections of a hub.
    const std::string kids =
        std::string(kRg) + "(virtualNetworks|virtualHubs)/([^/]+)/(subnets|virtualNetworkPeerings|hubVirtualNetworkConnections)";
    auto childCtx = [&cloud](const Request& req, std::string& parentType, std::string& parentId, std::string& segment) {
        Ctx c = context(cloud, req.match[1], req.match[2]);
        parentType = canonical(req.match[3]);
        segment = canonical(req.match[5]);
        bool fits = parentType == "virtualNetworks" ? segment != "hubVirtualNetworkConnections"
                                                    : segment == "hubVirtualNetworkConnections";
        if (!fits) throw HttpError{404, "NoRegisteredProviderFound", "No such resource type."};
        parentId = Estate::resourceId(c.sub, c.rg, "Microsoft.Network/" + parentType, req.match[4]);
        existing(c, parentId, "Microsoft.Network/" + parentType + "/" + req.match[4]);
        return c;
    };
    cloud.route("GET", kids, [&cloud, childCtx](const Request& req, Response& res) {
        std::string parentType, parentId, segment;
        Ctx c = childCtx(req, parentType, parentId, segment);
        pageRendered(cloud, req, res, c.estate, c.estate.children(parentId, segment));
    });
    cloud.route("GET", kids + "/([^/]+)", [&cloud, childCtx](const Request& req, Response& res) {
        std::string parentType, parentId, segment;
        Ctx c = childCtx(req, parentType, parentId, segment);
        const Value& r = existing(c, parentId + "/" + segment + "/" + req.match[6],
                                  "Microsoft.Network/" + parentType + "/" + req.match[4] + "/" + segment + "/" + req.match[6]);
        res.json(200, c.estate.render(r));
    });
    cloud.route("PUT", kids + "/([^/]+)", [&cloud, childCtx](const Request& req, Response& res) {
        std::string parentType, parentId, segment;
        Ctx c = childCtx(req, parentType, parentId, segment);
        putChild(c, req, res, parentType, req.match[4], segment, req.match[6]);
    });
    cloud.route("DELETE", kids + "/([^/]+)", [&cloud, childCtx](const Request& req, Response& res) {
        std::string parentType, parentId, segment;
        Ctx c = childCtx(req, parentType, parentId, segment);
        deleteAny(c, req, res, parentId + "/" + segment + "/" + req.match[6], segment, parentId);
    });

    // Learned routes of a gateway: always answered through an operation.
    cloud.route("POST", std::string(kRg) + "virtualNetworkGateways/([^/]+)/getLearnedRoutes",
                [&cloud](const Request& req, Response& res) {
                    Ctx c = context(cloud, req.match[1], req.match[2]);
                    std::string id = Estate::resourceId(c.sub, c.rg, "Microsoft.Network/virtualNetworkGateways", req.match[3]);
                    existing(c, id, "Microsoft.Network/virtualNetworkGateways/" + req.match[3]);
                    Estate& e = c.estate;
                    auto apply = [&e, id]() -> Value {
                        Value out = Value::object();
                        out["value"] = Value::array();
                        if (auto it = e.learnedRoutes.find(Estate::key(id)); it != e.learnedRoutes.end())
                            for (const auto& r : it->second) out["value"].push_back(r);
                        return out;
                    };
                    int polls = cloud.options().lroPolls;
                    cloud.options().lroPolls = std::max(polls, 1);
                    answerLro(cloud, req, res, c.sub, 202, nullptr, apply, LroStyle::Location);
                    cloud.options().lroPolls = polls;
                });
}

}  // namespace fakecloud
