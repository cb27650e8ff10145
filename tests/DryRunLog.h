#pragma once
// What the fakes received that changes something: after a dry run both lists are empty.
#include <string>
#include <vector>

#include "fakecloud/ControllerState.h"
#include "fakecloud/FakeCloud.h"
#include "tq/arm/nimbara.h"
#include "tq/azure/HttpMethod.h"

namespace tqtest {

// "METHOD path" of every Azure or S3 request the fake cloud received that changes something.
// A token request, an STS call and Azure's read-only POST actions change nothing.
inline std::vector<std::string> changesReceived(const fakecloud::FakeCloud& cloud) {
    std::vector<std::string> out;
    for (const auto& r : cloud.requests()) {
        if (r.path.find("/oauth2/") != std::string::npos || r.path.rfind("/sts", 0) == 0) continue;
        if (tq::azure::changesState(tq::azure::parseHttpMethod(r.method), r.path)) out.push_back(r.method + " " + r.path);
    }
    return out;
}

// The changing actions the fake controller received, in order.
inline std::vector<std::string> controllerChangesReceived(const fakecloud::FakeController& ctrl) {
    std::vector<std::string> out;
    for (const auto& r : ctrl.requests())
        if (!tq::arm::Nimbara::isReadAction(r.action)) out.push_back(r.action);
    return out;
}

}  // namespace tqtest
