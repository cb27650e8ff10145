#pragma once
// Named hierarchical loggers with dotted names ("tq", "tq.arm.scoutkit"): a logger without its
// own level takes the nearest configured ancestor's; records go to the handlers of the logger
// and its ancestors. Until handlers are configured, records go to standard output.
#include <memory>
#include <string>
#include <vector>

namespace tq::log {

enum class Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };

const char* levelName(Level level);
Level levelFromName(const std::string& name);  // "DEBUG", ...; ValueError when unknown

struct Record {
    std::string logger;
    Level level;
    std::string message;
};

class Handler {
public:
    virtual ~Handler() = default;
    virtual void emit(const Record& record) = 0;
    virtual void flush() {}
    Level level = Level::NOTSET;
    std::string name;
    // Python-style record format: %(asctime)s, %(name)s, %(levelname)s, %(message)s.
    std::string format = "%(message)s";
    std::string formatRecord(const Record& record) const;
};

class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }

    void setLevel(Level level) { level_ = level; }
    Level level() const { return level_; }
    Level effectiveLevel() const;
    bool isEnabledFor(Level level) const;

    void addHandler(std::shared_ptr<Handler> handler) { handlers_.push_back(std::move(handler)); }
    void removeHandler(const std::shared_ptr<Handler>& handler);
    void clearHandlers() { handlers_.clear(); }
    const std::vector<std::shared_ptr<Handler>>& handlers() const { return handlers_; }
    bool propagate = true;

    void log(Level level, const std::string& message);
    void debug(const std::string& m) { log(Level::DEBUG, m); }
    void info(const std::string& m) { log(Level::INFO, m); }
    void warning(const std::string& m) { log(Level::WARNING, m); }
    void error(const std::string& m) { log(Level::ERROR, m); }
    void critical(const std::string& m) { log(Level::CRITICAL, m); }

private:
    std::string name_;
    Level level_ = Level::NOTSET;
    std::vector<std::shared_ptr<Handler>> handlers_;
};

// The one logger of that name for the whole process ("" or "root" is the root logger).
Logger& getLogger(const std::string& name = "");

// Flushes every handler of every logger (programs call it before they return).
void flushAll();

// Test support: forget every logger's level and handlers.
void resetForTests();

}  // namespace tq::log
