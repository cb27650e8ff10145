// The simulated apply: what Terraform would create from discovery's account folders, added to
// an estate file (see Apply.h).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>

#include "fakecloud/AddressRules.h"
#include "fakecloud/Apply.h"
#include "fakecloud/ApplyView.h"
#include "fakecloud/Estate.h"
#include "fakecloud/TfState.h"
#include "tq/core/IpNetwork.h"
#include "fakecloud/TfRefs.h"
#include "tq/core/TextScan.h"

namespace fakecloud {

// The plan (plan.cpp) reads the folders with the same helpers.
namespace applyview {

namespace fs = std::filesystem;
using tq::Value;
using tq::get;

std::string sameDirKey(const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::weakly_canonical(p, ec);
    return (ec ? p.lexically_normal() : c).string();
}

// Terraform's escapes of literal "${" and "%{" in quoted texts.
Value unescapeTemplates(const Value& v) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        for (const char* esc : {"$${", "%%{"}) {
            for (size_t at = s.find(esc); at != std::string::npos; at = s.find(esc, at + 2)) s.erase(at, 1);
        }
        return s;
    }
    if (v.is_array() || v.is_object()) {
        Value out = v;
        for (auto it = out.begin(); it != out.end(); ++it) *it = unescapeTemplates(*it);
        return out;
    }
    return v;
}

bool hasInterpolation(const std::string& s) {
    for (size_t at = s.find("${"); at != std::string::npos; at = s.find("${", at + 1))
        if (at == 0 || s[at - 1] != '$') return true;
    return false;
}

// A module argument's value: a literal, or a whole "${var.NAME}" taken from the folder's
// variable files. Anything else is beyond this simulation and refused.
Value evaluate(const AccountView& view, const Value& block, const std::string& arg, const std::string& where) {
    if (!block.contains(arg)) return nullptr;
    const Value& v = block[arg];
    if (!v.is_string()) return unescapeTemplates(v);
    const std::string s = v.get<std::string>();
    if (const auto var = wholeReference(s, "var.", "")) {
        if (!view.tfvars.contains(*var)) throw ApplyError(where + ": no value for the variable " + *var + " in " + view.folder);
        return unescapeTemplates(view.tfvars[*var]);
    }
    // The onboarded account's name, referred to so that Terraform creates the account first.
    if (wholeReference(s, "nimbara_account.", ".account_name") && !view.onboardedAccount.is_null() && &block != &view.onboardedAccount)
        return evaluate(view, view.onboardedAccount, "account_name", "nimbara_account");
    if (hasInterpolation(s)) throw ApplyError(where + ": cannot evaluate " + arg + " = " + s);
    return unescapeTemplates(v);
}

std::string text(const Value& v, const std::string& what) {
    if (!v.is_string() || v.get<std::string>().empty()) throw ApplyError(what + " is not set");
    return v.get<std::string>();
}

AccountView viewOf(const Value& files, const std::string& folder) {
    AccountView view;
    view.folder = folder;
    const std::string dir = sameDirKey(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        const fs::path file(it.key());
        if (sameDirKey(file.parent_path()) != dir) continue;
        const std::string name = file.filename().string();
        const Value& parsed = it.value();
        if (name == "terraform.tfvars" || name.ends_with(".auto.tfvars")) {
            for (auto v = parsed.begin(); v != parsed.end(); ++v) view.tfvars[v.key()] = v.value();
            continue;
        }
        if (parsed.contains("module"))
            for (auto m = parsed["module"].begin(); m != parsed["module"].end(); ++m) view.modules.emplace_back(m.key(), m.value()[0]);
        if (parsed.contains("provider") && parsed["provider"].contains("azurerm"))
            for (const auto& p : parsed["provider"]["azurerm"]) view.azurermProviders.push_back(p);
        if (parsed.contains("resource") && parsed["resource"].contains("nimbara_account"))
            for (auto r = parsed["resource"]["nimbara_account"].begin(); r != parsed["resource"]["nimbara_account"].end(); ++r)
                view.onboardedAccount = r.value()[0];
    }
    return view;
}

