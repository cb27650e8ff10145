/*
 * Answers per-VNet Resource Graph questions from three subscription-wide queries, each sent at
 * most once per run while the read cache holds them. allRows fetches a query's rows and stores
 * them in the read cache, indexOf builds a lookup map over those rows and caches it beside them,
 * and the public functions look up one key and repackage the matches as a QueryResponse. Index
 * keys and lookup keys are both lowered, so ids match regardless of letter case. Cache keys carry
 * the subscription, tenant and client id, so different principals get separate entries.
 */
#include "tq/arm/scoutkit/graph_index.h"

#include <cctype>
#include <unordered_map>
#include <vector>

#include "tq/azure/ReadCache.h"
#include "tq/azure/TokenCredential.h"

namespace tq::arm::scoutkit {

// Sorting by id and subnet id keeps the row order, and so the order within each key's list, the
// same from run to run.
const char* const kAllGatewaysQuery =
    "Resources | where type =~ 'Microsoft.Network/virtualNetworkGateways' | mvexpand ipconfig=properties.ipConfigurations | "
    "project id, gatewaySubnetId=tostring(ipconfig.properties.subnet.id), gatewayType=properties.gatewayType | "
    "order by id asc, gatewaySubnetId asc";
const char* const kAllTaggedNicsQuery =
    "Resources | where type =~ 'Microsoft.Network/networkInterfaces' and tags contains 'Nimbara-Created-Resource' | "
    "mvexpand ipconfig=properties.ipConfigurations | project id, subnetId=tostring(ipconfig.properties.subnet.id) | "
    "order by id asc, subnetId asc";
const char* const kAllTaggedVmsQuery =
    "Resources | where type =~ 'microsoft.compute/virtualMachines' and tags contains 'Nimbara-Created-Resource' | "
    "mvexpand nics=properties.networkProfile | mvexpand nic=nics.networkInterfaces | project id, name, nicId=tostring(nic.id) | "
    "order by id asc, nicId asc";

namespace {

using RowsByKey = std::unordered_map<std::string, std::vector<Value>>;

// Subnet rows of one VNet: (subnet name in lower case, row).
using NicRowsByVnet = std::unordered_map<std::string, std::vector<std::pair<std::string, Value>>>;

// A missing or non-text column reads as empty text, so such a row is filed under the empty key.
std::string textColumn(const Value& row, const char* key) {
    const Value v = get(row, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Every row of one subscription-wide query, once per run: the answer is kept in the read cache
// under the subscription, the principal and the query.
std::shared_ptr<const Value> allRows(const res::AzureCredential& cred, const char* query) {
    const auto token = cred.getCSC();
    // Newlines keep the parts from running together; the query text itself is part of this key.
    const std::string key = "graph\n" + cred.getSubId() + "\n" + token->tenantId() + "\n" + token->clientId() + "\n" + query;
    if (auto hit = azure::ReadCache::lookupDerived<Value>(key)) return hit;
    azure::QueryRequest request;
    request.subscriptions = {cred.getSubId()};
    request.query = query;
    request.options.result_format = "objectArray";
    // Every page of the answer is gathered before the rows are cached.
    auto rows = std::make_shared<const Value>(azure::ResourceGraphClient(token).resourcesAllPages(request).data);
    azure::ReadCache::storeDerived<Value>(key, rows);
    return rows;
}

// An index built from one query's rows, kept next to them.
template <class Index, class Build>
std::shared_ptr<const Index> indexOf(const res::AzureCredential& cred, const char* query, const char* name, Build build) {
    const auto token = cred.getCSC();
    // This key names the index by `name` rather than by the query, so each name must stay tied to
    // a single query.
    const std::string key = std::string("graph-index\n") + name + "\n" + cred.getSubId() + "\n" + token->tenantId() + "\n" +
                            token->clientId();
    if (auto hit = azure::ReadCache::lookupDerived<Index>(key)) return hit;
    auto rows = allRows(cred, query);
    auto index = std::make_shared<const Index>(build(*rows));
    azure::ReadCache::storeDerived<Index>(key, index);
    return index;
}

// total_records and count both equal the number of rows; no match gives 0, which isVnetWithVng
// reads as "no VNG".
azure::QueryResponse graphAnswer(std::vector<Value> rows) {
    azure::QueryResponse out;
    out.total_records = out.count = static_cast<long long>(rows.size());
    out.data = Value::array();
    for (auto& r : rows) out.data.push_back(std::move(r));
    return out;
}

// The rows of one query whose `keyColumn` is `key` (letter case aside), each as {field: the
// row's `column`}; the index over every row is built once per run under `name`.
azure::QueryResponse rowsKeyedBy(const res::AzureCredential& cred, const char* query, const char* name, const char* keyColumn,
                                 const std::string& key, const char* field, const char* column) {
    // Each row becomes {field: row[column]} under its lowered key column; e.g. a row with
    // gatewaySubnetId ".../subnets/GatewaySubnet" and gatewayType "Vpn" is filed under
    // ".../subnets/gatewaysubnet" as {"properties_gatewayType": "Vpn"}.
    auto index = indexOf<RowsByKey>(cred, query, name, [&](const Value& rows) {
        RowsByKey out;
        for (const auto& row : rows) {
            Value r = Value::object();
            r[field] = get(row, column);
            out[toLower(textColumn(row, keyColumn))].push_back(std::move(r));
        }
        return out;
    });
    auto it = index->find(toLower(key));
    return graphAnswer(it == index->end() ? std::vector<Value>{} : it->second);
}

// Letters, digits and "_" belong to one term; any other character ends it.
bool isKqlTermChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

const std::string kSubnetsSegment = "/subnets/";

}  // namespace

bool subscriptionWideAnswers() { return azure::ReadCache::enabled(); }

azure::QueryResponse gatewayTypeRows(const res::AzureCredential& cred, const std::string& gatewaySubnetId) {
    return rowsKeyedBy(cred, kAllGatewaysQuery, "gateways", "gatewaySubnetId", gatewaySubnetId, "properties_gatewayType",
                       "gatewayType");
}

azure::QueryResponse taggedNicRows(const res::AzureCredential& cred, const std::string& resourceGroup,
                                   const std::string& vnetName, const std::string& subnetName) {
    auto index = indexOf<NicRowsByVnet>(cred, kAllTaggedNicsQuery, "tagged-nics", [](const Value& rows) {
        NicRowsByVnet out;
        for (const auto& row : rows) {
            const std::string subnetId = toLower(textColumn(row, "subnetId"));
            const auto cut = subnetId.find(kSubnetsSegment);
            // Subnet ids without a "/subnets/" part are dropped; the rest are split into the VNet
            // id, which keys the index, and the subnet name.
            if (cut == std::string::npos) continue;
            Value r = Value::object();
            r["id"] = get(row, "id");
            out[subnetId.substr(0, cut)].emplace_back(subnetId.substr(cut + kSubnetsSegment.size()), std::move(r));
        }
        return out;
    });
    // The VNet id is built from the credential's subscription and lowered the same way as the
    // index keys.
    const std::string vnetKey = toLower("/subscriptions/" + cred.getSubId() + "/resourceGroups/" + resourceGroup +
                                        "/providers/Microsoft.Network/virtualNetworks/" + vnetName);
    const std::string wanted = toLower(subnetName);
    std::vector<Value> rows;
    if (auto it = index->find(vnetKey); it != index->end()) {
        for (const auto& [name, row] : it->second) {
            // The subnet part of the id begins with the name, ending on a term boundary.
            if (name.compare(0, wanted.size(), wanted) != 0) continue;
            // With wanted "gw", the name "gw-1" matches because "-" ends the term, "gw1" does not,
            // and "gw" itself matches. An empty wanted matches every subnet of the VNet, and a
            // wanted ending in "-" such as "nmb-gwhp-subnet-" matches any longer name.
            const bool boundary = name.size() == wanted.size() || wanted.empty() || !isKqlTermChar(wanted.back()) ||
                                  !isKqlTermChar(name[wanted.size()]);
            if (boundary) rows.push_back(row);
        }
    }
    return graphAnswer(std::move(rows));
}

azure::QueryResponse taggedVmRows(const res::AzureCredential& cred, const std::string& nicId) {
    // Looks up the machines by the lowered network-interface id and returns their names.
    return rowsKeyedBy(cred, kAllTaggedVmsQuery, "tagged-vms", "nicId", nicId, "name", "name");
}

}  // namespace tq::arm::scoutkit
