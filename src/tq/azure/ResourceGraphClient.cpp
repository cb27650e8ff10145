#include "tq/azure/ResourceGraphClient.h"

#include "tq/azure/ArmError.h"
#include "tq/azure/GraphPacer.h"
#include "tq/core/TextScan.h"

namespace tq::azure {

ResourceGraphClient::ResourceGraphClient(std::shared_ptr<TokenCredential> credential, ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))) {}

QueryResponse ResourceGraphClient::resources(const QueryRequest& request, const std::string& skipToken) const {
    Value body = Value::object();
    body["subscriptions"] = request.subscriptions;
    body["query"] = request.query;
    if (!request.options.result_format.empty() || !skipToken.empty()) {
        body["options"] = Value::object();
        if (!request.options.result_format.empty()) body["options"]["resultFormat"] = request.options.result_format;
        if (!skipToken.empty()) body["options"]["$skipToken"] = skipToken;
    }
    QueryResponse out;
    // Paced by the user quota the service reports, so that no query is throttled.
    GraphPacer::beforeQuery();
    const std::string path = "/providers/Microsoft.ResourceGraph/resources";
    const net::Response answer = arm_->send("POST", path + "?api-version=2021-03-01", body);
    GraphPacer::afterAnswer(answer);
    if (!answer.ok()) throw errorFromResponse(answer, "POST " + arm_->endpoint() + path);
    out.raw = answer.json();
    if (!out.raw.is_object()) throw AzureError(200, "InvalidResponse", "Resource Graph answered without an object");
    auto number = [&](const char* key) -> long long {
        auto it = out.raw.find(key);
        if (it == out.raw.end()) return 0;
        if (it->is_number()) return it->get<long long>();
        if (it->is_string()) return std::stoll(it->get<std::string>());
        return 0;
    };
    out.total_records = number("totalRecords");
    out.count = number("count");
    if (auto it = out.raw.find("resultTruncated"); it != out.raw.end())
        out.result_truncated = it->is_boolean() ? it->get<bool>() : (it->is_string() && it->get<std::string>() == "true");
    if (auto it = out.raw.find("$skipToken"); it != out.raw.end() && it->is_string()) out.skip_token = *it;
    out.data = out.raw.contains("data") ? out.raw["data"] : Value::array();
    return out;
}

namespace {

// Whether the query pipes its rows through a sort order: "| order by " or "| sort by ".
bool hasSortOrder(std::string_view query) {
    for (size_t at = query.find('|'); at != std::string_view::npos; at = query.find('|', at + 1)) {
        scan::Cursor c(query.substr(at + 1));
        c.takeWhile(scan::isSpace);
        if (!c.takeIgnoringCase("order") && !c.takeIgnoringCase("sort")) continue;
        if (c.takeWhile(scan::isSpace).empty() || !c.takeIgnoringCase("by")) continue;
        if (!c.atEnd() && scan::isSpace(c.rest().front())) return true;
    }
    return false;
}

}  // namespace

QueryResponse ResourceGraphClient::resourcesAllPages(const QueryRequest& request) const {
    // Pages of a result without a sort order may repeat some rows and leave out others.
    if (!hasSortOrder(request.query))
        throw ValueError("a Resource Graph query read page by page needs a sort order (| order by id asc): " + request.query);
    QueryResponse all = resources(request);
    if (!all.data.is_array()) all.data = Value::array();
    for (int page = 1; !all.skip_token.empty(); ++page) {
        if (page > 10000) throw AzureError(0, "TooManyPages", "Resource Graph does not stop paging");
        QueryResponse next = resources(request, all.skip_token);
        if (next.skip_token == all.skip_token) throw AzureError(0, "InvalidResponse", "Resource Graph repeated its skip token");
        if (next.data.is_array())
            for (auto& row : next.data) all.data.push_back(std::move(row));
        all.skip_token = next.skip_token;
    }
    all.count = static_cast<long long>(all.data.size());
    all.result_truncated = false;
    return all;
}

}  // namespace tq::azure
