#include "tq/arm/pathbook.h"

#include "tq/arm/basekit.h"
#include "tq/core/HclAttributes.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

const std::string NAME_PREFIX = "nimbara-";
const std::string QUAD_ZERO = "0.0.0.0/0";

std::string trimmed(const std::string& s) {
    static const char* blanks = " \t\n\r\f\v";
    size_t first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return "";
    size_t last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

std::string keyText(const Value& key) { return key.is_string() ? key.get<std::string>() : pyStr(key); }

}  // namespace

Pathbook::Pathbook(std::string id, const Value& tags, std::string vnetName, std::string subnetName,
                   std::optional<std::string> custRtbName, bool isFilter)
    : id_(std::move(id)) {
    // The model's logger exists for its module; the model itself writes nothing.
    (void)log::getLogger("tq.arm.pathbook");

    bool nameFound = false;
    if (!tags.is_null()) {
        if (!tags.is_object()) throw TypeError("route table '" + id_ + "': tags must be a mapping, not " + pyStr(tags));
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            if (it.key() == "Name") {
                tags_["Name"] = NAME_PREFIX + pyStr(it.value());
                nameFound = true;
            } else {
                tags_[it.key()] = it.value();
            }
        }
    }
    if (!nameFound) tags_["Name"] = NAME_PREFIX + id_;
    tags_["Org_RT"] = "org_" + id_;
    tags_["vnet"] = vnetName;
    vnet_ = std::move(vnetName);
    subnet_ = std::move(subnetName);
    if (custRtbName) tags_["Name"] = *custRtbName;

    rfcCidrs_ = {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16"};
    for (const auto& cidr : rfcCidrs_) rfcCidrNetworks_.push_back(IpNetwork::parse(cidr));
    isFilter_ = isFilter;
}

Value Pathbook::getName() const { return get(tags_, "Name"); }

void Pathbook::addFilters(const Value& cidrs) {
    if (!cidrs.is_array()) throw TypeError("filter CIDRs must be a list, not " + pyStr(cidrs));
    for (const auto& cidr : cidrs) {
        if (!cidr.is_string()) throw TypeError("filter CIDR " + pyStr(cidr) + " is not a text");
        ipv4Cidrs_.push_back(IpNetwork::parse(cidr.get<std::string>()));
    }
}

void Pathbook::addAdditonalTags(const Value& tags) {
    if (!tags.is_array()) throw TypeError("additional tags must be a list, not " + pyStr(tags));
    for (const auto& item : tags) {
        const Value& key = at(item, "Key");
        const Value& value = at(item, "Value");
        tags_[keyText(key)] = value;
    }
}

// --- route acceptance -------------------------------------------------------------------------

res::PathbookReply Pathbook::add(const std::shared_ptr<Route>& route) {
    if (!route) throw TypeError("route table '" + id_ + "': no route to add");
    PathbookReply dup = checkQuadZeroNoneRoute(route->dest, route->target, route->type);
    if (dup.getErrorCode() == PathbookReply::DUPLICATE_ROUTE) return dup;
    if (isFilter_) {
        PathbookReply filtered = isFilterRoute(route->dest, route->target, route->type);
        if (filtered.getStatus() == PathbookReply::REJECT) return filtered;
    }
    ++count_;
    route->id = "route_" + std::to_string(count_);
    routes_.push_back(route);
    return PathbookReply(PathbookReply::ACCEPT);
}

res::PathbookReply Pathbook::checkQuadZeroNoneRoute(const std::string& dest, const std::optional<std::string>& target,
                                                    const std::string& /*type*/) {
    if (trimmed(dest) == QUAD_ZERO && !target) {
        if (!publicTable_)
            return PathbookReply(PathbookReply::REJECT, "quad-zero-to-none route already exists",
                                 PathbookReply::DUPLICATE_ROUTE);
        publicTable_ = false;
    }
    return PathbookReply(PathbookReply::ACCEPT);
}