// The subscription of the azurerm provider that the module call passes.
std::string subscriptionOf(const AccountView& view, const std::string& moduleName, const Value& block) {
    std::string alias;
    if (block.contains("providers") && block["providers"].contains("azurerm")) {
        const std::string ref = block["providers"]["azurerm"].get<std::string>();
        const auto named = azurermAlias(ref);
        if (!named) throw ApplyError("module " + moduleName + ": unknown azurerm provider " + ref);
        alias = *named;
    }
    for (const auto& p : view.azurermProviders) {
        if (p.value("alias", std::string()) != alias) continue;
        return text(evaluate(view, p, "subscription_id", "provider azurerm." + alias), "subscription_id of azurerm." + alias);
    }
    throw ApplyError("module " + moduleName + ": no azurerm provider \"" + alias + "\" in " + view.folder);
}

std::string location(const std::string& region) {
    std::string s;
    for (char c : region)
        if (c != ' ') s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool sameName(const Value& v, const char* key, const std::string& name) {
    return v.is_object() && v.contains(key) && v[key].is_string() && tq::toLower(v[key].get<std::string>()) == tq::toLower(name);
}

Value& subscriptionIn(Value& estate, const std::string& sub) {
    for (auto& s : estate["subscriptions"])
        if (sameName(s, "subscriptionId", sub)) return s;
    throw ApplyError("subscription " + sub + " is not in the estate");
}

Value& groupIn(Value& subscription, const std::string& rg) {
    for (auto& g : subscription["resourceGroups"])
        if (sameName(g, "name", rg)) return g;
    throw ApplyError("resource group " + rg + " could not be found");
}

Value* resourceIn(Value& group, const std::string& type, const std::string& name) {
    for (auto& r : group["resources"])
        if (sameName(r, "type", type) && sameName(r, "name", name)) return &r;
    return nullptr;
}

// cidrsubnet(network, 1, half) for IPv4.
std::string halfOf(const std::string& cidr, int half) {
    const tq::IpNetwork net = tq::IpNetwork::parse(cidr);
    if (net.version() != 4 || net.prefixLength() >= 32) throw ApplyError("nbra_cidr " + cidr + " cannot be split in two halves");
    std::uint32_t addr = 0;
    const std::string a = net.networkAddress();
    std::uint32_t part = 0;
    for (char c : a + ".") {
        if (c == '.') {
            addr = addr << 8 | part;
            part = 0;
        } else {
            part = part * 10 + static_cast<std::uint32_t>(c - '0');
        }
    }
    const int prefix = net.prefixLength() + 1;
    addr += static_cast<std::uint32_t>(half) << (32 - prefix);
    return std::to_string(addr >> 24) + "." + std::to_string(addr >> 16 & 255) + "." + std::to_string(addr >> 8 & 255) + "." +
           std::to_string(addr & 255) + "/" + std::to_string(prefix);
}

bool overlaps(const tq::IpNetwork& a, const tq::IpNetwork& b) {
    return a.version() == b.version() && (a.isSubnetOf(b) || b.isSubnetOf(a));
}

void addSubnet(Value& vnet, const std::string& name, const std::string& cidr) {
    const std::string vnetName = vnet["name"];
    Value& props = vnet["properties"];
    if (!props.contains("subnets")) props["subnets"] = Value::array();
    const tq::IpNetwork net = tq::IpNetwork::parse(cidr);
    bool inside = false;
    for (const auto& space : prefixesOf(get(props, "addressSpace", Value::object())))
        if (overlaps(net, tq::IpNetwork::parse(space)) && net.isSubnetOf(tq::IpNetwork::parse(space))) inside = true;
    if (!inside) throw ApplyError("NetcfgSubnetRangeOutsideVnet: subnet " + name + " (" + cidr + ") is outside the address space of " + vnetName);
    for (const auto& s : props["subnets"]) {
        if (sameName(s, "name", name)) throw ApplyError("subnet " + name + " of " + vnetName + " already exists - to be managed by Terraform it needs to be imported");
        for (const auto& p : prefixesOf(get(s, "properties", Value::object())))
            if (overlaps(net, tq::IpNetwork::parse(p)))
                throw ApplyError("NetcfgSubnetRangesOverlap: subnet " + name + " (" + cidr + ") overlaps subnet " + s["name"].get<std::string>() + " of " + vnetName);
    }
    props["subnets"].push_back(Value{{"name", name}, {"properties", {{"addressPrefix", cidr}}}});
}

Value routeTable(const std::string& name, const std::string& loc, bool disableBgp, const Value& routes, const Value& tags) {
    Value list = Value::array();
    if (routes.is_object()) {
        for (auto it = routes.begin(); it != routes.end(); ++it) {
            const Value& r = it.value();
            Value p = {{"addressPrefix", r.value("address_prefix", "")}, {"nextHopType", r.value("next_hop_type", "")}};
            if (r.contains("next_hop_in_ip_address") && r["next_hop_in_ip_address"].is_string())
                p["nextHopIpAddress"] = r["next_hop_in_ip_address"];
            Value route = {{"name", it.key()}, {"properties", p}};
            if (const auto refusal = routeRefusal(name, route)) throw ApplyError(refusal->code + ": " + refusal->message);
            list.push_back(std::move(route));
        }
    }
    return Value{{"type", "Microsoft.Network/routeTables"},
                 {"name", name},
                 {"location", loc},
                 {"tags", tags.is_object() ? tags : Value::object()},
                 {"properties", {{"disableBgpRoutePropagation", disableBgp}, {"routes", list}}}};
}

// Azure's limits for a route table: a name of 1 to 80 characters (ASCII letters and digits, '_',
// '.' and '-'; a letter or digit first, a letter, digit or '_' last), 50 tags, 400 routes.
void checkRouteTableLimits(const Value& table) {
    const std::string name = table["name"];
    const size_t length = tq::pyLen(table["name"]);
    if (length == 0 || length > 80)
        throw ApplyError("InvalidResourceName: route table name " + name + " has " + std::to_string(length) +
                         " characters; 1 to 80 are allowed");
    const bool allowed = tq::scan::isAsciiAlnum(name.front()) && (tq::scan::isAsciiAlnum(name.back()) || name.back() == '_') &&
                         tq::scan::allOf(name, [](char c) { return tq::scan::isAsciiAlnum(c) || c == '_' || c == '.' || c == '-'; });
    if (!allowed)
        throw ApplyError("InvalidResourceName: route table name '" + name +
                         "' is invalid; it may hold letters, digits, '_', '.' and '-', begin with a letter or digit and "
                         "end with a letter, digit or '_'");
    if (table["tags"].size() > 50)
        throw ApplyError("route table " + name + " has " + std::to_string(table["tags"].size()) + " tags; at most 50 are allowed");
    const Value& routes = table["properties"]["routes"];
    if (routes.size() > 400)
        throw ApplyError("route table " + name + " has " + std::to_string(routes.size()) + " routes; at most 400 are allowed");
}

void addRouteTable(Value& group, Value table) {
    const std::string name = table["name"];
    checkRouteTableLimits(table);
    if (resourceIn(group, "Microsoft.Network/routeTables", name))
        throw ApplyError("route table " + name + " in resource group " + group["name"].get<std::string>() +
                         " already exists - to be managed by Terraform it needs to be imported");
    group["resources"].push_back(std::move(table));
}

bool flag(const Value& v, bool fallback) { return v.is_boolean() ? v.get<bool>() : fallback; }

void addGateway(Value& controller, Value gw) {
    if (!controller.contains("gateways") || !controller["gateways"].is_array()) controller["gateways"] = Value::array();
    for (const auto& g : controller["gateways"])
        if (sameName(g, "gw_name", gw["gw_name"])) throw ApplyError("gateway " + gw["gw_name"].get<std::string>() + " already exists in the controller");
    controller["gateways"].push_back(std::move(gw));
}

// What a Terraform state says about the module's addresses: one already held is not created
// again, one created is added; every address met is declared. Without a state everything is
// created, as a first apply does.
struct StateBook {
    TfState* state = nullptr;
    std::set<std::string> declared;
    // True when the address must be created.
    bool create(const std::string& address) {
        declared.insert(address);
        return !state || !state->has(address);
    }
    void created(const std::string& address, const std::string& id) {
        if (state) state->ids[address] = id;
    }
};

void applyModule(Value& estate, const AccountView& view, const std::string& moduleName, const Value& block, StateBook& book) {
    const std::string where = "module " + moduleName;
    auto arg = [&](const char* name) { return evaluate(view, block, name, where); };
    const std::string vnetName = text(arg("vnet_name"), where + ": vnet_name");
    const std::string rg = text(arg("resource_group"), where + ": resource_group");
    const std::string sub = subscriptionOf(view, moduleName, block);

    Value& group = groupIn(subscriptionIn(estate, sub), rg);
    Value* vnet = resourceIn(group, "Microsoft.Network/virtualNetworks", vnetName);
    if (!vnet) throw ApplyError(where + ": virtual network " + vnetName + " not found in resource group " + rg);
    const std::string vnetLocation = location(vnet->value("location", group.value("location", "")));

    // Route tables: the copies, then the two main tables.
    const std::string at = "module." + moduleName + ".";
    const auto tableId = [&](const std::string& name) {
        return Estate::resourceId(sub, rg, "Microsoft.Network/routeTables", name);
    };
    const Value tables = arg("route_tables");
    if (tables.is_object()) {
        for (auto it = tables.begin(); it != tables.end(); ++it) {
            const Value& t = it.value();
            const std::string address = at + "azurerm_route_table.nimbara_managed[\"" + it.key() + "\"]";
            if (!book.create(address)) continue;
            addRouteTable(group, routeTable(it.key(), location(t.value("region", vnetLocation)),
                                            flag(get(t, "disable_bgp_propagation"), false), get(t, "routes"), get(t, "tags")));
            book.created(address, tableId(it.key()));
        }
    }
    const Value prefixValue = arg("main_route_table_prefix");
    const std::string prefix = prefixValue.is_string() ? prefixValue.get<std::string>() : vnetName;
    const bool mainDisableBgp = flag(arg("disable_bgp_propagation"), true);
    const std::string region = location(text(arg("region"), where + ": region"));
    for (int i = 1; i <= 2; ++i) {
        const std::string name = prefix + "-main-" + std::to_string(i);
        const std::string address = at + "azurerm_route_table.nimbara_managed_main[" + std::to_string(i - 1) + "]";
        if (!book.create(address)) continue;
        addRouteTable(group, routeTable(name, region, mainDisableBgp, Value::object(), Value{{"Name", name}, {"vnet", vnetName}}));
        book.created(address, tableId(name));
    }

    // Gateway subnets and gateways.
    const std::string nbra = text(arg("nbra_cidr"), where + ": nbra_cidr");
    const bool ha = flag(arg("spoke_ha"), false);
    vnet = resourceIn(group, "Microsoft.Network/virtualNetworks", vnetName);  // the tables moved it
    const std::string vnetId = Estate::resourceId(sub, rg, "Microsoft.Network/virtualNetworks", vnetName);
    if (book.create(at + "azurerm_subnet.nimbara_spoke_gw")) {
        addSubnet(*vnet, "nimbara-spoke-gw-subnet", halfOf(nbra, 0));
        book.created(at + "azurerm_subnet.nimbara_spoke_gw", vnetId + "/subnets/nimbara-spoke-gw-subnet");
    }
    if (ha && book.create(at + "azurerm_subnet.nimbara_spoke_hagw[0]")) {
        addSubnet(*vnet, "nimbara-spoke-hagw-subnet", halfOf(nbra, 1));
        book.created(at + "azurerm_subnet.nimbara_spoke_hagw[0]", vnetId + "/subnets/nimbara-spoke-hagw-subnet");
    }

    if (!estate.contains("controller") || !estate["controller"].is_object())
        throw ApplyError(where + ": the estate has no controller section, so the controller provider cannot log in");
    Value& controller = estate["controller"];
    const std::string account = text(arg("account_name"), where + ": account_name");
    bool known = false;
    for (const auto& a : get(controller, "accounts", Value::array()))
        if (sameName(a, "account_name", account)) known = true;
    if (!known) throw ApplyError(where + ": controller account " + account + " does not exist");
    const Value gwName = arg("spoke_gw_name");
    const std::string name = gwName.is_string() ? gwName.get<std::string>() : vnetName + "-spoke-gw";
    if (!book.create(at + "nimbara_spoke_gateway.spoke")) return;
    book.created(at + "nimbara_spoke_gateway.spoke", name);
    const std::string vpcId = vnetName + ":" + rg;
    addGateway(controller, Value{{"gw_name", name}, {"gw_type", "spoke"}, {"vpc_id", vpcId}, {"account_name", account},
                                 {"vpc_region", vnetLocation}, {"ha_gw_name", ha ? Value(name + "-hagw") : Value()}});
    if (ha) {
        addGateway(controller, Value{{"gw_name", name + "-hagw"}, {"gw_type", "spoke"}, {"vpc_id", vpcId},
                                     {"account_name", account}, {"vpc_region", vnetLocation}});
    }
}

void onboardAccount(Value& estate, const AccountView& view) {
    if (view.onboardedAccount.is_null()) return;
    if (!estate.contains("controller") || !estate["controller"].is_object())
        throw ApplyError("nimbara_account: the estate has no controller section");
    Value& controller = estate["controller"];
    auto arg = [&](const char* name) { return evaluate(view, view.onboardedAccount, name, "nimbara_account"); };
    const std::string name = text(arg("account_name"), "nimbara_account: account_name");
    if (!controller.contains("accounts") || !controller["accounts"].is_array()) controller["accounts"] = Value::array();
    for (const auto& a : controller["accounts"])
        if (sameName(a, "account_name", name)) return;
    controller["accounts"].push_back(Value{{"account_name", name},
                                           {"arm_subscription_id", arg("arm_subscription_id")},
                                           {"arm_application_id", arg("arm_application_id")},
                                           {"arm_directory_id", arg("arm_directory_id")}});
}

bool isLocalModule(const Value& block) {
    const Value src = get(block, "source");
    return src.is_string() && (src.get<std::string>().starts_with("./") || src.get<std::string>().starts_with("../"));
}

}  // namespace applyview

