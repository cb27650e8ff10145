/*
 * Checks Route, the model of one table route. A Route is built either from an Azure route object
 * or from destination, target and type directly. It renders itself as an indented HCL map entry or
 * as a dictionary with the same keys. The id starts empty and is set by the caller before
 * rendering.
 */
#include <gtest/gtest.h>

#include "tq/arm/route.h"

using tq::Value;
using tq::arm::Route;

namespace {
// Builds the Azure REST shape of a route. nextHopIpAddress is present only when an address is
// passed, so the cases can cover both a missing address and an empty one.
Value azureRoute(const char* prefix, const char* type, const char* ip = nullptr) {
    Value props = {{"provisioningState", "Succeeded"}, {"addressPrefix", prefix}, {"nextHopType", type}};
    if (ip) props["nextHopIpAddress"] = ip;
    return {{"name", "r1"}, {"id", "/subscriptions/s/resourceGroups/rg/providers/Microsoft.Network/routeTables/t/routes/r1"},
            {"properties", props}};
}
}  // namespace

TEST(Route, FromAzureRoute) {
    struct Case {
        Value route;
        const char* dest;
        std::optional<std::string> target;
        const char* type;
    };
    // The target comes from nextHopIpAddress for VirtualAppliance, is the text "local" for
    // VnetLocal, and is absent for the other types. An empty address also leaves it absent. The
    // destination may be a service tag such as AzureCloud rather than a CIDR.
    const Case cases[] = {
        {azureRoute("10.1.0.0/16", "VirtualAppliance", "10.0.0.4"), "10.1.0.0/16", "10.0.0.4", "VirtualAppliance"},
        {azureRoute("10.2.0.0/16", "VnetLocal"), "10.2.0.0/16", "local", "VnetLocal"},
        {azureRoute("0.0.0.0/0", "Internet"), "0.0.0.0/0", std::nullopt, "Internet"},
        {azureRoute("0.0.0.0/0", "None"), "0.0.0.0/0", std::nullopt, "None"},
        {azureRoute("AzureCloud", "VirtualNetworkGateway"), "AzureCloud", std::nullopt, "VirtualNetworkGateway"},
        {azureRoute("10.3.0.0/16", "VirtualAppliance", ""), "10.3.0.0/16", std::nullopt, "VirtualAppliance"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route.dump());
        Route r(c.route);
        EXPECT_EQ(r.dest, c.dest);
        EXPECT_EQ(r.target, c.target);
        EXPECT_EQ(r.type, c.type);
        // Parsing never fills the id; the caller assigns names such as "route_1".
        EXPECT_EQ(r.id, "");
    }
}

// A missing properties object or a missing nextHopType raises KeyError, while a null addressPrefix
// raises TypeError.
TEST(Route, MalformedAzureRouteIsAClearError) {
    EXPECT_THROW(Route(Value{{"name", "r"}}), tq::KeyError);
    EXPECT_THROW(Route(Value{{"properties", {{"addressPrefix", "10.0.0.0/8"}}}}), tq::KeyError);
    EXPECT_THROW(Route(Value{{"properties", {{"addressPrefix", nullptr}, {"nextHopType", "None"}}}}), tq::TypeError);
}

TEST(Route, DefaultNoneRoute) {
    auto r = Route::DefaultNoneRoute();
    EXPECT_EQ(r->dest, "0.0.0.0/0");
    EXPECT_FALSE(r->target.has_value());
    EXPECT_FALSE(r->type.starts_with("VirtualAppliance"));
    // Each call returns a distinct object, so callers do not share one default route.
    EXPECT_NE(Route::DefaultNoneRoute(), r);  // a new route each time
}

TEST(Route, MapEntryAndDictionary) {
    Route appliance(azureRoute("10.1.0.0/16", "VirtualAppliance", "10.0.0.4"));
    appliance.id = "route_1";
    Route local(azureRoute("10.2.0.0/16", "VnetLocal"));
    local.id = "route_2";

    tq::hcl::LineCollector out;
    // The indent argument sets the key line's column, and inner lines sit two spaces deeper. Keys
    // are padded to the longest key of that entry. This is why the two entries align at different
    // widths, and why next_hop_in_ip_address appears only for a route with a target.
    appliance.toHcl(out, 8);
    local.toHcl(out, 8);
    const std::vector<std::string> expected = {
        "        \"route_1\" = {\n",
        "          address_prefix         = \"10.1.0.0/16\"\n",
        "          next_hop_type          = \"VirtualAppliance\"\n",
        "          next_hop_in_ip_address = \"10.0.0.4\"\n",
        "        }\n",
        "        \"route_2\" = {\n",
        "          address_prefix = \"10.2.0.0/16\"\n",
        "          next_hop_type  = \"VnetLocal\"\n",
        "        }\n",
    };
    EXPECT_EQ(out.lines, expected);

    EXPECT_EQ(appliance.toDict(), (Value{{"address_prefix", "10.1.0.0/16"}, {"next_hop_type", "VirtualAppliance"},
                                         {"next_hop_in_ip_address", "10.0.0.4"}}));
    EXPECT_EQ(local.toDict(), (Value{{"address_prefix", "10.2.0.0/16"}, {"next_hop_type", "VnetLocal"}}));
}

TEST(Route, MapEntryEscapesOutsideTexts) {
    // A double quote is escaped as \" and "${" is doubled to "$${", so the outside text stays a
    // literal and HCL does not read it as an interpolation.
    Route r("Azure\"Cloud${x}", std::nullopt, "VirtualNetworkGateway");
    r.id = "route_1";
    tq::hcl::LineCollector out;
    r.toHcl(out, 0);
    EXPECT_EQ(out.lines[1], "  address_prefix = \"Azure\\\"Cloud$${x}\"\n");
}
