#include "tq/logconf.h"

namespace tq::logconf {

Value defaultLoggingConfig() {
    return Value{
        {"version", 1},
        {"disable_existing_loggers", false},
        {"formatters",
         {{"console", {{"format", "%(message)s"}}},
          {"file", {{"format", "%(asctime)s - %(name)s - %(levelname)s - %(message)s"}}}}},
        {"handlers",
         {{"consoleHandler", {{"class", "console"}, {"level", "WARNING"}, {"formatter", "console"}, {"stream", "stdout"}}},
          {"logConsoleHandler", {{"class", "file"}, {"level", "INFO"}, {"formatter", "file"}, {"filename", "tq.log"}, {"mode", "a"}}},
          {"alertHandler", {{"class", "file"}, {"level", "WARNING"}, {"formatter", "file"}, {"filename", "tq.alert.log"}, {"mode", "a"}}}}},
        {"loggers",
         {{"tq",
           {{"level", "DEBUG"},
            {"handlers", Value::array({"consoleHandler", "logConsoleHandler", "alertHandler"})},
            {"propagate", false}}}}},
    };
}

void resetForTests() { logging_config = defaultLoggingConfig(); }

}  // namespace tq::logconf
