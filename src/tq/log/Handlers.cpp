#include "tq/log/Handlers.h"

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <cstdio>

#include "tq/core/AppExitStatus.h"
#include "tq/core/Errors.h"
#include "tq/log/Escape.h"

namespace tq::log {

namespace {
spdlog::level::level_enum toSpd(Level level) {
    switch (level) {
        case Level::DEBUG: return spdlog::level::debug;
        case Level::INFO: return spdlog::level::info;
        case Level::WARNING: return spdlog::level::warn;
        case Level::ERROR: return spdlog::level::err;
        case Level::CRITICAL: return spdlog::level::critical;
        default: return spdlog::level::trace;
    }
}
}  // namespace

SinkHandler::SinkHandler(std::shared_ptr<spdlog::sinks::sink> sink, std::string target)
    : sink_(std::move(sink)), target_(std::move(target)) {
    sink_->set_pattern("%v");
    sink_->set_level(spdlog::level::trace);  // the handler's own level decides
}

void SinkHandler::emit(const Record& record) {
    try {
        std::string text = formatRecord(record);
        spdlog::details::log_msg msg(record.logger, toSpd(record.level), text);
        sink_->log(msg);
        sink_->flush();  // a record is on disk once logged, as operators tail these files
    } catch (const std::exception& e) {
        failed(e);
    }
}

void SinkHandler::flush() {
    try {
        sink_->flush();
    } catch (const std::exception& e) {
        failed(e);
    }
}

void SinkHandler::failed(const std::exception& e) noexcept {
    // The records that matter (the revert record, the Terraform files) are written apart from
    // the log; a run that stopped here would leave a VNet half switched.
    AppExitStatus::setFailure();
    if (reported_.exchange(true)) return;
    std::fprintf(stderr, "tq: error: cannot write log %s: %s -- the run goes on; later lines of this log may be missing\n",
                 target_.empty() ? "records" : target_.c_str(), escapeControl(e.what()).c_str());
    std::fflush(stderr);
}

std::shared_ptr<Handler> makeConsoleHandler(const std::string& stream) {
    if (stream == "stderr") return std::make_shared<SinkHandler>(std::make_shared<spdlog::sinks::stderr_sink_mt>());
    if (stream == "stdout") return std::make_shared<SinkHandler>(std::make_shared<spdlog::sinks::stdout_sink_mt>());
    throw ValueError("unknown console stream '" + stream + "' (expected stdout or stderr)");
}

std::shared_ptr<Handler> makeFileHandler(const std::string& filename, const std::string& mode) {
    if (mode != "a" && mode != "w") throw ValueError("unknown file mode '" + mode + "' for log file " + filename);
    try {
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(filename, mode == "w");
        auto handler = std::make_shared<SinkHandler>(sink, "file " + filename);
        return handler;
    } catch (const std::exception& e) {
        throw ValueError("cannot open log file " + filename + ": " + e.what());
    }
}

}  // namespace tq::log
