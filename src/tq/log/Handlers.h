#pragma once
// Console and file handlers over spdlog sinks. Records are formatted by the handler's own
// Python-style format and handed to the sink as finished lines.
#include <atomic>
#include <exception>
#include <memory>
#include <string>

#include "tq/log/Logger.h"

namespace spdlog::sinks {
class sink;
}

namespace tq::log {

// A record that cannot be written (a full disk, a file-size limit) never ends the run: the
// first failure of a handler is said once on standard error, the run goes on and ends with
// status 1. `target` names what the sink writes to, for that line.
class SinkHandler : public Handler {
public:
    explicit SinkHandler(std::shared_ptr<spdlog::sinks::sink> sink, std::string target = "");
    void emit(const Record& record) override;
    void flush() override;

private:
    void failed(const std::exception& e) noexcept;

    std::shared_ptr<spdlog::sinks::sink> sink_;
    std::string target_;
    std::atomic<bool> reported_{false};
};

// stream: "stdout" or "stderr".
std::shared_ptr<Handler> makeConsoleHandler(const std::string& stream = "stdout");
// mode "a" appends, "w" truncates; the folder must exist. Throws ValueError naming the file
// when it cannot be opened.
std::shared_ptr<Handler> makeFileHandler(const std::string& filename, const std::string& mode = "a");

}  // namespace tq::log
