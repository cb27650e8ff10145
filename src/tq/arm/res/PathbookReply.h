#pragma once
// The answer to offering one route to a route-table model.
#include <string>

namespace tq::arm::res {

class PathbookReply {
public:
    static constexpr bool REJECT = false;
    static constexpr bool ACCEPT = true;
    // The table already holds a 0.0.0.0/0 route without next hop and a second one was offered.
    static constexpr int DUPLICATE_ROUTE = 10;
    // A 0.0.0.0/0 route to a virtual appliance was refused; the caller offers a route to none instead.
    static constexpr int REJECT_ROUTE_QUAD_ZERO_2_VIRTUAL_APP = 20;

    explicit PathbookReply(bool status, std::string message = "", int error_code = 0)
        : status_(status), message_(std::move(message)), error_code_(error_code) {}

    bool getStatus() const { return status_; }
    const std::string& getMessage() const { return message_; }
    int getErrorCode() const { return error_code_; }

private:
    bool status_;
    std::string message_;
    int error_code_;
};

}  // namespace tq::arm::res
