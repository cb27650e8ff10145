// The spoke gateway's security-domain association on the controller.
#include "tq/arm/flipkit.h"
#include "tq/arm/nimbara.h"
#include "tq/arm/nimbara/Wire.h"
#include "tq/arm/res/Globals.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

std::string domainTextForm(const Value& v) { return v.is_string() ? v.get<std::string>() : pyStr(v); }

}  // namespace

SwitchTraffic::DomainChange SwitchTraffic::change_spoke_domain(bool attach) {
    using res::Globals;
    if (!Globals::yaml) throw KeyError("no current VNet context");
    const Value& yaml = *Globals::yaml;
    if (pyEqualsFalse(at(yaml, "configure_gw_name"))) return DomainChange::NotAsked;
    const Value domain = at(yaml, "domain");
    if (domain.is_null()) return DomainChange::NotAsked;
    auto& log = tq::log::getLogger(LOGGER_NAME);

    const std::string CID = Globals::controller().CID;
    const std::string attachment = domainTextForm(at(yaml, "spoke_gw_name"));
    const bool dryRun = Globals::getDryRun();
    const std::string domainName = domainTextForm(domain);
    const std::string action = attach ? "associate_attachment_to_multi_cloud_security_domain"
                                      : "disassociate_attachment_from_multi_cloud_security_domain";
    Value payload = Value::object();
    payload["action"] = action;
    payload["CID"] = CID;
    payload["domain_name"] = domainName;
    payload["attachment_name"] = attachment;
    if (attach)
        log.info("- Attach " + attachment + " to domain " + domainName);
    else
        log.info("- Detach " + attachment + " from domain " + domainName);

    const std::string api_ep_url = Globals::controller().api_ep_url;
    if (dryRun) return DomainChange::Done;
    const Value reply = Nimbara::nimbara_post(api_ep_url, payload);
    if (pyEqualsTrue(get(reply, "return"))) return DomainChange::Done;
    const std::string reason = nimbara_wire::reasonOf(reply);
    // Already as wanted (a run that stopped between the attachment and the association, or a
    // second revert): nothing to do.
    if (reason.find(attach ? "is already associated" : "is not associated") != std::string::npos) {
        log.info("  " + reason);
        return DomainChange::Done;
    }
    // The controller may refuse (unknown domain, no such attachment): say so and go on.
    log.error("**Error** " + action + " failed: " + reason);
    return DomainChange::Refused;
}

bool SwitchTraffic::attach_spoke_domain(bool attach) { return change_spoke_domain(attach) == DomainChange::Done; }

}  // namespace tq::arm
