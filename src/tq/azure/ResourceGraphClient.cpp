#include "tq/azure/ResourceGraphClient.h"

#include "tq/azure/ArmError.h"
#include "tq/azure/GraphPacer.h"

namespace tq::azure {

ResourceGraphClient::ResourceGraphClient(std::shared_ptr<TokenCredential> credential, ArmOptions options)
    : arm_(ArmClient::create(std::move(credential), std::move(options))) {}

QueryResponse ResourceGraphClient::resources(const QueryRequest& request) const {
    Value body = Value::object();
    body["subscriptions"] = request.subscriptions;
    body["query"] = request.query;
    if (!request.options.result_format.empty()) {
        body["options"] = Value::object();
        body["options"]["resultFormat"] = request.options.result_format;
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

}  // namespace tq::azure
