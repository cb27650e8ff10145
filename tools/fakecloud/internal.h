#pragma once
// Helpers shared by the fake cloud's route files.
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "fakecloud/FakeCloud.h"

namespace fakecloud {

// Long-running operations in flight.
struct Operation {
    int pollsLeft = 0;
    std::string scope;                          // top-level resource it works on (lower-cased id)
    std::chrono::steady_clock::time_point due;  // when the change lands
    bool landed = false;                        // ended, successfully or not
    long logSeq = 0;                            // the write in the request log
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
    // Operations not yet landed, by id.
    const std::set<std::string>& pending() const { return pending_; }
    void landed(const std::string& id) { pending_.erase(id); }

private:
    std::map<std::string, Operation> ops_;
    std::set<std::string> pending_;
    long next_ = 1;
};

// The top-level resource an ARM path names ("/subscriptions/s/resourceGroups/g/providers/ns/
// type/name"), lower-cased: the unit Azure serialises writes on.
std::string operationScope(const std::string& path);

// 409 ScopeLocked when a lock on the resource or above it forbids the write: ReadOnly forbids
// every change, CanNotDelete a delete (locks.cpp).
void checkLocks(FakeCloud& cloud, const std::string& method, const std::string& resourcePath);

Operations& operations(FakeCloud& cloud);

enum class LroStyle { AsyncOperation, Location };

// Answers a long-running write. `apply` makes the change and gives the final object (null for
// a delete). With options().lroPolls == 0 and no rule saying otherwise the change is made at
// once and the answer is final; otherwise an operation is started and `initial` (the object
// as it will be, provisioning) is answered with `status` and the polling header. `accepted`
// runs once the write is taken on (not refused as busy or locked), whatever its operation's
// outcome: Azure gives a resource its new etag then.
void answerLro(FakeCloud& cloud, const Request& req, Response& res, const std::string& sub, int status,
               const Value& initial, std::function<Value()> apply, LroStyle style,
               const std::function<void()>& accepted = nullptr);

std::string newEtag();
std::string str(const Value& v, const char* key, const std::string& fallback = "");
// A resource's "properties" object, created empty when missing or not an object.
Value& props(Value& r);

void installTokenRoutes(FakeCloud& cloud);
void installOperationRoutes(FakeCloud& cloud);
void installNetworkRoutes(FakeCloud& cloud);
void installResourceRoutes(FakeCloud& cloud);  // subscriptions, resource groups, sizes, quota
void installLockRoutes(FakeCloud& cloud);      // management locks (locks.cpp)
void installGraphRoutes(FakeCloud& cloud);
void installStateRoutes(FakeCloud& cloud);  // the estate and controller state, for the demo
void installS3Routes(FakeCloud& cloud);
void installTestRoutes(FakeCloud& cloud);    // test-only endpoints (test_api.cpp)
// The estate's optional "s3" section: {"access_key": {"id": ..., "secret": ...}, "roles": [role ARN...],
// "buckets": {bucket: {key: text}}}.
void loadS3State(FakeCloud& cloud, const Value& estate);

// Resource Manager read throttling (see Options::armReadQuota): spends one read of the
// request's bucket and sets x-ms-ratelimit-remaining-subscription-reads; false after answering
// 429 with Retry-After when the bucket is empty.
bool admitArmRead(FakeCloud& cloud, const Request& req, Response& res);
// The principal a token was issued to, for the read buckets.
void notePrincipalOfToken(FakeCloud& cloud, const std::string& token, const std::string& principal);
long armReadsThrottled(FakeCloud& cloud);

// Azure RBAC as the fake keeps it (authz.cpp): the tenant and principal a token was issued to;
// once the estate's principals span two tenants, a token of another tenant than the
// subscription's is refused (401
// InvalidAuthenticationTokenTenant), an action outside the principal's grants too (403
// AuthorizationFailed), and a write linking to another VNet (a peering, a hub connection)
// needs `Microsoft.Network/virtualNetworks/peer/action` there, across tenants through an
// x-ms-authorization-auxiliary token of that tenant (403 LinkedAuthorizationFailed). False
// after answering a refusal.
void noteTokenOwner(FakeCloud& cloud, const std::string& token, const std::string& tenantId, const std::string& clientId);
bool authorizeArm(FakeCloud& cloud, const Request& req, Response& res);
void installAuthorizationRoutes(FakeCloud& cloud);
// The tenant of the request's bearer token ("" when the fake did not issue it, or while the
// estate's principals are all of one tenant).
std::string tenantOfRequest(FakeCloud& cloud, const Request& req);  // GET {scope}/providers/Microsoft.Authorization/permissions

// Resource Graph quota window (see Options::graphQuota).
struct GraphQuota {
    std::chrono::steady_clock::time_point windowStart{};
    int used = 0;
    long throttled = 0;  // queries answered 429
};

}  // namespace fakecloud
