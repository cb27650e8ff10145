// The revert record as a revert run reads it back: its VNet keys made to agree with the
// account's subscription id as the YAML writes it.
#include <algorithm>
#include <cctype>
#include <type_traits>

#include "tq/arm/flipdrive/Run.h"

namespace tq::arm::flipdrive {

std::string canonicalVnetKey(const std::string& key, const std::string& subscriptionId) {
    const size_t colon = key.find(':');
    if (colon == std::string::npos || colon != subscriptionId.size()) return key;
    const bool sameId = std::equal(subscriptionId.begin(), subscriptionId.end(), key.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return sameId ? subscriptionId + key.substr(colon) : key;
}

namespace {

template <class T>
void canonicalizeSection(res::RecordSection<T>& entries, const std::string& subscriptionId) {
    res::RecordSection<T> canonical;
    // The key the account writes first, so its entries lead when two spellings meet.
    for (const bool own : {true, false}) {
        for (const auto& [key, list] : entries) {
            const std::string wanted = canonicalVnetKey(key, subscriptionId);
            if ((key == wanted) != own) continue;
            if (!canonical.contains(wanted)) {
                canonical[wanted] = list;
                continue;
            }
            // Lists of the two spellings are merged; any other entry keeps the account's.
            if constexpr (std::is_same_v<T, Value>) {
                Value& merged = canonical[wanted];
                if (!merged.is_array() || !list.is_array()) continue;
                for (const auto& item : list) {
                    if (std::find(merged.begin(), merged.end(), item) == merged.end()) merged.push_back(item);
                }
            }
        }
    }
    entries = std::move(canonical);
}

}  // namespace

void canonicalizeVnetKeys(res::RevertRecord& record, const std::string& subscriptionId) {
    canonicalizeSection(record.localPeerings, subscriptionId);
    canonicalizeSection(record.peeringPairs, subscriptionId);
    canonicalizeSection(record.hubConnections, subscriptionId);
    canonicalizeSection(record.propagation, subscriptionId);
    canonicalizeSection(record.gatewayNames, subscriptionId);
}

}  // namespace tq::arm::flipdrive
