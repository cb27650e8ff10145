// GET /fakecloud/state: the whole network estate and the controller's state as they stand, for
// the demo and for comparing an estate before and after a run. Not an Azure call: it needs no
// token, answers on the fake's own loopback address only, and leaves out every secret (the
// principals' secrets, the controller password and its login identifiers).
#include <algorithm>

#include "fakecloud/ControllerState.h"
#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

// Resource types that make up a network estate, children included.
const char* const kStateTypes[] = {
    "Microsoft.Network/virtualNetworks",
    "Microsoft.Network/virtualNetworks/subnets",
    "Microsoft.Network/virtualNetworks/virtualNetworkPeerings",
    "Microsoft.Network/routeTables",
    "Microsoft.Network/virtualNetworkGateways",
    "Microsoft.Network/virtualHubs",
    "Microsoft.Network/virtualHubs/hubVirtualNetworkConnections",
    "Microsoft.Network/networkSecurityGroups",
    "Microsoft.Network/networkInterfaces",
    "Microsoft.Authorization/locks",
};

Value stateOfAzure(const Estate& e) {
    std::vector<Value> out;
    for (const Value& sub : e.subscriptions)
        for (const char* type : kStateTypes)
            for (const Value* r : e.ofType(str(sub, "subscriptionId"), "", type)) out.push_back(*r);
    std::sort(out.begin(), out.end(),
              [](const Value& a, const Value& b) { return Estate::key(str(a, "id")) < Estate::key(str(b, "id")); });
    return Value(out);
}

}  // namespace

void installStateRoutes(FakeCloud& cloud) {
    cloud.route(
        "GET", "/fakecloud/state",
        [&cloud](const Request&, Response& res) {
            Value state = Value::object();
            state["azure"] = stateOfAzure(cloud.estate());
            Value controller = cloud.controller().dump();
            controller.erase("password");
            state["controller"] = controller;
            res.json(200, state);
        },
        false);
}

}  // namespace fakecloud
