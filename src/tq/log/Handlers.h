#pragma once
// Console and file handlers over spdlog sinks. Records are formatted by the handler's own
// Python-style format and handed to the sink as finished lines.
#include <memory>
#include <string>

#include "tq/log/Logger.h"

namespace spdlog::sinks {
class sink;
}

namespace tq::log {

class SinkHandler : public Handler {
public:
    explicit SinkHandler(std::shared_ptr<spdlog::sinks::sink> sink);
    void emit(const Record& record) override;
    void flush() override;

private:
    std::shared_ptr<spdlog::sinks::sink> sink_;
};

// stream: "stdout" or "stderr".
std::shared_ptr<Handler> makeConsoleHandler(const std::string& stream = "stdout");
// mode "a" appends, "w" truncates; the folder must exist. Throws ValueError naming the file
// when it cannot be opened.
std::shared_ptr<Handler> makeFileHandler(const std::string& filename, const std::string& mode = "a");

}  // namespace tq::log
