/*
 * Runs a request through a client's stack of steps down to one transport, and builds the steps
 * that clients share: the dry-run write gate and logging with failures masked. send takes the
 * request by value, so every step works on that one copy, and a header a step adds is seen by
 * later steps and by the transport.
 */
#include "tq/net/Pipeline.h"

#include "tq/core/RunMode.h"
#include "tq/log/Logger.h"

namespace tq::net {

Pipeline::Pipeline(std::vector<Step> steps, Transport transport)
    : steps_(std::move(steps)), transport_(std::move(transport)) {}

Pipeline::Pipeline(std::vector<Step> steps, std::shared_ptr<HttpClient> http)
    : Pipeline(std::move(steps), [http = std::move(http)](const Request& r) { return http->send(r); }) {}

Response Pipeline::send(Request request) const { return from(0, request); }

// Walks the stack by index. With two steps, from(0) runs step 0, whose next calls from(1); its
// next calls from(2), which equals the size and goes to the transport. A step that calls next
// twice runs every later step again.
Response Pipeline::from(size_t step, Request& request) const {
    if (step == steps_.size()) return transport_(request);
    return steps_[step](request, [this, step](Request& r) { return from(step + 1, r); });
}

std::string shownRequest(const Request& request) {
    if (!request.what.empty()) return request.what;
    return request.method + " " + request.url.substr(0, request.url.find_first_of("?#"));
}

void passWriteGate(bool changes, const std::string& what, const std::string& peer) {
    if (changes && RunMode::current().dryRun) throw DryRunRefusal("dry run: " + what + " was not sent to " + peer);
}

Step writeGate(std::string peer) {
    return [peer = std::move(peer)](Request& request, const Next& next) {
        passWriteGate(request.changes, shownRequest(request), peer);
        return next(request);
    };
}

namespace {

// The failure as it came, its text masked; kinds the callers tell apart keep their type.
Response maskedFailures(Request& request, const Next& next, const std::function<std::string(const std::string&)>& mask) {
    try {
        return next(request);
    } catch (const DryRunRefusal&) {
        throw;
    } catch (const TransportError& e) {
        throw TransportError(mask(e.what()));
    } catch (const RetryAfterBeyondBudget& e) {
        throw RetryAfterBeyondBudget(mask(e.what()));
    } catch (const ValueError& e) {
        throw ValueError(mask(e.what()));
    } catch (const std::exception& e) {
        throw Error(mask(e.what()));
    }
}

}  // namespace

Step logging(LogLines lines) {
    return [lines = std::move(lines)](Request& request, const Next& next) {
        auto& log = tq::log::getLogger(lines.logger);
        if (lines.before)
            if (std::string line = lines.before(request); !line.empty()) log.debug(line);
        // When next throws, no after line is written. Without a mask, failures pass through as
        // they came.
        Response response = lines.mask ? maskedFailures(request, next, lines.mask) : next(request);
        if (lines.after)
            if (std::string line = lines.after(request, response); !line.empty()) log.debug(line);
        return response;
    };
}

}  // namespace tq::net
