// Subscriptions, resource groups, VM sizes and compute quota.
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

void needSubscription(FakeCloud& cloud, const std::string& sub) {
    if (!cloud.estate().subscription(sub))
        throw HttpError{404, "SubscriptionNotFound", "The subscription '" + sub + "' could not be found."};
}

}  // namespace

void installResourceRoutes(FakeCloud& cloud) {
    cloud.route("GET", "/subscriptions/?", [&cloud](const Request& req, Response& res) {
        // A token sees the subscriptions of its own tenant.
        const std::string tenant = tq::toLower(tenantOfRequest(cloud, req));  // "" while tenants are not modelled
        std::vector<Value> visible;
        for (const Value& s : cloud.estate().subscriptions) {
            const std::string own = tq::toLower(str(s, "tenantId"));
            if (tenant.empty() || own.empty() || own == tenant) visible.push_back(s);
        }
        cloud.pageList(req, res, visible);
    });
    cloud.route("GET", "/subscriptions/([^/]+)/resourcegroups", [&cloud](const Request& req, Response& res) {
        needSubscription(cloud, req.match[1]);
        std::vector<Value> groups;
        std::string prefix = Estate::key("/subscriptions/" + req.match[1]) + "/";
        for (const auto& g : cloud.estate().resourceGroups)
            if (Estate::key(str(g, "id")).rfind(prefix, 0) == 0) groups.push_back(g);
        cloud.pageList(req, res, groups);
    });
    cloud.route("GET", "/subscriptions/([^/]+)/resourcegroups/([^/]+)", [&cloud](const Request& req, Response& res) {
        needSubscription(cloud, req.match[1]);
        const Value* g = cloud.estate().resourceGroup(req.match[1], req.match[2]);
        if (!g) throw HttpError{404, "ResourceGroupNotFound", "Resource group '" + req.match[2] + "' could not be found."};
        res.json(200, *g);
    });

    // Locks: locks.cpp.

    cloud.route("GET", "/subscriptions/([^/]+)/providers/Microsoft\\.Compute/locations/([^/]+)/vmSizes",
                [&cloud](const Request& req, Response& res) {
                    needSubscription(cloud, req.match[1]);
                    auto it = cloud.estate().vmSizes.find(Estate::key(req.match[1] + "|" + req.match[2]));
                    if (it == cloud.estate().vmSizes.end())
                        throw HttpError{404, "NoRegisteredProviderFound",
                                        "No registered resource provider found for location '" + req.match[2] + "'."};
                    cloud.pageList(req, res, it->second);
                });

    const std::string limits =
        "/subscriptions/([^/]+)/providers/Microsoft\\.Capacity/resourceProviders/([^/]+)/locations/([^/]+)/serviceLimits";
    auto entries = [&cloud](const Request& req) -> const std::vector<Value>& {
        needSubscription(cloud, req.match[1]);
        auto it = cloud.estate().quotas.find(Estate::key(req.match[1] + "|" + req.match[2] + "|" + req.match[3]));
        if (it == cloud.estate().quotas.end())
            throw HttpError{404, "ResourceNotFound", "No quota is known for location '" + req.match[3] + "'."};
        return it->second;
    };
    cloud.route("GET", limits, [&cloud, entries](const Request& req, Response& res) { cloud.pageList(req, res, entries(req)); });
    cloud.route("GET", limits + "/([^/]+)", [entries](const Request& req, Response& res) {
        for (const auto& e : entries(req))
            if (tq::toLower(str(e, "name")) == tq::toLower(req.match[4])) return res.json(200, e);
        throw HttpError{404, "ResourceNotFound", "The quota '" + req.match[4] + "' was not found."};
    });
}

}  // namespace fakecloud
