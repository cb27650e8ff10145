#include "tq/log/Logger.h"

#include <iostream>
#include <map>
#include <mutex>

#include "tq/core/AppExitStatus.h"
#include "tq/core/Errors.h"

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
    if (!handled) std::cout << message << std::endl;  // nothing configured yet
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
