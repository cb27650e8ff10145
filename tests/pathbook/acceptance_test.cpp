#include <gtest/gtest.h>

#include "tq/arm/pathbook.h"

using tq::IpNetwork;
using tq::Value;
using tq::arm::Pathbook;
using tq::arm::Route;
using Reply = tq::arm::res::PathbookReply;

namespace {
const std::optional<std::string> NONE = std::nullopt;

std::shared_ptr<Route> route(std::string dest, std::optional<std::string> target, std::string type) {
    return std::make_shared<Route>(std::move(dest), std::move(target), std::move(type));
}

std::vector<std::string> routeIds(const Pathbook& pb) {
    std::vector<std::string> ids;
    for (const auto& r : pb.getRoutes()) ids.push_back(r->id);
    return ids;
}

struct Offer {
    std::shared_ptr<Route> route;
    bool status;
    std::string message;
    int code;
    std::string id;  // "" when refused
};

void offerAll(Pathbook& pb, const std::vector<Offer>& offers) {
    for (size_t i = 0; i < offers.size(); ++i) {
        SCOPED_TRACE("route #" + std::to_string(i + 1) + " " + offers[i].route->dest);
        Reply reply = pb.add(offers[i].route);
        EXPECT_EQ(reply.getStatus(), offers[i].status);
        EXPECT_EQ(reply.getMessage(), offers[i].message);
        EXPECT_EQ(reply.getErrorCode(), offers[i].code);
        EXPECT_EQ(offers[i].route->id, offers[i].id);
    }
}
}  // namespace

TEST(RouteAcceptance, WorkedExample) {
    Pathbook pb("rt-web", nullptr, "vnet-a", "snet-1", std::nullopt);
    pb.addFilters(Value::array({"10.20.0.0/16"}));
    const std::vector<Offer> offers = {
        {route("10.1.0.0/16", "10.0.0.4", "VirtualAppliance"), Reply::ACCEPT, "", 0, "route_1"},
        {route("10.0.0.0/8", "local", "VnetLocal"), Reply::REJECT, "RFC1918 route", 0, ""},
        {route("10.20.5.0/24", "10.0.0.4", "VirtualAppliance"), Reply::REJECT, "Filter CIDR 10.20.0.0/16", 0, ""},
        {route("0.0.0.0/0", "10.0.0.4", "VirtualAppliance"), Reply::REJECT, "0.0.0.0/0 with nexthop VirtualAppliance",
         Reply::REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP, ""},
        {Route::DefaultNoneRoute(), Reply::ACCEPT, "", 0, "route_2"},
        {route("0.0.0.0/0", NONE, "None"), Reply::REJECT, "quad-zero-to-none route already exists",
         Reply::DUPLICATE_ROUTE, ""},
        {route("AzureCloud", "10.0.0.4", "VirtualNetworkGateway"), Reply::ACCEPT, "", 0, "route_3"},
        {route("192.168.1.0/24", "local", "VnetLocal"), Reply::ACCEPT, "", 0, "route_4"},
    };
    offerAll(pb, offers);
    EXPECT_EQ(routeIds(pb), (std::vector<std::string>{"route_1", "route_2", "route_3", "route_4"}));
    EXPECT_EQ(pb.getRoutes()[0], offers[0].route);  // the caller's object, not a copy
    EXPECT_EQ(pb.getCount(), 4);
    EXPECT_FALSE(pb.isPublic());
    EXPECT_TRUE(pb.hasRfc1918Route());
}

