/*
 * Builds route models either from given values or from one ARM route object, and writes a route as
 * an HCL map entry or as a dictionary. Both writers share one rule for when the next-hop address
 * is written, so the two outputs carry the same attributes.
 */
#include "tq/arm/route.h"

#include "tq/core/HclAttributes.h"

namespace tq::arm {

namespace {
std::string textField(const Value& props, std::string_view key) {
    const Value& v = at(props, key);
    if (!v.is_string()) throw TypeError("route property '" + std::string(key) + "' is not a text: " + pyStr(v));
    return v.get<std::string>();
}

// Only a VirtualAppliance route with an address writes it, so a VnetLocal route's "local" target
// never reaches either output.
bool writesNextHopAddress(const Route& r) { return r.type == "VirtualAppliance" && r.target; }
}  // namespace

Route::Route(std::string dest, std::optional<std::string> target, std::string type)
    : dest(std::move(dest)), target(std::move(target)), type(std::move(type)) {}

Route::Route(const Value& azureRoute) {
    const Value& props = at(azureRoute, "properties");
    dest = textField(props, "addressPrefix");
    type = textField(props, "nextHopType");
    const Value ip = get(props, "nextHopIpAddress");
    // An empty or non-text address counts as none; a VnetLocal route then gets the "local" marker,
    // and any other type stays without target.
    if (ip.is_string() && !ip.get<std::string>().empty())
        target = ip.get<std::string>();
    else if (type == "VnetLocal")
        target = "local";
}

std::shared_ptr<Route> Route::DefaultNoneRoute() { return std::make_shared<Route>("0.0.0.0/0", std::nullopt, "None"); }

void Route::toHcl(hcl::LineSink& out, int ident) const {
    const std::string s = hcl::indent(ident);
    out.write(s + hcl::quote(id) + " = {\n");
    hcl::Attributes attributes(ident + 2);
    attributes.add("address_prefix", hcl::quote(dest)).add("next_hop_type", hcl::quote(type));
    if (writesNextHopAddress(*this)) attributes.add("next_hop_in_ip_address", hcl::quote(*target));
    attributes.writeTo(out);
    out.write(s + "}\n");
}

Value Route::toDict() const {
    Value d = Value::object();
    d["address_prefix"] = dest;
    d["next_hop_type"] = type;
    if (writesNextHopAddress(*this)) d["next_hop_in_ip_address"] = *target;
    return d;
}

}  // namespace tq::arm
