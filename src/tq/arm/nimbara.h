#pragma once
// Nimbara: the controller client. Every member is class-level; the controller is reached over
// HTTPS (see the README's controller section for the wire format). The password and the
// login identifier (CID) never reach a log, an error text or a file.
//
// A reply with "return": false is an error (tq::Error) carrying the controller's reason,
// except for the list reads and nimbara_post, which hand back the reply as it came.
// In a dry run no changing action is sent (detach, attach, advertisement edit, domain and
// subnet-group posts): the call logs what it would send and returns.
// Reads are repeated after a lost answer or a 429/5xx; a changing action is sent once (only a
// connection that could not be made is tried again). When a changing action's answer is lost
// (no answer within its timeout, a dropped connection, 504), the controller's state is read
// (attachments, advertisements, security domains, subnet groups) until it shows the action done
// or its timeout has passed once more; only then is it reported as failed.
#include <chrono>
#include <optional>
#include <set>
#include <string>

#include "tq/core/RunMode.h"
#include "tq/core/Value.h"

namespace tq::arm {

// Keywords of attach_spoke_to_transit_gw; an absent optional is a keyword not sent.
struct AttachSpokeRequest {
    std::string api_endpoint_url;
    std::string CID;
    std::string spoke_gw;
    std::string transit_gw;
    std::optional<std::string> no_max_performance;
    std::optional<std::string> route_table_list;
};

class Nimbara {
public:
    // Logs in; returns the login identifier.
    static std::string getCid(const std::string& controller_ip, const std::string& username,
                              const std::string& password);
    // A view of the run mode the program decided.
    static bool getDryRun() { return RunMode::current().dryRun; }

    // Reads: the decoded reply ({"return", "results", "reason"}).
    static Value list_gateway_info(const std::string& api_endpoint_url, const std::string& CID,
                                   const std::string& vpc_access_account_name);
    static Value list_accounts(const std::string& api_endpoint_url, const std::string& CID,
                               const std::string& iam_based);
    // Spoke gateway name -> advertised CIDR texts (an empty list: the gateway advertises its
    // VNet's own prefixes); null when the controller gives no answer.
    static Value get_spoke_gw_adv_cidr(const std::string& api_endpoint_url, const std::string& CID);
    static std::set<std::string> list_attached_spoke(const std::string& api_endpoint_url, const std::string& CID,
                                                     const std::string& transit_gw);

    // Changes.
    static void detach_spoke_from_transit_gw(const std::string& api_endpoint_url, const std::string& CID,
                                             const std::string& spoke_gw, const std::string& transit_gw);
    static void attach_spoke_to_transit_gw(const AttachSpokeRequest& data);
    static void edit_gw_adv_cidr(const std::string& api_endpoint_url, const std::string& CID,
                                 const std::string& gw_name, const std::string& cidrs);
    // Returns when the transit gateway has learned the CIDR; raises when it has not. Asks a few
    // times (see setReceivedCidrPolling) since routes take a moment to spread.
    static void check_transit_received_cidr(const std::string& api_endpoint_url, const std::string& CID,
                                            const std::string& gateway_name, const std::string& aCidr);
    // The generic request: `payload` holds "action", "CID" and the action's fields (texts; other
    // values go in their text form). Returns the decoded reply, "return": false included; a
    // transport failure, an HTTP error status or an answer that is not a reply raises. In a dry
    // run a changing action is not sent and {"return": true, "results": null} comes back.
    static Value nimbara_post(const std::string& api_endpoint_url, const Value& payload);

    // Whether an action only reads (the one list of reads; anything else counts as a change).
    static bool isReadAction(const std::string& action);

    // How long an action may take before its answer counts as lost: the YAML's
    // `nimbara.action_timeouts`, seconds per action name and "default" for the actions not
    // named; null keeps the built-in times (attach and detach 600 s, every other action 120 s).
    // A ValueError names the key of anything else.
    static void setActionTimeouts(const Value& setting);
    static std::chrono::milliseconds actionTimeout(const std::string& action);

    // How often and how far apart check_transit_received_cidr asks (default 6 tries, 10 s).
    static void setReceivedCidrPolling(int tries, std::chrono::milliseconds interval);
    // The same, keeping the number of tries.
    static void setReceivedCidrInterval(std::chrono::milliseconds interval);

    // Test support: the run mode back to its default, default polling and timeouts, and a fresh connection pool (which reads
    // CURL_CA_BUNDLE again).
    static void resetForTests();
};

}  // namespace tq::arm
