#pragma once
// Paces Resource Graph queries by the per-user quota the service reports on every answer
// (x-ms-user-quota-remaining, x-ms-user-quota-resets-after "hh:mm:ss"): when the quota is
// used up, the next query waits until the window resets instead of being throttled.
#include <chrono>
#include <functional>

#include "tq/net/HttpClient.h"

namespace tq::azure {

class GraphPacer {
public:
    // Called before each query: waits while the last answer said no query is left.
    static void beforeQuery();
    // Called with each answer (any status).
    static void afterAnswer(const net::Response& response);
    // Time waited so far (for benchmarks) and a replaceable sleep (for tests).
    static std::chrono::milliseconds waited();
    static void setSleep(std::function<void(std::chrono::milliseconds)> sleep);
    static void reset();
    // "00:00:04" -> 4 s; nullopt when unparsable.
    static std::optional<std::chrono::milliseconds> parseResetsAfter(const std::string& text);
};

}  // namespace tq::azure
