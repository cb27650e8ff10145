#pragma once
// Changing requests across the fake's services (Azure, the controller, S3), numbered in the
// order they arrive, and a fault on the k-th of them: tests of a run that fails at any write,
// or is killed right after it.
//
//   failAt k: the k-th changing request is answered as the service answers an internal error
//             (Azure and S3: 500 InternalServerError; the controller: "return": false) and not
//             carried out; so is every later request to the same target (the client's retries).
//   killAt k: the k-th changing request is carried out, then the process killPid is killed
//             (SIGKILL) before the answer goes out.
//   failAfterAcceptAt k: the k-th changing request, when it is an Azure long-running write, is
//             accepted as usual and its operation then ends Failed, the change not made.
#include <set>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

class FakeCloud;

struct WriteFault {
    long failAt = 0;
    long killAt = 0;
    long failAfterAcceptAt = 0;
    int killPid = 0;
    std::string retryAfter = "0";  // Retry-After of the failed Azure answers ("" for none)
};

struct WriteEntry {
    long n = 0;           // its number among the changing requests
    std::string service;  // "azure", "controller" or "s3"
    std::string method;   // HTTP method, or the controller's action
    std::string target;   // path as sent, or the controller's gateway/attachment field
    int status = 0;       // the answer's HTTP status
    bool failed = false;  // answered by the fault
};

class WriteTracker {
public:
    // The service a request to the fake's HTTP port changes ("" for a read).
    static std::string serviceOf(const std::string& method, const std::string& path);
    static bool controllerActionChanges(const std::string& action);

    struct Ticket {
        long n = 0;         // 0: not a changing request
        bool fail = false;  // the fault answers it instead of the service
        bool failLater = false;  // accepted; its long-running operation fails
    };
    // Numbers a changing request (an empty service: a read, left alone).
    Ticket begin(FakeCloud& cloud, const std::string& service, const std::string& method, const std::string& target);
    // Notes the answer; kills the process when the fault says so.
    void end(FakeCloud& cloud, const Ticket& ticket, int status);

    void set(FakeCloud& cloud, WriteFault fault);  // also restarts the numbering and the log
    void clear(FakeCloud& cloud);                  // no fault; numbering and log restarted
    std::vector<WriteEntry> log(FakeCloud& cloud) const;
    std::string retryAfter(FakeCloud& cloud) const;

private:
    WriteFault fault_;
    std::vector<WriteEntry> log_;
    std::set<std::string> failing_;  // service|method|target of the failed write
};

WriteTracker& writeTracker(FakeCloud& cloud);

tq::Value toJson(const WriteEntry& e);

}  // namespace fakecloud
