#pragma once
// Resource Graph queries: ResourceGraphClient(cred->getCSC()).resources(QueryRequest{...}).
// `resources` sends one request (one page); `resourcesAllPages` follows $skipToken to the end.
#include <string>
#include <vector>

#include "tq/azure/ArmClient.h"

namespace tq::azure {

struct QueryRequestOptions {
    std::string result_format;  // "objectArray" or "table"; empty: not sent
};

struct QueryRequest {
    std::vector<std::string> subscriptions;
    std::string query;
    QueryRequestOptions options;
};

struct QueryResponse {
    long long total_records = 0;  // rows that match, also those not carried
    long long count = 0;          // rows carried in data
    bool result_truncated = false;
    std::string skip_token;       // "" when there is no further page
    Value data;                   // objectArray: list of {column: value}
    Value raw;                    // the whole answer
};

class ResourceGraphClient {
public:
    explicit ResourceGraphClient(std::shared_ptr<TokenCredential> credential, ArmOptions options = {});
    // `skipToken`: the continuation of an earlier answer ("" for the first page).
    QueryResponse resources(const QueryRequest& request, const std::string& skipToken = "") const;
    // Every row of the query, page after page; the answer's data holds them all in order. The
    // query must sort its rows (on a unique key, e.g. "| order by id asc"): Azure cuts the pages
    // of an unsorted result from no fixed order. ValueError when it does not sort.
    QueryResponse resourcesAllPages(const QueryRequest& request) const;

private:
    std::shared_ptr<ArmClient> arm_;
};

}  // namespace tq::azure