TEST(RouteAcceptance, WorkedExampleKeepingDefaultRoutesToAppliances) {
    Pathbook pb("rt-web", nullptr, "vnet-a", "snet-1", std::nullopt);
    pb.addFilters(Value::array({"10.20.0.0/16"}));
    pb.setCopyQuadZeroRoute(true);
    offerAll(pb, {
                     {route("10.1.0.0/16", "10.0.0.4", "VirtualAppliance"), Reply::ACCEPT, "", 0, "route_1"},
                     {route("10.0.0.0/8", "local", "VnetLocal"), Reply::REJECT, "RFC1918 route", 0, ""},
                     {route("10.20.5.0/24", "10.0.0.4", "VirtualAppliance"), Reply::REJECT, "Filter CIDR 10.20.0.0/16", 0, ""},
                     {route("0.0.0.0/0", "10.0.0.4", "VirtualAppliance"), Reply::ACCEPT, "", 0, "route_2"},
                     {Route::DefaultNoneRoute(), Reply::ACCEPT, "", 0, "route_3"},
                     {route("0.0.0.0/0", NONE, "None"), Reply::REJECT, "quad-zero-to-none route already exists",
                      Reply::DUPLICATE_ROUTE, ""},
                     {route("AzureCloud", "10.0.0.4", "VirtualNetworkGateway"), Reply::ACCEPT, "", 0, "route_4"},
                     {route("192.168.1.0/24", "local", "VnetLocal"), Reply::ACCEPT, "", 0, "route_5"},
                 });
    EXPECT_EQ(pb.getCount(), 5);
}

