#pragma once
// The process-wide logging configuration. Programs adjust it (handler levels, log file names)
// and then apply it with tq::log::dictConfig(logconf::logging_config).
//
// Handlers:
//   consoleHandler     standard output, WARNING by default (raised to INFO/DEBUG by switches)
//   logConsoleHandler  the main log file, INFO by default
//   alertHandler       the alert log file, WARNING
// All three hang on the logger "tq", whose level is DEBUG so that handler levels decide.
#include "tq/core/Value.h"

namespace tq::logconf {

Value defaultLoggingConfig();

inline Value logging_config = defaultLoggingConfig();

// What operations hand back as "the logging configuration component": a view of the
// process-wide dictionary.
struct Module {
    Value& logging_config;
};
inline Module module() { return Module{logging_config}; }

// Test support: back to the shipped configuration.
void resetForTests();

}  // namespace tq::logconf
