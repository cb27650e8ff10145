#pragma once
// One route of a route table, as the route-table model accepts and writes it.
#include <memory>
#include <optional>
#include <string>

#include "tq/core/Hcl.h"
#include "tq/core/Value.h"

namespace tq::arm {

class Route {
public:
    Route(std::string dest, std::optional<std::string> target, std::string type);
    // From one route as ARM returns it: properties.addressPrefix, properties.nextHopType and,
    // when present, properties.nextHopIpAddress. A missing prefix or type is a KeyError.
    explicit Route(const Value& azureRoute);
    // 0.0.0.0/0 without next hop, of next-hop type "None" (traffic is dropped).
    static std::shared_ptr<Route> DefaultNoneRoute();

    // The route's map entry, keyed by its id, `ident` blanks in:
    //   "route_1" = {
    //     address_prefix         = "10.1.0.0/16"
    //     next_hop_type          = "VirtualAppliance"
    //     next_hop_in_ip_address = "10.0.0.4"    (only for a VirtualAppliance route with an address)
    //   }
    void toHcl(hcl::LineSink& out, int ident) const;
    // The same attributes as a dictionary (without the id, which keys it in the table).
    Value toDict() const;

    std::string dest;                   // destination prefix as Azure gives it (may be a service tag)
    std::optional<std::string> target;  // next-hop address; "local" for the VNet itself; none otherwise
    std::string type;                   // Azure next-hop type
    std::string id;                     // "route_N", given when a route table accepts the route
};

}  // namespace tq::arm
