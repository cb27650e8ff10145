#pragma once
// Applies a logging configuration dictionary:
//   {"formatters": {name: {"format": "..."}},
//    "handlers": {name: {"class": "console"|"file", "level": "INFO", "formatter": name,
//                        "stream": "stdout"|"stderr", "filename": path, "mode": "a"|"w"}},
//    "loggers": {name: {"level": "DEBUG", "handlers": [names], "propagate": bool}},
//    "root": {"level": ..., "handlers": [...]}}
// Handlers are built anew on every call; the listed loggers get exactly the listed handlers.
#include "tq/core/Value.h"

namespace tq::log {

// Throws ValueError on an unknown handler class, level, formatter or handler reference.
void dictConfig(const Value& config);

}  // namespace tq::log