namespace {

namespace fs = std::filesystem;
using tq::get;

// "type.label" of every resource the folder's own files declare.
std::vector<std::pair<std::string, std::string>> rootResources(const Value& files, const std::string& folder) {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string dir = applyview::sameDirKey(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (applyview::sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
        const Value resources = get(it.value(), "resource");
        if (!resources.is_object()) continue;
        for (auto t = resources.begin(); t != resources.end(); ++t)
            for (auto l = t.value().begin(); l != t.value().end(); ++l) out.emplace_back(t.key(), l.key());
    }
    return out;
}

// The Azure id of a subnet resource of the folder's own files, or "" when this simulation
// cannot tell it: its provider's subscription, resource group, VNet (a data block's name) and name.
std::string declaredSubnetId(const applyview::AccountView& view, const Value& files, const std::string& folder, const Value& block) {
    using namespace applyview;
    const std::string provider = block.value("provider", "${azurerm}");
    const auto alias = azurermAlias(provider);
    if (!alias) return "";
    std::string sub;
    for (const auto& p : view.azurermProviders)
        if (p.value("alias", std::string()) == *alias)
            sub = applyview::text(evaluate(view, p, "subscription_id", "provider"), std::string("subscription_id"));
    std::string vnet = block.value("virtual_network_name", "");
    if (const auto dataLabel = wholeReference(vnet, "data.azurerm_virtual_network.", ".name")) {
        const std::string label = *dataLabel;
        vnet.clear();
        const std::string dir = sameDirKey(folder);
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
            const Value data = get(get(get(it.value(), "data"), "azurerm_virtual_network"), label);
            if (data.is_array() && !data.empty()) vnet = data[0].value("name", "");
        }
    }
    if (sub.empty() || vnet.empty()) return "";
    return Estate::resourceId(sub, block.value("resource_group_name", ""), "Microsoft.Network/virtualNetworks", vnet) +
           "/subnets/" + block.value("name", "");
}

// Terraform replaces a resource whose state holds another object than the one declared at its
// address. For a subnet that is a destroy, and prevent_destroy makes Terraform refuse the whole
// plan, as it refuses the destroy of any protected instance.
void refuseReplacedSubnets(const applyview::AccountView& view, const Value& files, const std::string& folder, const TfState& state) {
    const std::string dir = applyview::sameDirKey(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (applyview::sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
        const Value subnets = get(get(it.value(), "resource"), "azurerm_subnet");
        if (!subnets.is_object()) continue;
        for (auto l = subnets.begin(); l != subnets.end(); ++l) {
            const std::string address = "azurerm_subnet." + l.key();
            const auto held = state.ids.find(address);
            if (held == state.ids.end() || held->second.empty()) continue;
            const Value& block = l.value()[0];
            const std::string declared = declaredSubnetId(view, files, folder, block);
            if (declared.empty() || Estate::key(declared) == Estate::key(held->second)) continue;
            bool protectedSubnet = false;
            for (const auto& lc : get(block, "lifecycle", Value::array())) protectedSubnet |= lc.value("prevent_destroy", false) == true;
            if (protectedSubnet)
                throw ApplyError("Instance cannot be destroyed: " + address +
                                 " has lifecycle.prevent_destroy set, but the plan calls for this resource to be destroyed "
                                 "(the state holds " + held->second + ", the folder declares " + declared + ")");
            throw ApplyError(address + ": the state holds " + held->second + ", the folder declares " + declared +
                             ": Terraform would replace the subnet, and Azure refuses to create one that exists");
        }
    }
}

// Terraform's destroy of a subnet that the state holds and the folder no longer declares:
// Azure deletes it unless something is connected to it.
void destroySubnet(Value& estate, const std::string& address, const std::string& id) {
    using namespace applyview;
    const std::vector<std::string> parts = [&] {
        std::vector<std::string> p;
        size_t start = 0;
        for (size_t slash = id.find('/'); slash != std::string::npos; start = slash + 1, slash = id.find('/', start))
            p.push_back(id.substr(start, slash - start));
        p.push_back(id.substr(start));
        return p;
    }();
    // "", subscriptions, S, resourceGroups, RG, providers, Microsoft.Network, virtualNetworks, V, subnets, N
    if (parts.size() != 11) throw ApplyError(address + ": the state holds no subnet id (" + id + ")");
    Value* vnet = resourceIn(groupIn(subscriptionIn(estate, parts[2]), parts[4]), "Microsoft.Network/virtualNetworks", parts[8]);
    if (!vnet || !(*vnet)["properties"].contains("subnets")) return;
    Value& subnets = (*vnet)["properties"]["subnets"];
    for (auto it = subnets.begin(); it != subnets.end(); ++it) {
        if (!sameName(*it, "name", parts[10])) continue;
        const Value used = get(get(*it, "properties", Value::object()), "ipConfigurations");
        if (used.is_array() && !used.empty())
            throw ApplyError("InUseSubnetCannotBeDeleted: destroying " + address + ": subnet " + parts[10] + " is in use");
        subnets.erase(it);
        return;
    }
}

}  // namespace

tq::Value applyAccountFolders(const tq::Value& estate, const std::vector<std::string>& folders, const std::string& hclCheckScript,
                              TfState* state) {
    using namespace applyview;
    if (!estate.is_object() || !estate.contains("subscriptions")) throw ApplyError("the estate has no subscriptions");
    if (state && folders.size() != 1) throw ApplyError("a state belongs to one account folder");
    Value out = estate;
    std::optional<TfState> working;
    if (state) working = *state;
    for (const auto& folder : folders) {
        if (!fs::is_directory(folder)) throw ApplyError("account folder " + folder + " does not exist");
        const Value files = parseAccountFolders({folder}, hclCheckScript);
        const AccountView view = viewOf(files, folder);
        StateBook book;
        if (working) {
            book.state = &*working;
            applyMoves(*working, movedBlocks(files, folder));
            refuseReplacedSubnets(view, files, folder, *working);
        }
        onboardAccount(out, view);
        for (const auto& [name, block] : view.modules)
            if (isLocalModule(block)) applyModule(out, view, name, block, book);
        if (!working) continue;
        for (const auto& [type, label] : rootResources(files, folder)) {
            const std::string address = type + "." + label;
            book.declared.insert(address);
            if (type == "nimbara_account" && !working->has(address)) working->ids[address] = "";
            if (type == "azurerm_subnet" && !working->has(address))
                throw ApplyError(address + " is not in the state: Terraform would create it, and Azure refuses a subnet "
                                           "that exists (import it first)");
        }
        for (auto it = working->ids.begin(); it != working->ids.end();) {
            if (book.declared.count(it->first) != 0) {
                ++it;
                continue;
            }
            if (it->first.rfind("azurerm_subnet.", 0) == 0) destroySubnet(out, it->first, it->second);
            it = working->ids.erase(it);
        }
    }
    if (state) *state = std::move(*working);
    return out;
}

}  // namespace fakecloud