// One route offered to a fresh model.
TEST(RouteAcceptance, FilterRules) {
    struct Case {
        const char* what;
        std::vector<std::string> filters;
        std::string dest;
        std::optional<std::string> target;
        std::string type;
        bool status;
        std::string message;
        int code;
        bool hasRfc1918;
        bool copyQuadZero = false;
    };
    const std::string VA = "VirtualAppliance";
    const std::string GW = "VirtualNetworkGateway";
    const Case cases[] = {
        {"private supernet, local", {}, "10.0.0.0/8", "local", "VnetLocal", Reply::REJECT, "RFC1918 route", 0, true},
        {"private supernet, appliance", {}, "172.16.0.0/12", "10.0.0.4", VA, Reply::REJECT, "RFC1918 route", 0, true},
        {"private supernet with blanks", {}, " 192.168.0.0/16", NONE, GW, Reply::ACCEPT, "", 0, false},
        {"supernet written otherwise, local", {}, "10.0.0.0/08", "local", "VnetLocal", Reply::ACCEPT, "", 0, false},
        {"supernet written otherwise, gateway", {}, "10.0.0.0/08", NONE, GW, Reply::ACCEPT, "", 0, true},
        {"private destination, local target", {}, "10.5.0.0/16", "local", "VnetLocal", Reply::ACCEPT, "", 0, false},
        {"public destination", {}, "8.8.8.0/24", "10.0.0.4", VA, Reply::ACCEPT, "", 0, false},
        {"equal to a filter network", {"10.20.0.0/16"}, "10.20.0.0/16", "10.0.0.4", VA, Reply::REJECT,
         "Filter CIDR 10.20.0.0/16", 0, true},
        {"first containing filter is named", {"10.20.0.0/16", "10.20.5.0/24"}, "10.20.5.0/24", NONE, GW, Reply::REJECT,
         "Filter CIDR 10.20.0.0/16", 0, true},
        {"first containing filter is named (swapped)", {"10.20.5.0/24", "10.20.0.0/16"}, "10.20.5.0/24", NONE, GW,
         Reply::REJECT, "Filter CIDR 10.20.5.0/24", 0, true},
        {"bare address inside a filter", {"10.20.0.0/16"}, "10.20.1.1", "local", "VnetLocal", Reply::REJECT,
         "Filter CIDR 10.20.0.0/16", 0, false},
        {"host bits set: not a network", {"10.0.0.0/8"}, "10.20.1.0/8", NONE, GW, Reply::ACCEPT, "", 0, false},
        {"blank around a filtered network", {"10.20.0.0/16"}, "10.20.0.0/16 ", NONE, GW, Reply::ACCEPT, "", 0, false},
        {"service tag", {"0.0.0.0/0"}, "AzureCloud", NONE, GW, Reply::ACCEPT, "", 0, false},
        {"filter written as netmask", {"10.20.0.0/255.255.0.0"}, "10.20.7.0/24", NONE, GW, Reply::REJECT,
         "Filter CIDR 10.20.0.0/16", 0, true},
        {"default route to appliance", {}, "0.0.0.0/0", "10.0.0.4", VA, Reply::REJECT,
         "0.0.0.0/0 with nexthop VirtualAppliance", Reply::REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP, false},
        {"type that begins with VirtualAppliance", {}, "0.0.0.0/0", "10.0.0.4", "VirtualApplianceX", Reply::REJECT,
         "0.0.0.0/0 with nexthop VirtualAppliance", Reply::REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP, false},
        {"type in other letter case", {}, "0.0.0.0/0", "10.0.0.4", "virtualappliance", Reply::ACCEPT, "", 0, false},
        {"default route to appliance kept", {}, "0.0.0.0/0", "10.0.0.4", VA, Reply::ACCEPT, "", 0, false, true},
        {"default route with blank to appliance", {}, " 0.0.0.0/0", "10.0.0.4", VA, Reply::ACCEPT, "", 0, false},
        // A filter network of the other IP version is passed over, never ends the rules.
        {"IPv4 destination after an IPv6 filter", {"2001:db8::/32", "10.20.0.0/16"}, "10.20.1.0/24", NONE, GW,
         Reply::REJECT, "Filter CIDR 10.20.0.0/16", 0, true},
        {"IPv6 destination after an IPv4 filter", {"10.20.0.0/16", "2001:db8::/32"}, "2001:db8:1::/48", "10.0.0.4", VA,
         Reply::REJECT, "Filter CIDR 2001:db8::/32", 0, false},
        {"IPv6 destination, local, IPv6 filter", {"2001:db8::/32"}, "2001:db8:1::/48", "local", "VnetLocal",
         Reply::REJECT, "Filter CIDR 2001:db8::/32", 0, false},
        {"IPv6 destination outside every filter", {"10.0.0.0/8", "2001:db8::/32"}, "2001:db9::/32", "10.0.0.4", VA,
         Reply::ACCEPT, "", 0, false},
        {"IPv4 destination outside every filter", {"2001:db8::/32", "10.20.0.0/16"}, "10.30.0.0/16", NONE, GW,
         Reply::ACCEPT, "", 0, true},
        {"IPv6 default route to appliance", {}, "::/0", "fd00::4", VA, Reply::ACCEPT, "", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
        Value filters = Value::array();
        for (const auto& f : c.filters) filters.push_back(f);
        pb.addFilters(filters);
        pb.setCopyQuadZeroRoute(c.copyQuadZero);
        auto r = route(c.dest, c.target, c.type);
        Reply reply = pb.add(r);
        EXPECT_EQ(reply.getStatus(), c.status);
        EXPECT_EQ(reply.getMessage(), c.message);
        EXPECT_EQ(reply.getErrorCode(), c.code);
        EXPECT_EQ(pb.hasRfc1918Route(), c.hasRfc1918);
        EXPECT_EQ(pb.getCount(), c.status == Reply::ACCEPT ? 1 : 0);
        EXPECT_EQ(r->id, c.status == Reply::ACCEPT ? "route_1" : "");
    }
}

TEST(RouteAcceptance, DuplicateCheckRunsWithoutFiltersAndBeforeThem) {
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt, /*isFilter=*/false);
    offerAll(pb, {
                     {route("10.0.0.0/8", "local", "VnetLocal"), Reply::ACCEPT, "", 0, "route_1"},
                     {route("0.0.0.0/0", "10.0.0.4", "VirtualAppliance"), Reply::ACCEPT, "", 0, "route_2"},
                     {route("0.0.0.0/0", NONE, "None"), Reply::ACCEPT, "", 0, "route_3"},
                     {route("0.0.0.0/0", NONE, "None"), Reply::REJECT, "quad-zero-to-none route already exists",
                      Reply::DUPLICATE_ROUTE, ""},
                 });
    EXPECT_FALSE(pb.hasRfc1918Route());
    EXPECT_FALSE(pb.isPublic());

    // A duplicate never reaches the filter rules, so it cannot set the private-range flag.
    Pathbook filtered("rt-b", nullptr, "vnet-a", "snet-1", std::nullopt);
    filtered.add(route("0.0.0.0/0", NONE, "None"));
    EXPECT_EQ(filtered.add(route("0.0.0.0/0", NONE, "None")).getErrorCode(), Reply::DUPLICATE_ROUTE);
    EXPECT_EQ(filtered.getCount(), 1);
}

