#pragma once
// Test support: collects the records that reach a logger (and its descendants) so tests can
// check levels and exact texts. While attached, the logger's level is lowered so that nothing
// is filtered before it reaches the capture.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tq/log/Logger.h"

namespace tq::log {

class CaptureHandler : public Handler {
public:
    void emit(const Record& record) override { records.push_back(record); }
    std::vector<Record> records;
};

class LogCapture {
public:
    explicit LogCapture(std::string loggerName = "tq", Level level = Level::DEBUG)
        : logger_(getLogger(loggerName)), savedLevel_(logger_.level()), handler_(std::make_shared<CaptureHandler>()) {
        logger_.setLevel(level);
        logger_.addHandler(handler_);
    }
    ~LogCapture() {
        logger_.removeHandler(handler_);
        logger_.setLevel(savedLevel_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<Record>& records() const { return handler_->records; }
    // The messages in order, optionally only those of one level.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& r : handler_->records) out.push_back(r.message);
        return out;
    }
    std::vector<std::string> messages(Level level) const {
        std::vector<std::string> out;
        for (const auto& r : handler_->records)
            if (r.level == level) out.push_back(r.message);
        return out;
    }
    // (level, message) pairs, for exact comparisons of whole banners.
    std::vector<std::pair<Level, std::string>> entries() const {
        std::vector<std::pair<Level, std::string>> out;
        for (const auto& r : handler_->records) out.emplace_back(r.level, r.message);
        return out;
    }
    void clear() { handler_->records.clear(); }

private:
    Logger& logger_;
    Level savedLevel_;
    std::shared_ptr<CaptureHandler> handler_;
};

}  // namespace tq::log
