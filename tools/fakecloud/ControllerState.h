#pragma once
// The fake controller: the controller API over HTTPS on loopback, as strict as the real one
// (a wrong CID, an unknown gateway, a second attachment, a missing association are refused).
// Its state comes from the estate file's "controller" section:
//
// "controller": {
//   "username": "admin", "password": "...",
//   "accounts": [{"account_name", "arm_subscription_id", "arm_application_id", "arm_directory_id"}],
//   "gateways": [{"gw_name", "gw_type": "spoke"|"transit", "vpc_id": "<vnet>:<rg>", "account_name",
//                 "vpc_region", "ha_gw_name"}],
//   "attachments": [{"spoke_gw", "transit_gw", "route_table_list": ["rt:rg"], "no_max_performance": false}],
//   "advertised_cidrs": {"<spoke>": ["10.1.0.0/16"]},
//   "security_domains": {"<domain>": ["<attachment (spoke) name>"]},
//   "subnet_groups": {"<spoke>": [{"group_name", "subnets": ["<subnet name>"], "inspected_by": "<transit>"|null}]},
//   "transit_peerings": [{"transit_gw1", "transit_gw2"}]
// }
//
// Every key but username and password may be missing. What a transit gateway has learned is
// derived: the advertised CIDRs of the spokes attached to it or to a transit it peers with (a
// spoke without an advertisement entry advertises its VNet's address prefixes as the Azure side
// of the estate holds them).
//
// As the real controller does, it programs the route tables an attachment manages
// (route_table_list): one route per CIDR the transit learned that the spoke does not advertise
// itself, named "nimbara-ctrl-<cidr>" ("/" as "-"), next hop (VirtualAppliance) the spoke
// gateway's address (its "private_ip", else the fourth address of the VNet's subnet
// "nimbara-spoke-gw-subnet"). A change of attachments or advertisements programs what it
// changes: the tables of an attachment made or changed, and the routes the other tables of its
// transits gain (a table whose transit lost a CIDR is programmed again whole); a detach removes
// them. Other routes of a table are left alone. A change that would put more than 400 routes
// into a table is refused and changes nothing, as Azure refuses the table's update.
#include <map>
#include <memory>
#include <set>
#include <unordered_set>
#include <string>
#include <vector>

#include "tq/core/Value.h"

namespace fakecloud {

using tq::Value;
class FakeCloud;

// An injected behaviour for requests of one action ("" = any); `times` < 0: every time.
struct ControllerFault {
    std::string action;
    int status = 0;          // answer with this HTTP status (and "return": false), the action not done
    std::string reason;      // with status 0: answer 200 "return": false with this reason, not done
    Value reasonValue;       // the same with a structured reason (an object or a list), when not null
    bool echoBody = false;   // the same with a reason that echoes the raw form body
    long long delayMs = 0;   // simulated milliseconds the action takes before it is done and answered
    bool drop = false;       // do the action, then drop the connection without an answer
    int times = -1;
};

// One request as received, the password and the CID masked.
struct ControllerRequest {
    std::string action;
    Value fields;      // name -> value, in the order sent
    std::string body;  // form body, masked
};

struct ControllerState {
    std::string username, password;
    Value accounts = Value::array();
    Value gateways = Value::array();
    Value attachments = Value::array();
    Value advertised_cidrs = Value::object();
    Value security_domains = Value::object();
    Value subnet_groups = Value::object();
    Value transit_peerings = Value::array();
    std::vector<std::string> cids;  // login identifiers issued

    void load(const Value& section);  // std::runtime_error naming what is malformed
    Value dump() const;               // the section's shape

    const Value* gateway(const std::string& name) const;  // the first of that name
    Value* attachmentOf(const std::string& spoke);
    const Value* account(const std::string& name) const;
    std::vector<std::string> peersOf(const std::string& transit) const;
};

class FakeController {
public:
    FakeController();
    ~FakeController();
    FakeController(const FakeController&) = delete;
    FakeController& operator=(const FakeController&) = delete;

    void load(FakeCloud& cloud, const Value& section);
    // Serves POST /v1/api over HTTPS on 127.0.0.1; port 0 picks a free one. Returns the port.
    int start(const std::string& certFile, const std::string& keyFile, int port = 0);
    void stop();
    int port() const { return port_; }

    // The state in the estate section's shape, plus "learned_cidrs": {transit: [CIDRs]}.
    Value dump() const;
    std::vector<std::string> learnedCidrs(const std::string& transit) const;
    std::vector<std::string> issuedCids() const;

    std::vector<ControllerRequest> requests() const;
    void clearRequests();
    size_t count(const std::string& action) const;  // requests of that action received
    void injectFault(ControllerFault fault);
    void clearFaults();
    // Real milliseconds per simulated millisecond of a delay fault (1: real time), so that an
    // action of minutes takes a moment in a test.
    void setTimeScale(double realPerSimulated);

    // One request: its HTTP status and body, and whether the connection is to be dropped.
    struct Answer {
        int status = 200;
        std::string body;
        bool drop = false;
    };
    Answer handle(const std::string& body, const std::string& contentType);

private:
    Value perform(const std::string& action, const Value& fields);
    // Throws std::length_error, having changed nothing, when a table would pass Azure's limit.
    void programRoutes(bool scanEstate = false);
    std::vector<std::string> learnedCidrsLocked(const std::string& transit) const;  // the cloud's mutex held
    std::string gatewayAddress(const Value& gw) const;  // "" when unknown
    std::vector<std::string> spokeAdvertisement(const Value& gw) const;
    Value vnetOf(const Value& gw) const;  // the Azure VNet id of a gateway's vpc_id, or null

    FakeCloud* cloud_ = nullptr;
    ControllerState state_;
    std::vector<ControllerRequest> log_;
    std::vector<ControllerFault> faults_;
    double timeScale_ = 1.0;
    std::set<std::string> programmed_;  // lower-cased ids of the tables holding routes of ours
    // As last programmed: what each transit learned, what decided each managed table's routes
    // (its managers), and the names of our routes in each table.
    std::map<std::string, std::vector<std::string>> lastLearned_;
    std::map<std::string, std::string> tableSignature_;
    std::map<std::string, std::unordered_set<std::string>> ctrlNames_;
    static constexpr size_t kMaxRoutesPerTable = 400;
    struct Server;
    std::unique_ptr<Server> server_;
    int port_ = 0;
};

// A self-signed certificate for 127.0.0.1 and localhost and its key, made with the openssl
// program in `dir` (cert.pem, key.pem). The certificate is also the CA file a client trusts.
struct TlsFiles {
    std::string cert, key;
};
TlsFiles makeTestCertificate(const std::string& dir);

}  // namespace fakecloud
