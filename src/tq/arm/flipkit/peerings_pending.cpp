// Peering writes started without waiting: finished before the same peering is touched again.
#include <map>
#include <mutex>

#include "tq/arm/flipkit/peerings.h"
#include "tq/log/Logger.h"

namespace tq::arm::peering {

namespace {
struct PendingPeeringWrites {
    std::mutex mutex;
    std::map<std::string, azure::Poller> byPeering;  // lower-cased peering id
};
PendingPeeringWrites& pendingPeeringWrites() {
    static PendingPeeringWrites pending;
    return pending;
}

// Polls one write to its end; false (and an error line) when it failed: Azure accepted a
// change that did not happen.
bool finishPeeringWrite(azure::Poller& poller) {
    try {
        poller.result();
        return true;
    } catch (const std::exception& e) {
        log::getLogger("tq.arm.flipkit").error(std::string("  **Error** ") + e.what());
        return false;
    }
}
}  // namespace

void addPending(const std::string& peeringId, azure::Poller poller) {
    auto& p = pendingPeeringWrites();
    std::lock_guard g(p.mutex);
    p.byPeering[toLower(peeringId)] = std::move(poller);
}

bool isPending(const std::string& peeringId) {
    auto& p = pendingPeeringWrites();
    std::lock_guard g(p.mutex);
    return p.byPeering.count(toLower(peeringId)) > 0;
}

bool awaitPending(const std::string& peeringId) {
    auto& p = pendingPeeringWrites();
    azure::Poller poller;
    {
        std::lock_guard g(p.mutex);
        auto it = p.byPeering.find(toLower(peeringId));
        if (it == p.byPeering.end()) return true;
        poller = std::move(it->second);
        p.byPeering.erase(it);
    }
    return finishPeeringWrite(poller);
}

int awaitAllPending() {
    const azure::WriteWait stretch;
    auto& p = pendingPeeringWrites();
    std::map<std::string, azure::Poller> all;
    {
        std::lock_guard g(p.mutex);
        all.swap(p.byPeering);
    }
    int failed = 0;
    for (auto& [id, poller] : all)
        if (!finishPeeringWrite(poller)) ++failed;
    return failed;
}

void resetPendingForTests() {
    auto& p = pendingPeeringWrites();
    std::lock_guard g(p.mutex);
    p.byPeering.clear();
}

}  // namespace tq::arm::peering
