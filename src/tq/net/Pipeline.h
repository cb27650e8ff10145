#pragma once
// A client's request pipeline: small steps, each doing one thing (the dry-run gate, logging
// with secrets masked, authentication), stacked over one transport (HttpClient: the retry step
// over libcurl). The Azure, controller, S3 and token clients each build their stack from these
// and their own steps. A request carries its method and whether it changes anything, set once
// by its client, so a step asks the request rather than guessing from a URL.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tq/core/Errors.h"
#include "tq/net/HttpClient.h"

namespace tq::net {

using Next = std::function<Response(Request&)>;
// A step gets the request and the rest of the stack; it may change the request, answer
// without calling `next`, call it again, or throw.
using Step = std::function<Response(Request& request, const Next& next)>;
using Transport = std::function<Response(const Request&)>;

class Pipeline {
public:
    Pipeline(std::vector<Step> steps, Transport transport);
    Pipeline(std::vector<Step> steps, std::shared_ptr<HttpClient> http);
    Response send(Request request) const;

private:
    Response from(size_t step, Request& request) const;
    std::vector<Step> steps_;
    Transport transport_;
};

// A changing request refused by the write gate in a dry run: it never left the process.
struct DryRunRefusal : Error {
    using Error::Error;
};

// The one write gate of every client: in a dry run a request that changes anything is refused
// with DryRunRefusal ("dry run: <what> was not sent to <peer>"). A client that must refuse
// before it starts (an Azure write waits for an earlier one first) asks passWriteGate itself.
void passWriteGate(bool changes, const std::string& what, const std::string& peer);
Step writeGate(std::string peer);

// The request's name in messages: Request::what, else its method and URL without the query.
std::string shownRequest(const Request& request);

// Logging with secrets masked. `before` and `after` give the debug lines written before the
// request goes on and after its answer (an empty text writes none), built from the client's
// masked forms; `mask`, when given, takes the secrets out of every failure passing through
// (a transport failure may quote the peer), so what the caller catches is safe to show.
struct LogLines {
    std::string logger;
    std::function<std::string(const Request&)> before;
    std::function<std::string(const Request&, const Response&)> after;
    std::function<std::string(const std::string&)> mask;
};
Step logging(LogLines lines);

}  // namespace tq::net
