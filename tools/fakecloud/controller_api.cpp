// The fake controller's actions. Every request is a form-encoded POST with "action" and, after
// login, "CID"; every answer is {"return": bool, "results": ..., "reason": text}.
#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "fakecloud/ControllerState.h"
#include "fakecloud/WriteFaults.h"
#include "fakecloud/FakeCloud.h"
#include "tq/core/IpNetwork.h"

namespace fakecloud {

namespace {

// Thrown by an action to answer "return": false with this reason.
struct CtrlRefusal {
    std::string reason;
};

int ctrlHexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string ctrlFormDecode(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%') {
            if (i + 2 >= s.size() || ctrlHexDigit(s[i + 1]) < 0 || ctrlHexDigit(s[i + 2]) < 0)
                throw CtrlRefusal{"malformed form encoding"};
            out += static_cast<char>(ctrlHexDigit(s[i + 1]) * 16 + ctrlHexDigit(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

Value ctrlParseForm(const std::string& body) {
    Value fields = Value::object();
    if (body.empty()) return fields;
    for (const std::string& pair : tq::pySplit(body, "&")) {
        auto eq = pair.find('=');
        std::string name = ctrlFormDecode(pair.substr(0, eq));
        std::string value = eq == std::string::npos ? "" : ctrlFormDecode(pair.substr(eq + 1));
        if (fields.contains(name)) throw CtrlRefusal{"field " + name + " given twice"};
        fields[name] = value;
    }
    return fields;
}

bool ctrlIsSecret(const std::string& name) { return name == "password" || name == "CID"; }

Value ctrlMasked(const Value& fields) {
    Value out = fields;
    for (auto& [k, v] : out.items())
        if (ctrlIsSecret(k)) v = "***";
    return out;
}

// The raw body with the value of every secret field replaced, the field names read as the
// parser reads them (so "pass%77ord" is masked too); a name that cannot be read is masked.
std::string ctrlMaskedBody(const std::string& body) {
    std::vector<std::string> pairs;
    for (const std::string& pair : tq::pySplit(body, "&")) {
        const auto eq = pair.find('=');
        bool secret = true;
        try {
            secret = ctrlIsSecret(ctrlFormDecode(pair.substr(0, eq)));
        } catch (const CtrlRefusal&) {
        }
        pairs.push_back(secret && eq != std::string::npos ? pair.substr(0, eq) + "=***" : pair);
    }
    return tq::pyJoin(pairs, "&");
}

Value ctrlReply(bool ok, const Value& results, const Value& reason) {
    Value r = Value::object();
    r["return"] = ok;
    if (ok) r["results"] = results;
    r["reason"] = reason;
    return r;
}

// The fields each action takes: required, then optional. CID is required by all but login.
struct CtrlActionFields {
    std::vector<std::string> required, optional;
};

const std::map<std::string, CtrlActionFields>& ctrlActionTable() {
    static const std::map<std::string, CtrlActionFields> table = {
        {"login", {{"username", "password"}, {}}},
        {"list_gateway_info", {{}, {"vpc_access_account_name"}}},
        {"list_accounts", {{}, {"iam_based"}}},
        {"get_spoke_gw_adv_cidr", {{}, {}}},
        {"list_attached_spoke", {{"transit_gw"}, {}}},
        {"detach_spoke_from_transit_gw", {{"spoke_gw", "transit_gw"}, {}}},
        {"attach_spoke_to_transit_gw", {{"spoke_gw", "transit_gw"}, {"no_max_performance", "route_table_list"}}},
        {"edit_gw_adv_cidr", {{"gw_name", "cidrs"}, {}}},
        {"check_transit_received_cidr", {{"gateway_name", "aCidr"}, {}}},
        {"associate_attachment_to_multi_cloud_security_domain", {{"domain_name", "attachment_name"}, {}}},
        {"disassociate_attachment_from_multi_cloud_security_domain", {{"domain_name", "attachment_name"}, {}}},
        {"list_spoke_gateway_subnet_groups", {{"gateway_name"}, {}}},
        {"list_multi_cloud_security_domains", {{}, {}}},
        {"add_spoke_gateway_subnet_group", {{"gateway_name", "group_name", "subnets"}, {"inspected_by"}}},
        {"update_spoke_gateway_subnet_group", {{"gateway_name", "group_name", "subnets"}, {"inspected_by"}}},
        {"delete_spoke_gateway_subnet_group", {{"gateway_name", "group_name"}, {}}},
    };
    return table;
}

std::string ctrlText(const Value& fields, const std::string& name) {
    return fields.contains(name) ? fields[name].get<std::string>() : std::string();
}

// "a,b" -> ["a", "b"]; "" -> [].
std::vector<std::string> ctrlCommaList(const std::string& s) {
    if (s.empty()) return {};
    return tq::pySplit(s, ",");
}

}  // namespace

FakeController::Answer FakeController::handle(const std::string& body, const std::string& contentType) {
    std::string action;
    Value fields;
    std::optional<ControllerFault> fault;
    WriteTracker::Ticket write;
    if (contentType.rfind("application/x-www-form-urlencoded", 0) != 0) {
        // Not a form: nothing of it can be read safely, so the log keeps only its size.
        std::lock_guard g(cloud_->mutex());
        log_.push_back({"", Value::object(), "(" + std::to_string(body.size()) + " bytes, not form-encoded)"});
        return {400, ctrlReply(false, nullptr, "expected a form-encoded body").dump(), false};
    }
    {
        std::lock_guard g(cloud_->mutex());
        try {
            fields = ctrlParseForm(body);
        } catch (const CtrlRefusal& r) {
            log_.push_back({"", Value::object(), ctrlMaskedBody(body)});
            return {400, ctrlReply(false, nullptr, r.reason).dump(), false};
        }
        action = fields.contains("action") ? fields["action"].get<std::string>() : "";
        log_.push_back({action, ctrlMasked(fields), ctrlMaskedBody(body)});
        if (WriteTracker::controllerActionChanges(action)) {
            std::string target;
            for (const auto& [name, v] : fields.items())
                if (name != "action" && name != "CID" && v.is_string()) target += (target.empty() ? "" : "&") + name + "=" + v.get<std::string>();
            write = writeTracker(*cloud_).begin(*cloud_, "controller", action, target);
        }
        if (write.fail) {
            writeTracker(*cloud_).end(*cloud_, write, 200);
            return {200, ctrlReply(false, nullptr, "Internal error, please try again later.").dump(), false};
        }
        for (auto& f : faults_) {
            if (f.times == 0 || (!f.action.empty() && f.action != action)) continue;
            if (f.times > 0) --f.times;
            fault = f;
            break;
        }
    }
    if (fault && fault->delayMs > 0) {
        double scale = 1.0;
        {
            std::lock_guard g(cloud_->mutex());
            scale = timeScale_;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(fault->delayMs * 1000 * scale)));
    }
    if (fault) {
        // A refusal, its reason as text, as a structure or echoing what was sent (as some
        // controllers do on a request they cannot parse).
        Value reason = fault->reason;
        if (!fault->reasonValue.is_null()) reason = fault->reasonValue;
        if (fault->echoBody) reason = "cannot handle the request " + body;
        if (fault->status > 0)
            return {fault->status, ctrlReply(false, nullptr, reason == "" ? Value("injected fault") : reason).dump(), false};
        if (reason != "") return {200, ctrlReply(false, nullptr, reason).dump(), false};
    }

    std::lock_guard g(cloud_->mutex());
    Value answer;
    const bool changing = WriteTracker::controllerActionChanges(action);
    std::optional<ControllerState> before;
    if (changing) before = state_;
    try {
        answer = ctrlReply(true, perform(action, fields), "");
        if (changing) programRoutes();
    } catch (const CtrlRefusal& r) {
        answer = ctrlReply(false, nullptr, r.reason);
    } catch (const std::length_error& e) {
        // Azure refused the routes: the action is not done.
        state_ = std::move(*before);
        answer = ctrlReply(false, nullptr, e.what());
    }
    for (auto it = state_.subnet_groups.begin(); it != state_.subnet_groups.end();) {
        if (it->is_array() && it->empty())
            it = state_.subnet_groups.erase(it);
        else
            ++it;
    }
    writeTracker(*cloud_).end(*cloud_, write, 200);
    return {200, answer.dump(), fault && fault->drop};
}

Value FakeController::perform(const std::string& action, const Value& fields) {
    auto spec = ctrlActionTable().find(action);
    if (spec == ctrlActionTable().end()) throw CtrlRefusal{"Unknown action: " + action};
    std::vector<std::string> required = spec->second.required;
    if (action != "login") required.insert(required.begin(), "CID");
    for (const auto& name : required)
        if (!fields.contains(name)) throw CtrlRefusal{"missing field " + name};
    for (const auto& [name, v] : fields.items()) {
        if (name == "action") continue;
        const auto& opt = spec->second.optional;
        if (std::find(required.begin(), required.end(), name) == required.end() &&
            std::find(opt.begin(), opt.end(), name) == opt.end())
            throw CtrlRefusal{"unexpected field " + name + " for " + action};
    }
    auto& st = state_;

    if (action == "login") {
        if (st.username.empty() || ctrlText(fields, "username") != st.username || ctrlText(fields, "password") != st.password)
            throw CtrlRefusal{"Invalid username or password"};
        static std::mt19937_64 rng{std::random_device{}()};
        std::string cid;
        for (int i = 0; i < 24; ++i) cid += "0123456789abcdef"[rng() % 16];
        st.cids.push_back(cid);
        return Value{{"CID", cid}};
    }
    if (std::find(st.cids.begin(), st.cids.end(), ctrlText(fields, "CID")) == st.cids.end())
        throw CtrlRefusal{"CID is invalid or expired."};

    auto gatewayOfType = [&](const std::string& name, const std::string& type) -> const Value& {
        const Value* gw = st.gateway(name);
        if (!gw) throw CtrlRefusal{"Gateway " + name + " does not exist"};
        if (!type.empty() && (*gw)["gw_type"] != type) throw CtrlRefusal{"Gateway " + name + " is not a " + type + " gateway"};
        return *gw;
    };

    if (action == "list_gateway_info") {
        std::string account = ctrlText(fields, "vpc_access_account_name");
        Value out = Value::array();
        for (const auto& g : st.gateways)
            if (account.empty() || g["account_name"] == account) out.push_back(g);
        return out;
    }
    if (action == "list_accounts") {
        Value list = Value::array();
        for (const auto& a : st.accounts) {
            Value e = Value::object();
            e["account_name"] = a["account_name"];
            e["arm_subscription_id"] = a.value("arm_subscription_id", "");
            e["arm_ad_client_id"] = a.value("arm_application_id", "");
            e["arm_ad_tenant_id"] = a.value("arm_directory_id", "");
            list.push_back(e);
        }
        return Value{{"account_list", list}};
    }
    if (action == "get_spoke_gw_adv_cidr") {
        Value out = Value::object();
        for (const auto& g : st.gateways)
            if (g["gw_type"] == "spoke") {
                const std::string name = g["gw_name"].get<std::string>();
                if (!out.contains(name)) out[name] = st.advertised_cidrs.value(name, Value::array());
            }
        return out;
    }
    if (action == "list_attached_spoke") {
        const std::string transit = ctrlText(fields, "transit_gw");
        gatewayOfType(transit, "transit");
        Value out = Value::array();
        for (const auto& a : st.attachments)
            if (a["transit_gw"] == transit) out.push_back(a["spoke_gw"]);
        return out;
    }
    if (action == "detach_spoke_from_transit_gw") {
        const std::string spoke = ctrlText(fields, "spoke_gw"), transit = ctrlText(fields, "transit_gw");
        gatewayOfType(spoke, "spoke");
        gatewayOfType(transit, "transit");
        auto it = std::find_if(st.attachments.begin(), st.attachments.end(),
                               [&](const Value& a) { return a["spoke_gw"] == spoke && a["transit_gw"] == transit; });
        if (it == st.attachments.end()) throw CtrlRefusal{spoke + " is not attached to " + transit};
        st.attachments.erase(it);
        // A detached spoke leaves its security domains.
        for (auto& [domain, members] : st.security_domains.items()) {
            Value kept = Value::array();
            for (const auto& m : members)
                if (m != spoke) kept.push_back(m);
            members = kept;
        }
        return "Successfully detached " + spoke + " from " + transit;
    }
    if (action == "attach_spoke_to_transit_gw") {
        const std::string spoke = ctrlText(fields, "spoke_gw"), transit = ctrlText(fields, "transit_gw");
        const Value& gw = gatewayOfType(spoke, "spoke");
        gatewayOfType(transit, "transit");
        if (const Value* a = st.attachmentOf(spoke))
            throw CtrlRefusal{spoke + " is already attached to " + (*a)["transit_gw"].get<std::string>()};
        Value a = Value::object();
        a["spoke_gw"] = spoke;
        a["transit_gw"] = transit;
        a["route_table_list"] = Value::array();
        for (const auto& rt : ctrlCommaList(ctrlText(fields, "route_table_list"))) {
            auto parts = tq::pySplit(rt, ":");
            if (parts.size() != 2 || parts[0].empty() || parts[1].empty())
                throw CtrlRefusal{"Invalid route table " + rt + ": expected <name>:<resource group>"};
            Value vnetId = vnetOf(gw);
            if (!vnetId.is_null()) {
                std::string sub = tq::idPart(vnetId.get<std::string>(), 2);
                if (!cloud_->estate().find(Estate::resourceId(sub, parts[1], "Microsoft.Network/routeTables", parts[0])))
                    throw CtrlRefusal{"Route table " + rt + " not found"};
            }
            a["route_table_list"].push_back(rt);
        }
        std::string noMax = fields.contains("no_max_performance") ? ctrlText(fields, "no_max_performance") : "false";
        if (noMax != "true" && noMax != "false") throw CtrlRefusal{"no_max_performance must be true or false"};
        a["no_max_performance"] = noMax == "true";
        st.attachments.push_back(a);
        return "Successfully attached " + spoke + " to " + transit;
    }
    if (action == "edit_gw_adv_cidr") {
        const std::string name = ctrlText(fields, "gw_name");
        gatewayOfType(name, "spoke");
        Value cidrs = Value::array();
        for (const auto& c : ctrlCommaList(ctrlText(fields, "cidrs"))) {
            if (!tq::IpNetwork::tryParse(c) || c.find('/') == std::string::npos) throw CtrlRefusal{"Invalid CIDR " + c};
            cidrs.push_back(c);
        }
        // No CIDR: the gateway goes back to advertising its VNet's own prefixes.
        if (cidrs.empty())
            st.advertised_cidrs.erase(name);
        else
            st.advertised_cidrs[name] = cidrs;
        return "Successfully updated the advertised CIDRs of " + name;
    }
    if (action == "check_transit_received_cidr") {
        const std::string name = ctrlText(fields, "gateway_name"), cidr = ctrlText(fields, "aCidr");
        gatewayOfType(name, "transit");
        auto learned = learnedCidrs(name);
        bool received = std::find(learned.begin(), learned.end(), cidr) != learned.end();
        return Value{{"gateway_name", name}, {"cidr", cidr}, {"received", received}};
    }
    if (action == "list_multi_cloud_security_domains") return st.security_domains;
    if (action == "associate_attachment_to_multi_cloud_security_domain" ||
        action == "disassociate_attachment_from_multi_cloud_security_domain") {
        const std::string domain = ctrlText(fields, "domain_name"), attachment = ctrlText(fields, "attachment_name");
        if (!st.security_domains.contains(domain)) throw CtrlRefusal{"Security domain " + domain + " does not exist"};
        if (!st.attachmentOf(attachment)) throw CtrlRefusal{"Attachment " + attachment + " does not exist"};
        Value& members = st.security_domains[domain];
        auto it = std::find(members.begin(), members.end(), Value(attachment));
        if (action.rfind("associate", 0) == 0) {
            if (it != members.end()) throw CtrlRefusal{attachment + " is already associated with " + domain};
            members.push_back(attachment);
            return "Successfully associated " + attachment + " with " + domain;
        }
        if (it == members.end()) throw CtrlRefusal{attachment + " is not associated with " + domain};
        members.erase(it);
        return "Successfully disassociated " + attachment + " from " + domain;
    }

    // Subnet groups of a spoke gateway.
    const std::string gwName = ctrlText(fields, "gateway_name");
    const Value& gw = gatewayOfType(gwName, "spoke");
    Value& groups = st.subnet_groups[gwName];
    if (groups.is_null()) groups = Value::array();
    const std::string groupName = ctrlText(fields, "group_name");
    auto found = std::find_if(groups.begin(), groups.end(), [&](const Value& g) { return g["group_name"] == groupName; });
    if (action == "list_spoke_gateway_subnet_groups") return groups;
    if (action == "delete_spoke_gateway_subnet_group") {
        if (found == groups.end()) throw CtrlRefusal{"Subnet group " + groupName + " does not exist on " + gwName};
        groups.erase(found);
        return "Successfully deleted subnet group " + groupName;
    }
    // add / update
    if (groupName.empty()) throw CtrlRefusal{"a subnet group needs a name"};
    if (action == "add_spoke_gateway_subnet_group" && found != groups.end())
        throw CtrlRefusal{"Subnet group " + groupName + " already exists on " + gwName};
    if (action == "update_spoke_gateway_subnet_group" && found == groups.end())
        throw CtrlRefusal{"Subnet group " + groupName + " does not exist on " + gwName};
    Value vnetId = vnetOf(gw);
    if (vnetId.is_null()) throw CtrlRefusal{"VNet of gateway " + gwName + " not found"};
    std::vector<std::string> known;
    for (const Value* s : cloud_->estate().children(vnetId.get<std::string>(), "subnets"))
        known.push_back(s->value("name", ""));
    Value subnets = Value::array();
    for (const auto& s : ctrlCommaList(ctrlText(fields, "subnets"))) {
        if (std::find(known.begin(), known.end(), s) == known.end())
            throw CtrlRefusal{"Subnet " + s + " not found in the VNet of " + gwName};
        if (std::find(subnets.begin(), subnets.end(), Value(s)) == subnets.end()) subnets.push_back(s);
    }
    if (subnets.empty()) throw CtrlRefusal{"a subnet group needs at least one subnet"};
    Value inspectedBy = nullptr;
    if (std::string t = ctrlText(fields, "inspected_by"); !t.empty()) {
        gatewayOfType(t, "transit");
        const Value* a = st.attachmentOf(gwName);
        if (!a || (*a)["transit_gw"] != t) throw CtrlRefusal{gwName + " is not attached to " + t};
        inspectedBy = t;
    }
    Value group = Value{{"group_name", groupName}, {"subnets", subnets}, {"inspected_by", inspectedBy}};
    if (found == groups.end())
        groups.push_back(group);
    else
        *found = group;
    return "Successfully saved subnet group " + groupName;
}

Value FakeController::vnetOf(const Value& gw) const {
    auto parts = tq::pySplit(gw["vpc_id"].get<std::string>(), ":");
    if (parts.size() < 2) return nullptr;
    std::vector<std::string> subs;
    if (const Value* acc = state_.account(gw["account_name"].get<std::string>()))
        if (std::string s = acc->value("arm_subscription_id", ""); !s.empty()) subs.push_back(s);
    for (const auto& s : cloud_->estate().subscriptions) subs.push_back(s["subscriptionId"].get<std::string>());
    for (const auto& sub : subs) {
        std::string id = Estate::resourceId(sub, parts[1], "Microsoft.Network/virtualNetworks", parts[0]);
        if (const Value* v = cloud_->estate().find(id)) return v->value("id", id);
    }
    return nullptr;
}

std::vector<std::string> FakeController::spokeAdvertisement(const Value& gw) const {
    const std::string name = gw["gw_name"].get<std::string>();
    std::vector<std::string> out;
    if (state_.advertised_cidrs.contains(name) && !state_.advertised_cidrs[name].empty()) {
        for (const auto& c : state_.advertised_cidrs[name]) out.push_back(c.get<std::string>());
        return out;
    }
    Value id = vnetOf(gw);
    if (id.is_null()) return out;
    const Value* vnet = cloud_->estate().find(id.get<std::string>());
    if (!vnet) return out;
    const Value prefixes = vnet->value(Value::json_pointer("/properties/addressSpace/addressPrefixes"), Value::array());
    for (const auto& p : prefixes)
        if (p.is_string()) out.push_back(p.get<std::string>());
    return out;
}

std::vector<std::string> FakeController::learnedCidrs(const std::string& transit) const {
    std::lock_guard g(cloud_->mutex());
    return learnedCidrsLocked(transit);
}

}  // namespace fakecloud
