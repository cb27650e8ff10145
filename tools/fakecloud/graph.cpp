// Resource Graph, answered from the estate for the queries the system sends: the gateway
// type behind a VNet's GatewaySubnet, and tagged network interfaces and machines. A closing
// "| order by" sorts the rows; pages of a longer answer come in no order otherwise.
#include <algorithm>
#include <random>
#include <regex>

#include "fakecloud/internal.h"

namespace fakecloud {

namespace {

// A KQL string literal: single-quoted, with \' and \\ escapes.
const std::string kLit = "'((?:[^'\\\\]|\\\\.)*)'";

std::string unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

bool iequals(const std::string& a, const std::string& b) { return tq::toLower(a) == tq::toLower(b); }

bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// KQL "has": the pattern found in the text on term boundaries, case-insensitive.
bool has(const std::string& text, const std::string& pattern) {
    std::string t = tq::toLower(text), p = tq::toLower(pattern);
    if (p.empty()) return true;
    for (size_t pos = t.find(p); pos != std::string::npos; pos = t.find(p, pos + 1)) {
        bool startOk = pos == 0 || !isWordChar(t[pos - 1]) || !isWordChar(p.front());
        size_t end = pos + p.size();
        bool endOk = end == t.size() || !isWordChar(t[end]) || !isWordChar(p.back());
        if (startOk && endOk) return true;
    }
    return false;
}

bool tagsContain(const Value& r, const std::string& text) {
    if (!r.contains("tags")) return false;
    return tq::toLower(r["tags"].dump()).find(tq::toLower(text)) != std::string::npos;
}

Value row(const Value& r) {
    std::string id = str(r, "id");
    Value out = Value::object();
    out["id"] = id;
    out["name"] = r.value("name", Value());
    out["type"] = tq::toLower(str(r, "type"));
    out["tenantId"] = "";
    out["kind"] = "";
    out["location"] = r.value("location", Value());
    out["resourceGroup"] = tq::toLower(tq::idPart(id, 4));
    out["subscriptionId"] = tq::idPart(id, 2);
    out["managedBy"] = "";
    out["sku"] = r.value("sku", Value());
    out["plan"] = nullptr;
    out["properties"] = r.value("properties", Value::object());
    out["tags"] = r.value("tags", Value());
    out["identity"] = nullptr;
    out["zones"] = r.value("zones", Value());
    out["extendedLocation"] = nullptr;
    return out;
}

std::vector<Value> asList(const Value& v) {
    if (v.is_array()) return std::vector<Value>(v.begin(), v.end());
    return {v};  // mvexpand of a single value keeps it as one row
}

std::vector<const Value*> ofTypeIn(const Estate& e, const Value& subs, const std::string& type) {
    std::vector<const Value*> out;
    for (const auto& s : subs)
        if (s.is_string())
            for (const Value* r : e.ofType(s.get<std::string>(), "", type)) out.push_back(r);
    return out;
}

std::vector<Value> evaluate(const Estate& e, const Value& subs, const std::string& query) {
    std::smatch m;
    std::vector<Value> rows;
    static const std::regex vng("type =~ 'Microsoft\\.Network/virtualNetworkGateways'.*ipconfig\\.properties\\.subnet\\.id =~ " +
                                kLit + ".*project properties\\.gatewayType", std::regex::icase);
    static const std::regex nic("type =~ 'Microsoft\\.Network/networkInterfaces' and tags contains " + kLit +
                                ".*mvexpand ipconfig=properties\\.ipConfigurations.*ipconfig\\.properties\\.subnet\\.id has " + kLit,
                                std::regex::icase);
    static const std::regex vm("type =~ 'microsoft\\.compute/virtualMachines' and tags contains " + kLit +
                               ".*mvexpand nics=properties\\.networkProfile.*mvexpand nic=nics\\.networkInterfaces.*nic\\.id =~ " + kLit,
                               std::regex::icase);
    // The subscription-wide forms: every gateway configuration, every tagged interface
    // configuration and every tagged machine interface, with a few projected columns.
    static const std::regex allVng("^Resources \\| where type =~ 'Microsoft\\.Network/virtualNetworkGateways' \\| "
                                   "mvexpand ipconfig=properties\\.ipConfigurations \\| project id, "
                                   "gatewaySubnetId=tostring\\(ipconfig\\.properties\\.subnet\\.id\\), "
                                   "gatewayType=properties\\.gatewayType$",
                                   std::regex::icase);
    static const std::regex allNic("^Resources \\| where type =~ 'Microsoft\\.Network/networkInterfaces' and tags contains " +
                                       kLit +
                                       " \\| mvexpand ipconfig=properties\\.ipConfigurations \\| project id, "
                                       "subnetId=tostring\\(ipconfig\\.properties\\.subnet\\.id\\)$",
                                   std::regex::icase);
    static const std::regex allVm("^Resources \\| where type =~ 'microsoft\\.compute/virtualMachines' and tags contains " + kLit +
                                      " \\| mvexpand nics=properties\\.networkProfile \\| mvexpand nic=nics\\.networkInterfaces "
                                      "\\| project id, name, nicId=tostring\\(nic\\.id\\)$",
                                  std::regex::icase);
    auto text = [](const Value& v) { return v.is_string() ? v.get<std::string>() : std::string(); };
    if (std::regex_match(query, m, allVng)) {
        for (const Value* gw : ofTypeIn(e, subs, "Microsoft.Network/virtualNetworkGateways")) {
            Value p = gw->value("properties", Value::object());
            for (const auto& ip : asList(p.value("ipConfigurations", Value::array()))) {
                Value r = Value::object();
                r["id"] = str(*gw, "id");
                r["gatewaySubnetId"] = text(ip.value("properties", Value::object()).value("subnet", Value::object()).value("id", Value()));
                r["gatewayType"] = p.value("gatewayType", Value());
                rows.push_back(r);
            }
        }
        return rows;
    }
    if (std::regex_match(query, m, allNic)) {
        const std::string tag = unescape(m[1]);
        for (const Value* n : ofTypeIn(e, subs, "Microsoft.Network/networkInterfaces")) {
            if (!tagsContain(*n, tag)) continue;
            for (const auto& ip : asList(n->value("properties", Value::object()).value("ipConfigurations", Value::array()))) {
                Value r = Value::object();
                r["id"] = str(*n, "id");
                r["subnetId"] = text(ip.value("properties", Value::object()).value("subnet", Value::object()).value("id", Value()));
                rows.push_back(r);
            }
        }
        return rows;
    }
    if (std::regex_match(query, m, allVm)) {
        const std::string tag = unescape(m[1]);
        for (const Value* v : ofTypeIn(e, subs, "Microsoft.Compute/virtualMachines")) {
            if (!tagsContain(*v, tag)) continue;
            for (const auto& nics : asList(v->value("properties", Value::object()).value("networkProfile", Value())))
                for (const auto& n : asList(nics.value("networkInterfaces", Value::array()))) {
                    Value r = Value::object();
                    r["id"] = str(*v, "id");
                    r["name"] = v->value("name", Value());
                    r["nicId"] = text(n.value("id", Value()));
                    rows.push_back(r);
                }
        }
        return rows;
    }
    if (std::regex_search(query, m, vng)) {
        std::string subnet = unescape(m[1]);
        for (const Value* gw : ofTypeIn(e, subs, "Microsoft.Network/virtualNetworkGateways")) {
            Value p = gw->value("properties", Value::object());
            for (const auto& ip : asList(p.value("ipConfigurations", Value::array())))
                if (iequals(str(ip.value("properties", Value::object()).value("subnet", Value::object()), "id"), subnet)) {
                    Value r = Value::object();
                    r["properties_gatewayType"] = p.value("gatewayType", Value());
                    rows.push_back(r);
                }
        }
    } else if (std::regex_search(query, m, nic)) {
        std::string tag = unescape(m[1]), subnet = unescape(m[2]);
        for (const Value* n : ofTypeIn(e, subs, "Microsoft.Network/networkInterfaces")) {
            if (!tagsContain(*n, tag)) continue;
            for (const auto& ip : asList(n->value("properties", Value::object()).value("ipConfigurations", Value::array())))
                if (has(str(ip.value("properties", Value::object()).value("subnet", Value::object()), "id"), subnet)) {
                    Value r = row(*n);
                    r["ipconfig"] = ip;
                    rows.push_back(r);
                }
        }
    } else if (std::regex_search(query, m, vm)) {
        std::string tag = unescape(m[1]), nicId = unescape(m[2]);
        for (const Value* v : ofTypeIn(e, subs, "Microsoft.Compute/virtualMachines")) {
            if (!tagsContain(*v, tag)) continue;
            for (const auto& nics : asList(v->value("properties", Value::object()).value("networkProfile", Value())))
                for (const auto& n : asList(nics.value("networkInterfaces", Value::array())))
                    if (iequals(str(n, "id"), nicId)) {
                        Value r = row(*v);
                        r["nics"] = nics;
                        r["nic"] = n;
                        rows.push_back(r);
                    }
        }
    } else {
        throw HttpError{400, "BadRequest", "The fake cloud does not understand this query."};
    }
    return rows;
}

struct SortKey {
    std::string column;
    bool ascending = false;  // KQL sorts descending unless told
};

// Takes a closing "| order by a asc, b desc" (or "sort by") off the query: its columns.
std::vector<SortKey> takeOrder(std::string& query) {
    static const std::string column = "[A-Za-z_][A-Za-z0-9_]*(?:\\s+(?:asc|desc))?";
    static const std::regex order("\\s*\\|\\s*(?:order|sort)\\s+by\\s+(" + column + "(?:\\s*,\\s*" + column + ")*)\\s*$",
                                  std::regex::icase);
    std::smatch m;
    if (!std::regex_search(query, m, order)) return {};
    std::vector<SortKey> keys;
    static const std::regex one("([A-Za-z_][A-Za-z0-9_]*)(?:\\s+(asc|desc))?", std::regex::icase);
    const std::string list = m[1];
    for (auto it = std::sregex_iterator(list.begin(), list.end(), one); it != std::sregex_iterator(); ++it)
        keys.push_back({(*it)[1], tq::toLower((*it)[2]) == "asc"});
    query.erase(static_cast<size_t>(m.position(0)));
    return keys;
}

// FNV-1a: a seed that is the same on every run for the same query and page.
uint64_t seedOf(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

}  // namespace

// The per-user query quota of Resource Graph: a fixed window of graphQuota queries.
bool spendGraphQuota(FakeCloud& cloud, Response& res) {
    const int quota = cloud.options().graphQuota;
    if (quota <= 0) return true;
    auto& q = cloud.state<GraphQuota>("graph-quota");
    const auto now = std::chrono::steady_clock::now();
    const auto window = std::chrono::milliseconds(cloud.options().graphQuotaWindowMs);
    if (now - q.windowStart >= window) {
        q.windowStart = now;
        q.used = 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(q.windowStart + window - now);
    char resets[32];
    const long long ms = left.count();
    std::snprintf(resets, sizeof resets, "%02lld:%02lld:%02lld.%03lld", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
    if (q.used >= quota) {
        ++q.throttled;
        res.armError(429, "RateLimiting", "Please provide below info when asking for support: the user quota is exceeded.");
        res.headers.emplace_back("Retry-After", std::to_string((ms + 999) / 1000));
        res.headers.emplace_back("x-ms-user-quota-remaining", "0");
        res.headers.emplace_back("x-ms-user-quota-resets-after", resets);
        return false;
    }
    ++q.used;
    res.headers.emplace_back("x-ms-user-quota-remaining", std::to_string(quota - q.used));
    res.headers.emplace_back("x-ms-user-quota-resets-after", resets);
    return true;
}

void installGraphRoutes(FakeCloud& cloud) {
    cloud.route("POST", "/providers/Microsoft\\.ResourceGraph/resources", [&cloud](const Request& req, Response& res) {
        if (!spendGraphQuota(cloud, res)) return;
        Value body = req.json();
        if (!body.is_object() || !body.contains("query") || !body["query"].is_string())
            throw HttpError{400, "BadRequest", "The request has no query."};
        Value subs = body.value("subscriptions", Value::array());
        std::string query = body["query"].get<std::string>();
        const std::vector<SortKey> order = takeOrder(query);
        std::vector<Value> rows = evaluate(cloud.estate(), subs, query);
        size_t page = cloud.options().graphPageSize >= 0 ? static_cast<size_t>(cloud.options().graphPageSize) : rows.size();
        // A continuation names the first row of its page.
        size_t from = 0;
        const Value options = body.value("options", Value::object());
        if (options.is_object() && options.contains("$skipToken")) {
            const std::string token = options["$skipToken"].is_string() ? options["$skipToken"].get<std::string>() : "";
            const std::string prefix = "fake-skip-";
            try {
                if (token.rfind(prefix, 0) != 0) throw std::invalid_argument(token);
                from = std::stoul(token.substr(prefix.size()));
            } catch (const std::exception&) {
                throw HttpError{400, "BadRequest", "The skip token is not valid."};
            }
        }
        // Azure keeps no order the query does not ask for, and each further page of a longer
        // answer may be cut from a different one: its rows come in a new order (fixed per query
        // and page) unless the query's sort decides it, so an unsorted or tied query repeats and
        // misses rows.
        if (page > 0 && from > 0) {
            std::mt19937_64 rng(seedOf(query + "\n" + std::to_string(from)));
            std::shuffle(rows.begin(), rows.end(), rng);
        }
        std::stable_sort(rows.begin(), rows.end(), [&order](const Value& a, const Value& b) {
            for (const SortKey& k : order) {
                const Value x = a.value(k.column, Value()), y = b.value(k.column, Value());
                if (x == y) continue;
                return k.ascending ? x < y : y < x;
            }
            return false;
        });
        const size_t end = std::min(rows.size(), from + page);
        Value out = Value::object();
        out["totalRecords"] = rows.size();
        out["count"] = end > from ? end - from : 0;
        out["data"] = Value::array();
        for (size_t i = from; i < end; ++i) out["data"].push_back(rows[i]);
        out["facets"] = Value::array();
        out["resultTruncated"] = rows.size() > end ? "true" : "false";
        if (rows.size() > end && page > 0) out["$skipToken"] = "fake-skip-" + std::to_string(end);
        auto headers = std::move(res.headers);
        res.json(200, out);
        for (auto& h : headers) res.headers.push_back(std::move(h));
    });
}

}  // namespace fakecloud
