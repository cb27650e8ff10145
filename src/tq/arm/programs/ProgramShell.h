#pragma once
// What both programs do around their own work: parse the command line (help and usage errors
// give the exit status), and run the program so that no exception leaves main: ProcessExit
// gives its status, any other error is logged (once logging runs) and printed naming the failed
// call, and gives 1. A file-size limit fails a write instead of killing the program (SIGXFSZ
// is ignored), so that a log that cannot grow does not end a run half-way.
#include <functional>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace tq::arm::programs {

// nullopt when parsed; otherwise the exit status (0 after -h, 2 after a usage error). With
// `allowAbbrev` a long option may be given by an unambiguous prefix of its name ("--dry" for
// "--dry_run"); an ambiguous one is a usage error.
std::optional<int> parseOrStatus(CLI::App& app, int argc, char** argv, const std::string& program,
                                 bool allowAbbrev = false);

int runGuarded(const std::string& program, const std::function<int()>& body);

}  // namespace tq::arm::programs
