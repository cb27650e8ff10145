#pragma once
// Helpers shared by the fake cloud's route files.
#include <chrono>
#include <functional>
#include <map>
#include <string>

#include "fakecloud/FakeCloud.h"

namespace fakecloud {

// Long-running operations in flight.
struct Operation {
    int pollsLeft = 0;
    LroOutcome outcome = LroOutcome::Succeed;
    std::string code, message;
    std::function<Value()> apply;  // the change; its value is the operation's result
    bool applied = false;
    Value result;
    std::string location;          // operationResults URL, for Location-style operations
};

class Operations {
public:
    std::string add(Operation op);
    Operation* find(const std::string& id);

private:
    std::map<std::string, Operation> ops_;
    long next_ = 1;
};

Operations& operations(FakeCloud& cloud);

enum class LroStyle { AsyncOperation, Location };

// Answers a long-running write. `apply` makes the change and gives the final object (null for
// a delete). With options().lroPolls == 0 and no rule saying otherwise the change is made at
// once and the answer is final; otherwise an operation is started and `initial` (the object
// as it will be, provisioning) is answered with `status` and the polling header.
void answerLro(FakeCloud& cloud, const Request& req, Response& res, const std::string& sub, int status,
               const Value& initial, std::function<Value()> apply, LroStyle style);

std::string newEtag();
std::string str(const Value& v, const char* key, const std::string& fallback = "");

void installTokenRoutes(FakeCloud& cloud);
void installOperationRoutes(FakeCloud& cloud);
void installNetworkRoutes(FakeCloud& cloud);
void installResourceRoutes(FakeCloud& cloud);  // subscriptions, resource groups, locks, sizes, quota
void installGraphRoutes(FakeCloud& cloud);
void installStateRoutes(FakeCloud& cloud);  // the estate and controller state, for the demo
void installS3Routes(FakeCloud& cloud);
// The estate's optional "s3" section: {"roles": [role ARN...], "buckets": {bucket: {key: text}}}.
void loadS3State(FakeCloud& cloud, const Value& estate);

// Resource Graph quota window (see Options::graphQuota).
struct GraphQuota {
    std::chrono::steady_clock::time_point windowStart{};
    int used = 0;
    long throttled = 0;  // queries answered 429
};

}  // namespace fakecloud
