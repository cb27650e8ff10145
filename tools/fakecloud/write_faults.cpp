// The numbering of changing requests and the fault at the k-th of them (WriteFaults.h).
#include <signal.h>

#include <mutex>

#include "fakecloud/FakeCloud.h"
#include "fakecloud/WriteFaults.h"

namespace fakecloud {

std::string WriteTracker::serviceOf(const std::string& method, const std::string& path) {
    // Only PUT, PATCH, DELETE and POST are counted. An empty service means the request is not
    // tracked.
    if (method != "PUT" && method != "PATCH" && method != "DELETE" && method != "POST") return "";
    const std::string lower = tq::toLower(path);
    if (lower.starts_with("/_fake/")) return "";
    if (lower.starts_with("/subscriptions/")) {
        // POST actions that only read.
        if (method == "POST" && lower.ends_with("/getlearnedroutes")) return "";
        return "azure";
    }
    // Resource Graph queries, sign-in and role assumption read.
    if (lower.starts_with("/providers/") || lower.find("/oauth2/") != std::string::npos || lower.starts_with("/sts"))
        return "";
    // Any other changing path counts as "s3".
    return "s3";
}

bool WriteTracker::controllerActionChanges(const std::string& action) {
    static const std::set<std::string> reads = {
        "login", "list_gateway_info", "list_accounts", "get_spoke_gw_adv_cidr", "list_attached_spoke",
        "check_transit_received_cidr", "list_spoke_gateway_subnet_groups", "list_multi_cloud_security_domains",
    };
    // Any action missing from the list counts as a change, including actions the list has never
    // seen.
    return reads.count(action) == 0;
}

WriteTracker::Ticket WriteTracker::begin(FakeCloud& cloud, const std::string& service, const std::string& method,
                                         const std::string& target) {
    Ticket t;
    if (service.empty()) return t;
    std::lock_guard g(cloud.mutex());
    WriteEntry e;
    // Writes are numbered from 1 in log order. An empty service gets a ticket with n = 0 and is
    // not logged.
    e.n = static_cast<long>(log_.size()) + 1;
    e.service = service;
    e.method = method;
    e.target = target;
    const std::string key = service + "|" + method + "|" + tq::toLower(target);
    // Once the k-th write fails, its key (service, method and lower-cased target) is kept. Every
    // later repeat of the same write then fails too, until set clears the key.
    if (fault_.failAt > 0 && e.n == fault_.failAt) failing_.insert(key);
    e.failed = failing_.count(key) > 0;
    log_.push_back(e);
    t.n = e.n;
    t.fail = e.failed;
    // failLater applies only to azure writes.
    t.failLater = service == "azure" && fault_.failAfterAcceptAt > 0 && e.n == fault_.failAfterAcceptAt;
    return t;
}

void WriteTracker::end(FakeCloud& cloud, const Ticket& ticket, int status) {
    if (ticket.n == 0) return;
    std::lock_guard g(cloud.mutex());
    // A ticket from before set cleared the log can point past its end, and is then skipped.
    if (ticket.n <= static_cast<long>(log_.size())) log_[ticket.n - 1].status = status;
    // The kill happens after the k-th write's status has been recorded.
    if (fault_.killAt > 0 && ticket.n == fault_.killAt && fault_.killPid > 0) ::kill(fault_.killPid, SIGKILL);
}

void WriteTracker::set(FakeCloud& cloud, WriteFault fault) {
    std::lock_guard g(cloud.mutex());
    fault_ = std::move(fault);
    // A new fault starts the numbering again at 1 and forgets every failing key.
    log_.clear();
    failing_.clear();
}

void WriteTracker::clear(FakeCloud& cloud) { set(cloud, WriteFault{}); }

std::vector<WriteEntry> WriteTracker::log(FakeCloud& cloud) const {
    std::lock_guard g(cloud.mutex());
    return log_;
}

std::string WriteTracker::retryAfter(FakeCloud& cloud) const {
    std::lock_guard g(cloud.mutex());
    return fault_.retryAfter;
}

WriteTracker& writeTracker(FakeCloud& cloud) { return cloud.state<WriteTracker>("writes"); }

tq::Value toJson(const WriteEntry& e) {
    return tq::Value{{"n", e.n},           {"service", e.service}, {"method", e.method},
                     {"target", e.target}, {"status", e.status},   {"failed", e.failed}};
}

}  // namespace fakecloud
