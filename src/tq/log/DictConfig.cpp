#include "tq/log/DictConfig.h"

#include <map>
#include <memory>

#include "tq/log/Handlers.h"
#include "tq/log/Logger.h"

namespace tq::log {

namespace {
std::string text(const Value& v, const std::string& what) {
    if (!v.is_string()) throw ValueError("logging configuration: " + what + " must be a text, got " + pyStr(v));
    return v.get<std::string>();
}

std::shared_ptr<Handler> buildHandler(const std::string& name, const Value& settings, const Value& formatters) {
    std::string cls = text(get(settings, "class", "console"), "class of handler " + name);
    std::shared_ptr<Handler> h;
    if (cls == "console") {
        h = makeConsoleHandler(text(get(settings, "stream", "stdout"), "stream of handler " + name));
    } else if (cls == "file") {
        if (!has(settings, "filename")) throw ValueError("logging configuration: handler " + name + " has no filename");
        h = makeFileHandler(pyStr(at(settings, "filename")), text(get(settings, "mode", "a"), "mode of handler " + name));
    } else {
        throw ValueError("logging configuration: handler " + name + " has unknown class '" + cls + "'");
    }
    h->name = name;
    if (has(settings, "level")) h->level = levelFromName(text(at(settings, "level"), "level of handler " + name));
    if (has(settings, "formatter")) {
        std::string f = text(at(settings, "formatter"), "formatter of handler " + name);
        if (!has(formatters, f)) throw ValueError("logging configuration: handler " + name + " names unknown formatter '" + f + "'");
        h->format = text(get(at(formatters, f), "format", "%(message)s"), "format of formatter " + f);
    }
    return h;
}

void configureLogger(Logger& logger, const Value& settings, const std::map<std::string, std::shared_ptr<Handler>>& handlers) {
    if (has(settings, "level")) logger.setLevel(levelFromName(text(at(settings, "level"), "level of logger " + logger.name())));
    logger.clearHandlers();
    for (const auto& ref : get(settings, "handlers", Value::array())) {
        std::string n = text(ref, "handler reference of logger " + logger.name());
        auto it = handlers.find(n);
        if (it == handlers.end()) throw ValueError("logging configuration: logger " + logger.name() + " names unknown handler '" + n + "'");
        logger.addHandler(it->second);
    }
    if (has(settings, "propagate")) logger.propagate = pyTruthy(at(settings, "propagate"));
}
}  // namespace

void dictConfig(const Value& config) {
    if (!config.is_object()) throw ValueError("logging configuration must be a dictionary");
    Value formatters = get(config, "formatters", Value::object());
    std::map<std::string, std::shared_ptr<Handler>> handlers;
    Value handlerSettings = get(config, "handlers", Value::object());
    for (auto it = handlerSettings.begin(); it != handlerSettings.end(); ++it)
        handlers[it.key()] = buildHandler(it.key(), it.value(), formatters);

    Value loggers = get(config, "loggers", Value::object());
    for (auto it = loggers.begin(); it != loggers.end(); ++it) configureLogger(getLogger(it.key()), it.value(), handlers);
    if (has(config, "root")) configureLogger(getLogger(""), at(config, "root"), handlers);
}

}  // namespace tq::log
