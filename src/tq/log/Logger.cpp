#include "tq/log/Logger.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iostream>
#include <map>
#include <mutex>

#include "tq/core/AppExitStatus.h"
#include "tq/core/Errors.h"
#include "tq/log/Escape.h"

namespace tq::log {

namespace {
std::recursive_mutex& registryMutex() {
    static std::recursive_mutex m;
    return m;
}
std::map<std::string, std::unique_ptr<Logger>>& registry() {
    static std::map<std::string, std::unique_ptr<Logger>> loggers;
    return loggers;
}
// "2024-05-01 13:45:02,123", local time, as log files have always shown it.
std::string asctime() {
    auto now = std::chrono::system_clock::now();
    auto t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[64];
    auto n = std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ",%03d", static_cast<int>(ms));
    return buf;
}

std::string parentName(const std::string& name) {
    if (name.empty()) return "";
    auto dot = name.rfind('.');
    return dot == std::string::npos ? "" : name.substr(0, dot);
}
}  // namespace

const char* levelName(Level level) {
    switch (level) {
        case Level::DEBUG: return "DEBUG";
        case Level::INFO: return "INFO";
        case Level::WARNING: return "WARNING";
        case Level::ERROR: return "ERROR";
        case Level::CRITICAL: return "CRITICAL";
        default: return "NOTSET";
    }
}

Level levelFromName(const std::string& name) {
    for (Level l : {Level::NOTSET, Level::DEBUG, Level::INFO, Level::WARNING, Level::ERROR, Level::CRITICAL})
        if (name == levelName(l)) return l;
    if (name == "WARN") return Level::WARNING;
    if (name == "FATAL") return Level::CRITICAL;
    throw ValueError("Unknown level: '" + name + "'");
}

std::string Handler::formatRecord(const Record& record) const {
    // One record is one line, whatever the message carries.
    if (format == "%(message)s") return escapeControl(record.message);
    std::string out;
    size_t pos = 0;
    while (pos < format.size()) {
        auto start = format.find("%(", pos);
        if (start == std::string::npos) break;
        auto end = format.find(")s", start);
        if (end == std::string::npos) break;
        out.append(format, pos, start - pos);
        std::string field = format.substr(start + 2, end - start - 2);
        if (field == "message") out += escapeControl(record.message);
        else if (field == "name") out += record.logger.empty() ? "root" : record.logger;
        else if (field == "levelname") out += levelName(record.level);
        else if (field == "asctime") out += asctime();
        else out.append(format, start, end + 2 - start);  // unknown fields stay as written
        pos = end + 2;
    }
    out.append(format, pos, std::string::npos);
    return out;
}

void Logger::removeHandler(const std::shared_ptr<Handler>& handler) {
    handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

Logger& getLogger(const std::string& name) {
    std::lock_guard lock(registryMutex());
    std::string key = name == "root" ? "" : name;
    auto& slot = registry()[key];
    if (!slot) {
        slot = std::make_unique<Logger>(key);
        if (key.empty()) slot->setLevel(Level::WARNING);
    }
    return *slot;
}

Level Logger::effectiveLevel() const {
    if (level_ != Level::NOTSET || name_.empty()) return level_;
    return getLogger(parentName(name_)).effectiveLevel();
}

bool Logger::isEnabledFor(Level level) const { return level >= effectiveLevel(); }

void Logger::log(Level level, const std::string& message) {
    if (level >= Level::ERROR) AppExitStatus::setFailure();
    if (!isEnabledFor(level)) return;
    Record record{name_, level, message};
    bool handled = false;
    for (const Logger* l = this;; l = &getLogger(parentName(l->name()))) {
        for (const auto& h : l->handlers()) {
            handled = true;
            if (level >= h->level) h->emit(record);
        }
        if (!l->propagate || l->name().empty()) break;
    }
    if (!handled) std::cout << escapeControl(message) << std::endl;  // nothing configured yet
}

void flushAll() {
    std::lock_guard lock(registryMutex());
    for (auto& [name, logger] : registry())
        for (const auto& h : logger->handlers()) h->flush();
    std::cout.flush();
}

void resetForTests() {
    std::lock_guard lock(registryMutex());
    for (auto& [name, logger] : registry()) {
        logger->setLevel(name.empty() ? Level::WARNING : Level::NOTSET);
        logger->clearHandlers();
        logger->propagate = true;
    }
}

}  // namespace tq::log
