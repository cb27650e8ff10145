#include "tq/arm/programs/ProgramShell.h"

#include <CLI/CLI.hpp>

#include <iostream>

#include "tq/core/Errors.h"
#include "tq/log/Escape.h"
#include "tq/log/Logger.h"

namespace tq::arm::programs {

std::optional<int> parseOrStatus(CLI::App& app, int argc, char** argv, const std::string& program) {
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        std::string help = app.help();
        std::cerr << help.substr(0, help.find('\n', help.find("Usage"))) << "\n";
        std::cerr << program << ": error: " << e.what() << "\n";
        return 2;
    }
    return std::nullopt;
}

int runGuarded(const std::string& program, const std::function<int()>& body) {
    int status = 1;
    try {
        status = body();
    } catch (const ProcessExit& e) {
        status = e.status;
    } catch (const std::exception& e) {
        // Once logging runs the failure goes to the log files too.
        log::Logger& logger = log::getLogger("tq");
        if (!logger.handlers().empty()) logger.error("**Error** " + errorText(e));
        std::cerr << program << ": error: " << log::escapeControl(errorText(e)) << std::endl;
        status = 1;
    }
    log::flushAll();
    std::cout.flush();
    return status;
}

}  // namespace tq::arm::programs