TEST(RouteAcceptance, FlagsSetBeforeARefusalStaySet) {
    // A filter network 0.0.0.0/0 refuses the route to none, yet the table is no longer public.
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    pb.addFilters(Value::array({"0.0.0.0/0"}));
    offerAll(pb, {
                     {route("0.0.0.0/0", NONE, "None"), Reply::REJECT, "Filter CIDR 0.0.0.0/0", 0, ""},
                     {route("0.0.0.0/0", NONE, "None"), Reply::REJECT, "quad-zero-to-none route already exists",
                      Reply::DUPLICATE_ROUTE, ""},
                     {route("10.9.0.0/16", "10.0.0.4", "VirtualAppliance"), Reply::REJECT, "Filter CIDR 0.0.0.0/0", 0, ""},
                 });
    EXPECT_FALSE(pb.isPublic());
    EXPECT_TRUE(pb.hasRfc1918Route());  // set by the private-range test before the filter refused
    EXPECT_EQ(pb.getCount(), 0);

    // A blank before 0.0.0.0/0 still counts in the duplicate check (which trims) and is accepted.
    Pathbook blank("rt-b", nullptr, "vnet-a", "snet-1", std::nullopt);
    offerAll(blank, {
                        {route(" 0.0.0.0/0", NONE, "None"), Reply::ACCEPT, "", 0, "route_1"},
                        {route("0.0.0.0/0", NONE, "None"), Reply::REJECT, "quad-zero-to-none route already exists",
                         Reply::DUPLICATE_ROUTE, ""},
                    });
    // An empty target is a target: no duplicate.
    Pathbook empty("rt-c", nullptr, "vnet-a", "snet-1", std::nullopt);
    empty.add(Route::DefaultNoneRoute());
    EXPECT_EQ(empty.add(route("0.0.0.0/0", "", "None")).getStatus(), Reply::ACCEPT);
}

TEST(RouteAcceptance, RangeTestsOnTheirOwn) {
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    EXPECT_TRUE(Pathbook::_is_subnet_of(IpNetwork::parse("10.1.0.0/16"), IpNetwork::parse("10.0.0.0/8")));
    EXPECT_FALSE(Pathbook::_is_subnet_of(IpNetwork::parse("10.0.0.0/8"), IpNetwork::parse("10.1.0.0/16")));
    try {
        Pathbook::_is_subnet_of(IpNetwork::parse("2001:db8::/32"), IpNetwork::parse("10.0.0.0/8"));
        FAIL();
    } catch (const tq::TypeError& e) {
        EXPECT_STREQ(e.what(), "2001:db8::/32 and 10.0.0.0/8 are not of the same version");
    }
    EXPECT_TRUE(pb.isRfc1918(IpNetwork::parse("192.168.4.0/24")));
    EXPECT_TRUE(pb.isRfc1918(IpNetwork::parse("172.31.255.255")));
    EXPECT_FALSE(pb.isRfc1918(IpNetwork::parse("172.32.0.0/16")));
    EXPECT_THROW(pb.isRfc1918(IpNetwork::parse("fd00::/8")), tq::TypeError);
}

TEST(RouteAcceptance, NullRouteIsAnError) {
    Pathbook pb("rt-a", nullptr, "vnet-a", "snet-1", std::nullopt);
    EXPECT_THROW(pb.add(nullptr), tq::TypeError);
}
