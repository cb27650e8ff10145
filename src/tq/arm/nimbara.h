#pragma once
// Nimbara: the controller client. Every member is class-level; the controller is reached over
// HTTPS (see the README's controller section for the wire format). The password and the
// login identifier (CID) never reach a log, an error text or a file.
//
// A reply with "return": false is an error (tq::Error) carrying the controller's reason,
// except for the list reads that hand back the reply as it came.
// In a dry run no changing action is sent (detach, attach, advertisement edit, domain and
// subnet-group posts): the call logs what it would send and returns.
#include <optional>
#include <set>
#include <string>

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
    static void setDryRun() { dryRun_ = true; }
    static bool getDryRun() { return dryRun_; }

    // Reads: the decoded reply ({"return", "results", "reason"}).
    static Value list_gateway_info(const std::string& api_endpoint_url, const std::string& CID,
                                   const std::string& vpc_access_account_name);
    static Value list_accounts(const std::string& api_endpoint_url, const std::string& CID,
                               const std::string& iam_based);
    // Spoke gateway name -> advertised CIDR texts; null when the controller gives no answer.
    static Value get_spoke_gw_adv_cidr(const std::string& api_endpoint_url, const std::string& CID);
    static std::set<std::string> list_attached_spoke(const std::string& api_endpoint_url, const std::string& CID,
                                                     const std::string& transit_gw);

    // Changes.
    static void detach_spoke_from_transit_gw(const std::string& api_endpoint_url, const std::string& CID,
                                             const std::string& spoke_gw, const std::string& transit_gw);
    static void attach_spoke_to_transit_gw(const AttachSpokeRequest& data);
    static void edit_gw_adv_cidr(const std::string& api_endpoint_url, const std::string& CID,
                                 const std::string& gw_name, const std::string& cidrs);
    // Returns when the transit gateway has learned the CIDR; raises when it has not.
    static void check_transit_received_cidr(const std::string& api_endpoint_url, const std::string& CID,
                                            const std::string& gateway_name, const std::string& aCidr);
    // The generic request: `payload` holds "action", "CID" and the action's fields.
    static Value nimbara_post(const std::string& api_endpoint_url, const Value& payload);

    static void resetForTests() { dryRun_ = false; }

private:
    static inline bool dryRun_ = false;
};

}  // namespace tq::arm