res::PathbookReply Pathbook::isFilterRoute(const std::string& dest, const std::optional<std::string>& target,
                                           const std::string& type) {
    // A destination that is not a network (a service tag, say) cannot be filtered: keep it.
    const auto ipn = IpNetwork::tryParse(dest);
    if (!ipn) return PathbookReply(PathbookReply::ACCEPT);
    const std::string trimmedDest = trimmed(dest);

    for (const auto& rfc : rfcCidrs_) {
        if (trimmedDest == rfc) {
            hasRfc1918_ = true;
            return PathbookReply(PathbookReply::REJECT, "RFC1918 route");
        }
    }
    // The private ranges are IPv4 ranges; an IPv6 destination is never inside them.
    if (target != "local" && ipn->version() == 4 && isRfc1918(*ipn)) hasRfc1918_ = true;

    // A filter network of the other IP version cannot hold the destination: try the next one,
    // so every configured filter is applied whatever the order of the list.
    for (const auto& network : ipv4Cidrs_) {
        if (network.version() == ipn->version() && _is_subnet_of(*ipn, network))
            return PathbookReply(PathbookReply::REJECT, "Filter CIDR " + network.str());
    }

    if (!copy_quad_zero_route_ && trimmedDest == QUAD_ZERO && startsWith(type, "VirtualAppliance"))
        return PathbookReply(PathbookReply::REJECT, "0.0.0.0/0 with nexthop VirtualAppliance",
                             PathbookReply::REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP);
    return PathbookReply(PathbookReply::ACCEPT);
}

bool Pathbook::isRfc1918(const IpNetwork& ipn) const {
    for (const auto& network : rfcCidrNetworks_)
        if (_is_subnet_of(ipn, network)) return true;
    return false;
}

bool Pathbook::_is_subnet_of(const IpNetwork& a, const IpNetwork& b) { return a.isSubnetOf(b); }

// --- map-entry and dictionary forms -------------------------------------------------------------

const std::string& Pathbook::regionOrThrow() const {
    if (!region_) throw KeyError("route table '" + id_ + "' has no region: setRegion was not called");
    return *region_;
}

void Pathbook::toHcl(hcl::LineSink& outfile, int ident) const {
    // Everything that can fail is looked up first, so a failure leaves no half-written entry.
    const std::string name = pyStr(at(tags_, "Name"));
    const std::string& location = regionOrThrow();
    if (!has(Common::REGION, location))
        throw KeyError("region '" + location + "' of route table '" + id_ + "' is not in the region table");
    const std::string region = pyStr(at(Common::REGION, location));

    const std::string s = hcl::indent(ident);
    outfile.write(s + hcl::quote(name) + " = {\n");
    hcl::Attributes attributes(ident + 2);
    attributes.add("Main", hcl::quote(main_)).add("ctrl_managed", hcl::quote(pyStr(ctrl_managed_)));
    if (subnet_group_use_only_) attributes.add("subnet_group_use_only", hcl::quote(pyStr(subnet_group_use_only_)));
    attributes.add("region", hcl::quote(region)).add("disable_bgp_propagation", toLower(pyStr(disableBgpPropagation_)));
    attributes.writeTo(outfile);
    outfile.write(s + "  routes = {\n");
    for (const auto& route : routes_) route->toHcl(outfile, ident + 4);
    outfile.write(s + "  }\n");
    outfile.write(s + "  tags = {\n");
    hcl::Attributes tags(ident + 4);
    for (auto it = tags_.begin(); it != tags_.end(); ++it) tags.add(hcl::quote(it.key()), hcl::quote(pyStr(it.value())));
    tags.writeTo(outfile);
    outfile.write(s + "  }\n");
    outfile.write(s + "}\n");
}

Value Pathbook::toDict() const {
    Value d = Value::object();
    d["Main"] = main_;
    d["ctrl_managed"] = ctrl_managed_;
    d["region"] = regionOrThrow();
    d["disable_bgp_propagation"] = disableBgpPropagation_;
    Value routes = Value::object();
    for (const auto& route : routes_) routes[route->id] = route->toDict();
    d["routes"] = std::move(routes);
    d["tags"] = tags_;
    return d;
}

void Pathbook::setMain(bool isMain) {
    if (!isMain) {
        main_ = "False";
        return;
    }
    main_ = "True";
    auto it = tags_.find("Name");
    if (it != tags_.end() && it->is_string() && it->get<std::string>() == NAME_PREFIX) *it = NAME_PREFIX + "main";
}

}  // namespace tq::arm
