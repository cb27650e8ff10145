#include "tq/azure/GraphPacer.h"

#include <mutex>
#include <optional>
#include <thread>

namespace tq::azure {

namespace {

using Clock = std::chrono::steady_clock;

struct GraphPacerState {
    std::mutex mutex;
    std::optional<long> remaining;
    Clock::time_point resetAt{};
    std::chrono::milliseconds waited{0};
    std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
};

GraphPacerState& pacerState() {
    static GraphPacerState s;
    return s;
}

// Never wait longer than this on one answer's word.
constexpr std::chrono::milliseconds kMaxGraphWait{60'000};

}  // namespace

std::optional<std::chrono::milliseconds> GraphPacer::parseResetsAfter(const std::string& text) {
    int h = 0, m = 0;
    double s = 0;
    char c1 = 0, c2 = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c%lf", &h, &c1, &m, &c2, &s) != 5 || c1 != ':' || c2 != ':') return std::nullopt;
    if (h < 0 || m < 0 || s < 0) return std::nullopt;
    return std::chrono::milliseconds(static_cast<long long>(((h * 60.0 + m) * 60.0 + s) * 1000.0));
}

void GraphPacer::beforeQuery() {
    std::chrono::milliseconds wait{0};
    std::function<void(std::chrono::milliseconds)> sleep;
    {
        std::lock_guard g(pacerState().mutex);
        if (!pacerState().remaining || *pacerState().remaining > 0) return;
        const auto now = Clock::now();
        if (pacerState().resetAt > now) {
            wait = std::min(kMaxGraphWait, std::chrono::duration_cast<std::chrono::milliseconds>(pacerState().resetAt - now) +
                                          std::chrono::milliseconds(50));
        }
        pacerState().remaining.reset();  // the window has reset by the time we send
        pacerState().waited += wait;
        sleep = pacerState().sleep;
    }
    if (wait.count() > 0) sleep(wait);
}

void GraphPacer::afterAnswer(const net::Response& response) {
    const auto remaining = response.header("x-ms-user-quota-remaining");
    const auto resets = response.header("x-ms-user-quota-resets-after");
    if (!remaining) return;
    std::lock_guard g(pacerState().mutex);
    try {
        pacerState().remaining = std::stol(*remaining);
    } catch (const std::exception&) {
        pacerState().remaining.reset();
        return;
    }
    const auto d = resets ? parseResetsAfter(*resets) : std::nullopt;
    pacerState().resetAt = Clock::now() + (d ? *d : std::chrono::milliseconds(5'000));
}

std::chrono::milliseconds GraphPacer::waited() {
    std::lock_guard g(pacerState().mutex);
    return pacerState().waited;
}

void GraphPacer::setSleep(std::function<void(std::chrono::milliseconds)> sleep) {
    std::lock_guard g(pacerState().mutex);
    pacerState().sleep = std::move(sleep);
}

void GraphPacer::reset() {
    std::lock_guard g(pacerState().mutex);
    pacerState().remaining.reset();
    pacerState().resetAt = {};
    pacerState().waited = std::chrono::milliseconds(0);
    pacerState().sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
}

}  // namespace tq::azure
