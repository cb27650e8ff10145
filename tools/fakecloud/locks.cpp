// Management locks, as Azure applies them: a lock on a subscription, resource group or
// resource covers everything below it. ReadOnly refuses every change, CanNotDelete every
// delete (409 ScopeLocked). A resource's lock listing shows the locks it inherits and its own,
// each with the id of the scope it was made at; an inherited lock can only be deleted there.
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

constexpr const char* kLockSuffix = "/providers/Microsoft.Authorization";

// The scopes that cover a resource, broadest first: the subscription, the resource group,
// then the resource and each of its parents ("/subscriptions/s/resourceGroups/g/providers/
// ns/type/name[/childType/childName...]").
std::vector<std::string> coveringScopes(const std::string& resourcePath) {
    std::vector<std::string> parts;
    for (size_t pos = 1; pos <= resourcePath.size();) {
        size_t end = resourcePath.find('/', pos);
        if (end == std::string::npos) end = resourcePath.size();
        parts.push_back(resourcePath.substr(pos, end - pos));
        pos = end + 1;
    }
    std::vector<std::string> scopes;
    std::string path;
    for (size_t i = 0; i < parts.size(); ++i) {
        path += "/" + parts[i];
        // subscription (2 parts), resource group (4), resource (8), child resources (10, 12, ...)
        if (i + 1 == 2 || i + 1 == 4 || (i + 1 >= 8 && (i + 1) % 2 == 0)) scopes.push_back(path);
    }
    return scopes;
}

std::vector<const Value*> locksAt(const Estate& e, const std::string& scope) {
    return e.children(scope + kLockSuffix, "locks");
}

std::string levelOf(const Value& lock) { return str(lock.value("properties", Value::object()), "level"); }

void needSubscriptionForLocks(FakeCloud& cloud, const std::string& sub) {
    if (!cloud.estate().subscription(sub))
        throw HttpError{404, "SubscriptionNotFound", "The subscription '" + sub + "' could not be found."};
}

// The locked resource's id from the captured pieces of a lock URL.
std::string lockedResource(FakeCloud& cloud, const Request& req) {
    needSubscriptionForLocks(cloud, req.match[1]);
    if (!cloud.estate().resourceGroup(req.match[1], req.match[2]))
        throw HttpError{404, "ResourceGroupNotFound", "Resource group '" + req.match[2] + "' could not be found."};
    std::string id = "/subscriptions/" + req.match[1] + "/resourceGroups/" + req.match[2] + "/providers/" + req.match[3] +
                     "/" + req.match[4];
    if (!cloud.estate().find(id)) throw HttpError{404, "ResourceNotFound", "The Resource '" + req.match[4] + "' was not found."};
    return id;
}

}  // namespace

void checkLocks(FakeCloud& cloud, const std::string& method, const std::string& resourcePath) {
    const bool isDelete = method == "DELETE";
    std::vector<std::string> locked;
    for (const auto& scope : coveringScopes(resourcePath))
        for (const Value* lock : locksAt(cloud.estate(), scope)) {
            const std::string level = levelOf(*lock);
            if (level == "ReadOnly" || (isDelete && level == "CanNotDelete")) {
                locked.push_back(scope);
                break;
            }
        }
    if (locked.empty()) return;
    std::string list;
    for (const auto& s : locked) list += (list.empty() ? "'" : ",'") + s + "'";
    throw HttpError{409, "ScopeLocked",
                    "The scope '" + resourcePath + "' cannot perform " + (isDelete ? "delete" : "write") +
                        " operation because following scope(s) are locked: " + list +
                        ". Please remove the lock and try again."};
}

void installLockRoutes(FakeCloud& cloud) {
    // Locks at resource level: .../providers/{ns}/{[parent/]type/name}/providers/Microsoft.Authorization/locks[/{lock}]
    const std::string locks =
        "/subscriptions/([^/]+)/resourcegroups/([^/]+)/providers/([^/]+)/(.+)/providers/Microsoft\\.Authorization/locks";
    cloud.route("GET", locks, [&cloud](const Request& req, Response& res) {
        std::string id = lockedResource(cloud, req);
        // Those it inherits first, broadest scope first, then the resource's own: a caller that
        // takes the first lock listed for the resource's own meets an inherited one.
        std::vector<Value> out;
        for (const auto& scope : coveringScopes(id))
            for (const Value* l : locksAt(cloud.estate(), scope)) out.push_back(*l);
        cloud.pageList(req, res, out);
    });
    cloud.route("GET", locks + "/([^/]+)", [&cloud](const Request& req, Response& res) {
        std::string id = lockedResource(cloud, req) + kLockSuffix + "/locks/" + req.match[5];
        const Value* l = cloud.estate().find(id);
        if (!l) throw HttpError{404, "LockNotFound", "The lock '" + req.match[5] + "' could not be found."};
        res.json(200, *l);
    });
    cloud.route("DELETE", locks + "/([^/]+)", [&cloud](const Request& req, Response& res) {
        std::string resource = lockedResource(cloud, req);
        std::string id = resource + kLockSuffix + "/locks/" + req.match[5];
        if (cloud.estate().remove(id)) return res.json(200, nullptr);
        // A lock the resource only inherits is not the resource's to delete.
        for (const auto& scope : coveringScopes(resource))
            for (const Value* l : locksAt(cloud.estate(), scope))
                if (tq::toLower(str(*l, "name")) == tq::toLower(req.match[5]))
                    throw HttpError{400, "LockInheritedFromParentScope",
                                    "The lock '" + req.match[5] + "' is defined at scope '" + scope +
                                        "' and can only be deleted there."};
        res.json(204, nullptr);
    });
}

}  // namespace fakecloud
