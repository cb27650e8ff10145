#include "tq/arm/res/LinkedAccess.h"

#include "tq/arm/res/YamlContext.h"
#include "tq/azure/IdIndex.h"
#include "tq/azure/Permissions.h"
#include "tq/azure/TokenCredential.h"

namespace tq::arm::res {

namespace {

std::string principalText(const AzureCredential& cred) {
    return "application " + cred.getCSC()->clientId() + " of tenant " + cred.getCSC()->tenantId();
}

// Empty when the principal may do `action` at `scope`; else why not.
std::string missing(const AzureCredential& cred, const std::string& scope, const std::string& action) {
    try {
        if (azure::permits(azure::listPermissions(cred.getCSC(), scope), action)) return "";
        return principalText(cred) + " may not perform " + action + " on " + scope;
    } catch (const std::exception& e) {
        return "the permissions of " + principalText(cred) + " on " + scope + " could not be read -" + e.what();
    }
}

// One linking write: `self` does `writeAction` at `writeScope`; the linked VNet is authorised
// with the same principal in one tenant, with `other`'s principal (the auxiliary token)
// across tenants.
std::string linkProblem(const AzureCredential& self, const std::string& writeScope, const char* writeAction,
                        const AzureCredential& other, const std::string& otherVnet, const std::string& what) {
    if (!sameTenant(self, other) && toLower(self.getCSC()->clientId()) != toLower(other.getCSC()->clientId())) {
        return "the credentials of subscriptions " + self.getSubId() + " and " + other.getSubId() +
               " are two applications in two tenants (" + principalText(self) + ", " + principalText(other) +
               "): across tenants one application registered in both must sign the " + what;
    }
    std::string problem = missing(self, writeScope, writeAction);
    if (problem.empty()) problem = missing(sameTenant(self, other) ? self : other, otherVnet, kPeerAction);
    return problem;
}

// One end of a peering: its own credential writes it.
std::string endProblem(const AzureCredential& self, const std::string& selfVnet, const AzureCredential& other,
                       const std::string& otherVnet) {
    return linkProblem(self, selfVnet, kPeeringWriteAction, other, otherVnet, "peering");
}

}  // namespace

bool sameTenant(const AzureCredential& a, const AzureCredential& b) {
    return toLower(a.getCSC()->tenantId()) == toLower(b.getCSC()->tenantId());
}

azure::ArmOptions linkedOptions(const AzureCredential& actor, const AzureCredential& linked, azure::ArmOptions base) {
    if (!sameTenant(actor, linked)) base.auxiliary.push_back(linked.getCSC());
    return base;
}

azure::NetworkManagementClient linkedNetworkClient(const std::string& subId, const std::string& linkedSubId,
                                                   azure::ArmOptions base) {
    const auto actor = YamlContext::requireAzureCredential(subId);
    const auto linked = YamlContext::requireAzureCredential(linkedSubId);
    return azure::NetworkManagementClient(actor->getCSC(), actor->getSubId(), linkedOptions(*actor, *linked, std::move(base)));
}

std::string peeringRecreateProblem(const std::string& localVnetId, const std::string& remoteVnetId) {
    const auto local = YamlContext::requireAzureCredential(idPart(localVnetId, azure::IdIndex::SUB_I));
    const auto remote = YamlContext::requireAzureCredential(idPart(remoteVnetId, azure::IdIndex::SUB_I));
    std::string problem = endProblem(*local, localVnetId, *remote, remoteVnetId);
    if (problem.empty()) problem = endProblem(*remote, remoteVnetId, *local, localVnetId);
    return problem;
}

std::string hubConnectionRecreateProblem(const std::string& hubId, const std::string& vnetId) {
    const auto hub = YamlContext::requireAzureCredential(idPart(hubId, azure::IdIndex::SUB_I));
    const auto vnet = YamlContext::requireAzureCredential(idPart(vnetId, azure::IdIndex::SUB_I));
    return linkProblem(*hub, hubId, kHubConnectionWriteAction, *vnet, vnetId, "hub connection");
}

}  // namespace tq::arm::res
