// Re-creates, at both ends, the peerings a forward run deleted.
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "tq/arm/flipkit.h"
#include "tq/arm/flipkit/peerings.h"
#include "tq/arm/res/LinkedAccess.h"
#include "tq/arm/res/YamlContext.h"
#include "tq/arm/scoutkit.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

std::shared_ptr<res::AzureCredential> peeringCredential(const std::string& subscriptionId) {
    auto cred = res::YamlContext::generateAzureCredential(subscriptionId);
    if (!cred) throw ValueError("no credential for subscription " + subscriptionId);
    return cred;
}

enum class EndWrite { Done, WaitsForFarEnd, Failed };

// One end of a recorded pair, the client that writes it and how its write went.
struct PeeringEnd {
    PeeringEnd(const Value& pair, std::string side, azure::NetworkManagementClient client)
        : pair(&pair), side(std::move(side)), client(std::move(client)) {}
    const Value* pair;
    std::string side;  // "local" or "remote"
    azure::NetworkManagementClient client;
    std::optional<azure::Poller> write;
    EndWrite outcome = EndWrite::Failed;

    std::string field(const std::string& name) const { return pyStr(at(*pair, side + name)); }
};

// Starts the write that makes one end from its record, once a write still in flight on it
// has ended.
azure::Poller startPeeringEnd(const PeeringEnd& end) {
    std::string sub = end.field("SubscriptionId");
    std::string rg = end.field("RgName");
    std::string vnetName = end.field("VnetName");
    std::string peeringName = end.field("PeeringName");
    const Value& recorded = at(*end.pair, end.side + "Peering");
    const Value body = peering::requestBody(recorded);
    const std::string id = peering::peeringId(sub, rg, vnetName, peeringName);
    // Azure gives a new resource the spelling of the path that makes it, and the record's
    // subscription id is spelt as the YAML spells it: the end is made at the id it had.
    const Value recordedId = get(recorded, "id");
    if (recordedId.is_string() && toLower(recordedId.get<std::string>()) == toLower(id)) {
        const std::string& was = recordedId.get_ref<const std::string&>();
        sub = idPart(was, Scoutkit::SUB_I);
        rg = idPart(was, Scoutkit::RG_I);
        vnetName = idPart(was, Scoutkit::VNET_I);
        peeringName = idPart(was, Scoutkit::VNET_I + 2);
    }
    peering::awaitPending(id);
    return azure::VirtualNetworkPeerings(end.client.arm(), sub).begin_create_or_update(rg, vnetName, peeringName, body);
}

// Azure refuses an end that needs its far end while that is not back: the far end's peering
// back Disconnected (its own end was deleted), or remote gateways asked for before the far end
// offers them. That end is written again once the far end has been, so unless this was its
// last try the refusal is only noted.
EndWrite refused(const PeeringEnd& end, const std::exception& e, bool lastTry) {
    auto& logger = log::getLogger(SwitchTraffic::LOGGER_NAME);
    const std::string name = end.field("PeeringName");
    const auto* azure = dynamic_cast<const AzureError*>(&e);
    if (azure && !lastTry &&
        (azure->code == "RemotePeeringIsDisconnected" || azure->code == "RemotePeeringDoesNotAllowGatewayTransit")) {
        logger.info("  peering " + name + " waits for its far end -" + e.what());
        return EndWrite::WaitsForFarEnd;
    }
    logger.error("  **Error** Failed to add peering " + name + " -" + e.what());
    return EndWrite::Failed;
}

// Writes the ends side by side: each is started, then `beside` starts what goes with them,
// then the ends are awaited.
void writeEnds(const std::vector<PeeringEnd*>& ends, bool lastTry, const std::string& again = "",
               const std::function<void()>& beside = nullptr) {
    auto& logger = log::getLogger(SwitchTraffic::LOGGER_NAME);
    for (PeeringEnd* end : ends) {
        logger.info("  add " + end->side + " peering " + end->field("PeeringName") + " to " + end->field("VnetName") + again);
        end->outcome = EndWrite::Done;
        if (SwitchTraffic::DryRun) continue;
        try {
            end->write = startPeeringEnd(*end);
        } catch (const std::exception& e) {
            end->outcome = refused(*end, e, lastTry);
        }
    }
    if (beside) beside();
    const azure::WriteWait stretch;
    for (PeeringEnd* end : ends) {
        if (!end->write) continue;
        try {
            end->write->result();
        } catch (const std::exception& e) {
            end->outcome = refused(*end, e, lastTry);
        }
        end->write.reset();
    }
}

}  // namespace

int SwitchTraffic::addPeerings(const Value& peeringPairList, const std::function<void()>& besideFarEnds) {
    auto& logger = log::getLogger(LOGGER_NAME);
    logger.info("- Restore peerings");
    if (peeringPairList.empty()) {
        logger.info("  no peering found");
        if (besideFarEnds) besideFarEnds();
        return 0;
    }
    // Each end links to the other's VNet: across tenants the other tenant's token goes along.
    std::vector<PeeringEnd> locals, remotes;
    for (const Value& pair : peeringPairList) {
        auto localCred = peeringCredential(pyStr(at(pair, "localSubscriptionId")));
        auto remoteCred = peeringCredential(pyStr(at(pair, "remoteSubscriptionId")));
        locals.emplace_back(pair, "local",
                            NetworkManagementClient(localCred->getCSC(), localCred->getSubId(),
                                                    res::linkedOptions(*localCred, *remoteCred)));
        remotes.emplace_back(pair, "remote",
                             NetworkManagementClient(remoteCred->getCSC(), remoteCred->getSubId(),
                                                     res::linkedOptions(*remoteCred, *localCred)));
    }
    const auto all = [](std::vector<PeeringEnd>& ends) {
        std::vector<PeeringEnd*> out;
        for (PeeringEnd& end : ends) out.push_back(&end);
        return out;
    };
    // Every pair's local end, then every far end: the ends of one side go side by side.
    writeEnds(all(locals), false);
    writeEnds(all(remotes), true, "", besideFarEnds);
    // The far end is back (Initiated): the end that waited for it can be written now.
    std::vector<PeeringEnd*> again;
    for (size_t i = 0; i < locals.size(); ++i) {
        if (locals[i].outcome != EndWrite::WaitsForFarEnd) continue;
        if (remotes[i].outcome == EndWrite::Done) {
            again.push_back(&locals[i]);
            continue;
        }
        logger.error("  **Error** Failed to add peering " + locals[i].field("PeeringName") +
                     " - its far end could not be written");
        locals[i].outcome = EndWrite::Failed;
    }
    writeEnds(again, true, " again");
    int failed = 0;
    for (const auto* side : {&locals, &remotes})
        for (const PeeringEnd& end : *side) failed += end.outcome != EndWrite::Done;
    return failed;
}

}  // namespace tq::arm
