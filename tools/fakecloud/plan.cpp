// The simulated plan: what a second apply of discovery's account folders (and the switch-over's
// records in them) would change in the estate. Terraform's own rule is followed: an attribute
// that a resource's lifecycle lists in ignore_changes is not compared.
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "fakecloud/Apply.h"
#include "fakecloud/ApplyView.h"
#include "fakecloud/Estate.h"
#include "fakecloud/TfState.h"
#include "fakecloud/TfRefs.h"
#include "tq/core/TextScan.h"

namespace fakecloud {

namespace {

namespace fs = std::filesystem;
namespace av = applyview;
using tq::get;

const char* kRouteTables = "Microsoft.Network/routeTables";

// Resources of the parsed files of one folder: (type, label, block).
struct PlanDeclared {
    std::string type, label;
    Value block;
};

std::vector<PlanDeclared> planPlanDeclaredIn(const Value& files, const fs::path& folder) {
    std::vector<PlanDeclared> out;
    const std::string dir = av::sameDirKey(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (av::sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
        const Value resources = get(it.value(), "resource");
        if (!resources.is_object()) continue;
        for (auto t = resources.begin(); t != resources.end(); ++t)
            for (auto l = t.value().begin(); l != t.value().end(); ++l)
                for (const auto& block : l.value()) out.push_back({t.key(), l.key(), block});
    }
    return out;
}

// Whether the resource's lifecycle tells Terraform to ignore changes of the attribute.
bool planIgnored(const std::vector<PlanDeclared>& moduleResources, const std::string& type, const std::string& label,
             const std::string& attribute) {
    for (const auto& d : moduleResources) {
        if (d.type != type || d.label != label) continue;
        for (const auto& lc : get(d.block, "lifecycle", Value::array())) {
            const Value list = get(lc, "ignore_changes");
            const std::vector<std::string> names = {attribute, "${" + attribute + "}", "all", "${all}"};
            if (list.is_string() && std::find(names.begin(), names.end(), list.get<std::string>()) != names.end()) return true;
            if (list.is_array())
                for (const auto& n : list)
                    if (n.is_string() && std::find(names.begin(), names.end(), n.get<std::string>()) != names.end()) return true;
        }
    }
    return false;
}

std::string planLower(const std::string& s) { return tq::toLower(s); }

// A route table's routes in one comparable form: name -> prefix, hop type, hop address.
std::map<std::string, std::string> planRouteSet(const Value& routes) {
    std::map<std::string, std::string> out;
    if (!routes.is_array()) return out;
    for (const auto& r : routes) {
        const Value p = get(r, "properties", Value::object());
        out[planLower(r.value("name", ""))] = p.value("addressPrefix", "") + "|" + planLower(p.value("nextHopType", "")) + "|" +
                                          (p.contains("nextHopIpAddress") && p["nextHopIpAddress"].is_string()
                                               ? p["nextHopIpAddress"].get<std::string>()
                                               : "");
    }
    return out;
}

Value planTagsOf(const Value& v) {
    const Value t = get(v, "tags");
    return t.is_object() ? t : Value::object();
}

class PlanWalker {
public:
    // With a state, resources are matched to it by address, as Terraform does: an address the
    // state lacks is created, an address only the state has is destroyed.
    PlanWalker(const Estate& estate, const Value& controller, const TfState* state)
        : estate_(estate), controller_(controller), state_(state) {}
    std::vector<std::string> changes;

    // "- address" for each address of the state that the folder no longer declares.
    void destroys() {
        if (!state_) return;
        for (const auto& [address, id] : state_->ids)
            if (declared_.count(address) == 0) changes.push_back("- " + address);
    }

    void folder(const std::string& folder, const Value& files) {
        const av::AccountView view = av::viewOf(files, folder);
        for (const auto& [name, block] : view.modules) {
            if (!av::isLocalModule(block)) continue;
            const fs::path source = fs::path(folder) / block["source"].get<std::string>();
            module(view, name, block, planPlanDeclaredIn(files, source));
        }
        for (const auto& d : planPlanDeclaredIn(files, folder)) record(view, d);
    }

private:
    struct ModuleTables {
        std::string sub, rg, prefix;
    };

    // Notes the address as declared; true (and "+ address") when a state is kept and lacks it.
    bool absent(const std::string& address) {
        declared_.insert(address);
        if (!state_ || state_->has(address)) return false;
        changes.push_back("+ " + address);
        return true;
    }

    void change(const std::string& address, const std::vector<std::string>& attributes) {
        if (!attributes.empty()) changes.push_back("~ " + address + ": " + tq::pyJoin(attributes, ", "));
    }

    void table(const std::string& address, const std::vector<PlanDeclared>& mod, const std::string& label, const Value& want,
               const std::string& sub, const std::string& rg) {
        if (absent(address)) return;
        const Value* have = estate_.find(Estate::resourceId(sub, rg, kRouteTables, want["name"].get<std::string>()));
        if (!have) {
            changes.push_back("+ " + address);
            return;
        }
        std::vector<std::string> differ;
        const Value hp = get(*have, "properties", Value::object());
        const Value wp = want["properties"];
        if (planLower(have->value("location", "")) != planLower(want["location"].get<std::string>()) &&
            !planIgnored(mod, "azurerm_route_table", label, "location"))
            differ.push_back("location");
        if (hp.value("disableBgpRoutePropagation", false) != wp["disableBgpRoutePropagation"].get<bool>() &&
            !planIgnored(mod, "azurerm_route_table", label, "disable_bgp_route_propagation") &&
            !planIgnored(mod, "azurerm_route_table", label, "bgp_route_propagation_enabled"))
            differ.push_back("bgp route propagation");
        if (planRouteSet(get(hp, "routes")) != planRouteSet(wp["routes"]) && !planIgnored(mod, "azurerm_route_table", label, "route"))
            differ.push_back("route");
        if (planTagsOf(*have) != planTagsOf(want) && !planIgnored(mod, "azurerm_route_table", label, "tags")) differ.push_back("tags");
        change(address, differ);
    }

    void subnet(const std::string& address, const std::string& vnetId, const std::string& name, const std::string& prefix) {
        if (absent(address)) return;
        const Value* have = estate_.find(vnetId + "/subnets/" + name);
        if (!have) {
            changes.push_back("+ " + address);
            return;
        }
        const Value p = get(*have, "properties", Value::object());
        std::vector<std::string> prefixes;
        if (p.contains("addressPrefix") && p["addressPrefix"].is_string()) prefixes.push_back(p["addressPrefix"]);
        for (const auto& x : get(p, "addressPrefixes", Value::array())) prefixes.push_back(x);
        if (prefixes != std::vector<std::string>{prefix}) change(address, {"address_prefixes"});
    }

    void module(const av::AccountView& view, const std::string& name, const Value& block, const std::vector<PlanDeclared>& mod) {
        const std::string where = "module " + name;
        auto arg = [&](const char* a) { return av::evaluate(view, block, a, where); };
        const std::string vnetName = av::text(arg("vnet_name"), where + ": vnet_name");
        const std::string rg = av::text(arg("resource_group"), where + ": resource_group");
        const std::string sub = av::subscriptionOf(view, name, block);
        const std::string vnetId = Estate::resourceId(sub, rg, "Microsoft.Network/virtualNetworks", vnetName);
        const Value* vnet = estate_.find(vnetId);
        const std::string vnetLocation = vnet ? av::location(vnet->value("location", "")) : "";
        const std::string at = "module." + name + ".";

        const Value tables = arg("route_tables");
        if (tables.is_object())
            for (auto it = tables.begin(); it != tables.end(); ++it) {
                const Value& t = it.value();
                table(at + "azurerm_route_table.nimbara_managed[\"" + it.key() + "\"]", mod, "nimbara_managed",
                      av::routeTable(it.key(), av::location(t.value("region", vnetLocation)),
                                 av::flag(get(t, "disable_bgp_propagation"), false), get(t, "routes"), get(t, "tags")),
                      sub, rg);
            }
        const Value prefixValue = arg("main_route_table_prefix");
        const std::string prefix = prefixValue.is_string() ? prefixValue.get<std::string>() : vnetName;
        const bool mainDisableBgp = av::flag(arg("disable_bgp_propagation"), true);
        const std::string region = av::location(av::text(arg("region"), where + ": region"));
        for (int i = 1; i <= 2; ++i) {
            const std::string tname = prefix + "-main-" + std::to_string(i);
            table(at + "azurerm_route_table.nimbara_managed_main[" + std::to_string(i - 1) + "]", mod, "nimbara_managed_main",
                  av::routeTable(tname, region, mainDisableBgp, Value::object(), Value{{"Name", tname}, {"vnet", vnetName}}), sub,
                  rg);
        }
        modules_[name] = ModuleTables{sub, rg, prefix};

        const std::string nbra = av::text(arg("nbra_cidr"), where + ": nbra_cidr");
        subnet(at + "azurerm_subnet.nimbara_spoke_gw", vnetId, "nimbara-spoke-gw-subnet", av::halfOf(nbra, 0));
        if (av::flag(arg("spoke_ha"), false))
            subnet(at + "azurerm_subnet.nimbara_spoke_hagw[0]", vnetId, "nimbara-spoke-hagw-subnet", av::halfOf(nbra, 1));
        const Value gwName = arg("spoke_gw_name");
        const std::string gw = gwName.is_string() ? gwName.get<std::string>() : vnetName + "-spoke-gw";
        bool found = false;
        for (const auto& g : get(controller_, "gateways", Value::array())) found |= av::sameName(g, "gw_name", gw);
        if (!absent(at + "nimbara_spoke_gateway.spoke") && !found) changes.push_back("+ " + at + "nimbara_spoke_gateway.spoke");
    }

    std::string providerSubscription(const av::AccountView& view, const Value& block) {
        std::string alias;
        const std::string ref = block.value("provider", "${azurerm}");
        if (const auto named = azurermAlias(ref)) alias = *named;
        for (const auto& p : view.azurermProviders)
            if (p.value("alias", std::string()) == alias)
                return av::text(av::evaluate(view, p, "subscription_id", "provider azurerm." + alias), "subscription_id");
        throw ApplyError("no azurerm provider \"" + alias + "\" in " + view.folder);
    }

    // The Azure id of a subnet that the folder declares (azurerm_subnet.LABEL), or "".
    std::string declaredSubnetId(const av::AccountView& view, const std::string& label) {
        const auto it = subnets_.find(label);
        if (it == subnets_.end()) return "";
        const Value& b = it->second;
        std::string vnet = b.value("virtual_network_name", "");
        if (const auto label = wholeReference(vnet, "data.azurerm_virtual_network.", ".name")) {
            const auto d = vnetData_.find(*label);
            if (d == vnetData_.end()) return "";
            vnet = d->second.value("name", "");
        }
        return Estate::resourceId(providerSubscription(view, b), b.value("resource_group_name", ""),
                                  "Microsoft.Network/virtualNetworks", vnet) +
               "/subnets/" + b.value("name", "");
    }

    // The id of the route table a module output names, or "".
    std::string moduleTableId(const std::string& ref) {
        // ${module.M.azurerm_route_table_nimbara_managed["NAME"].id} or ..._main[0 or 1].id}
        std::string module, name;
        tq::scan::Cursor c(ref);
        if (c.take("${module.")) {
            module = c.takeWhile([](char ch) { return tq::scan::isAsciiAlnum(ch) || ch == '_' || ch == '-'; });
            if (module.empty() || !c.take(".azurerm_route_table_nimbara_managed")) return "";
            if (c.take("[\"")) {
                name = c.takeWhile([](char ch) { return ch != '"'; });
                if (name.empty() || !c.take("\"")) return "";
            } else if (c.take("_main[") && !c.atEnd() && (c.rest().front() == '0' || c.rest().front() == '1')) {
                const auto it = modules_.find(module);
                if (it == modules_.end()) return "";
                name = it->second.prefix + "-main-" + (c.rest().front() == '0' ? "1" : "2");
                c.take(c.rest().substr(0, 1));
            } else {
                return "";
            }
            if (!c.take("].id}") || !c.atEnd()) return "";
        }
        const auto it = modules_.find(module);
        if (it == modules_.end()) return "";
        return Estate::resourceId(it->second.sub, it->second.rg, kRouteTables, name);
    }

    void record(const av::AccountView& view, const PlanDeclared& d) {
        const std::string address = d.type + "." + d.label;
        if (absent(address)) return;
        if (d.type == "azurerm_subnet") {
            subnets_[d.label] = d.block;
            const std::string id = declaredSubnetId(view, d.label);
            // The state holds another subnet at this address: Terraform replaces it.
            if (state_ && !id.empty() && !state_->ids.at(address).empty() && Estate::key(state_->ids.at(address)) != Estate::key(id)) {
                changes.push_back("-/+ " + address + ": the state holds " + state_->ids.at(address));
                return;
            }
            const Value* have = id.empty() ? nullptr : estate_.find(id);
            if (!have) {
                changes.push_back("+ " + address);
                return;
            }
            const Value p = get(*have, "properties", Value::object());
            Value prefixes = p.contains("addressPrefixes") ? p["addressPrefixes"] : Value::array({p.value("addressPrefix", "")});
            if (prefixes != get(d.block, "address_prefixes")) change(address, {"address_prefixes"});
        } else if (d.type == "azurerm_subnet_route_table_association") {
            const auto subnetLabel = wholeReference(d.block.value("subnet_id", ""), "azurerm_subnet.", ".id");
            const std::string subnetId = subnetLabel ? declaredSubnetId(view, *subnetLabel) : "";
            const std::string tableId = moduleTableId(d.block.value("route_table_id", ""));
            if (subnetId.empty() || tableId.empty()) throw ApplyError(address + ": cannot evaluate its subnet or route table");
            const Value* have = estate_.find(subnetId);
            const Value rt = have ? get(get(*have, "properties", Value::object()), "routeTable") : Value();
            if (!rt.is_object()) {
                changes.push_back("+ " + address);
            } else if (Estate::key(rt.value("id", "")) != Estate::key(tableId)) {
                change(address, {"route_table_id"});
            }
        } else if (d.type == "nimbara_spoke_transit_attachment") {
            bool found = false;
            for (const auto& a : get(controller_, "attachments", Value::array()))
                found |= a.value("spoke_gw", "") == d.block.value("spoke_gw_name", "") &&
                         a.value("transit_gw", "") == d.block.value("transit_gw_name", "");
            if (!found) changes.push_back("+ " + address);
        } else if (d.type == "nimbara_security_domain_association") {
            const Value members = get(get(controller_, "security_domains", Value::object()), d.block.value("domain_name", ""));
            const Value who = d.block.value("attachment_name", "");
            if (!members.is_array() || std::find(members.begin(), members.end(), who) == members.end())
                changes.push_back("+ " + address);
        }
    }

public:
    // Data blocks and subnets first, so the associations after them can be resolved.
    void collect(const Value& files, const std::string& folder) {
        const std::string dir = av::sameDirKey(folder);
        for (auto it = files.begin(); it != files.end(); ++it) {
            if (av::sameDirKey(fs::path(it.key()).parent_path()) != dir) continue;
            const Value data = get(get(it.value(), "data"), "azurerm_virtual_network");
            if (data.is_object())
                for (auto l = data.begin(); l != data.end(); ++l) vnetData_[l.key()] = l.value()[0];
            const Value subnets = get(get(it.value(), "resource"), "azurerm_subnet");
            if (subnets.is_object())
                for (auto l = subnets.begin(); l != subnets.end(); ++l) subnets_[l.key()] = l.value()[0];
        }
    }

private:
    const Estate& estate_;
    const Value& controller_;
    const TfState* state_;
    std::set<std::string> declared_;
    std::map<std::string, ModuleTables> modules_;
    std::map<std::string, Value> vnetData_, subnets_;
};

}  // namespace

std::vector<std::string> planAccountFolders(const Estate& estate, const Value& controller,
                                            const std::vector<std::string>& folders, const std::string& hclCheckScript,
                                            const TfState* state) {
    if (state && folders.size() != 1) throw ApplyError("a state belongs to one account folder");
    std::vector<std::string> changes;
    for (const auto& folder : folders) {
        if (!fs::is_directory(folder)) throw ApplyError("account folder " + folder + " does not exist");
        const Value files = parseAccountFolders({folder}, hclCheckScript);
        // The folder's moved blocks act on the state before anything is compared.
        std::optional<TfState> moved;
        if (state) {
            moved = *state;
            applyMoves(*moved, movedBlocks(files, folder));
        }
        PlanWalker planner(estate, controller, moved ? &*moved : nullptr);
        planner.collect(files, folder);
        planner.folder(folder, files);
        planner.destroys();
        changes.insert(changes.end(), planner.changes.begin(), planner.changes.end());
    }
    return changes;
}

}  // namespace fakecloud
