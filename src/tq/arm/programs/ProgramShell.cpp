#include "tq/arm/programs/ProgramShell.h"

#include <CLI/CLI.hpp>

#include <csignal>
#include <iostream>
#include <vector>

#include "tq/core/Errors.h"
#include "tq/core/TextScan.h"
#include "tq/log/Escape.h"
#include "tq/log/Logger.h"

namespace tq::arm::programs {

namespace {

// How the help's conventions read a word after a value option: an option word begins with "-"
// unless it is "-" alone, a negative number or holds a blank. Such a word is never a value.
bool optionWord(const std::string& word) {
    if (word.size() < 2 || word[0] != '-') return false;
    if (word.find(' ') != std::string::npos) return false;
    // A negative number: "-" then digits, or digits (maybe none), a point and digits.
    scan::Cursor c(std::string_view(word).substr(1));
    const bool whole = !c.takeWhile(scan::isDigit).empty();
    const bool negativeNumber = c.atEnd() ? whole : c.take(".") && !c.takeWhile(scan::isDigit).empty() && c.atEnd();
    return !negativeNumber;
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The long option a word names: itself when an option has that name, else the one option whose
// name it begins (with `allowAbbrev`); "" when none does. Several is a usage error.
std::string longOptionNamed(const CLI::App& app, const std::string& name, bool allowAbbrev) {
    if (app.get_option_no_throw(name) || !allowAbbrev || name.size() < 3) return name;
    std::vector<std::string> matches;
    for (const CLI::Option* opt : app.get_options()) {
        if (!opt->nonpositional()) continue;
        for (const std::string& lname : opt->get_lnames())
            if (("--" + lname).rfind(name, 0) == 0) matches.push_back("--" + lname);
    }
    if (matches.size() > 1) {
        std::string list;
        for (const auto& m : matches) list += (list.empty() ? "" : ", ") + m;
        throw UsageError("ambiguous option: " + name + " could match " + list);
    }
    return matches.empty() ? name : matches.front();
}

// The words as the parser is to read them: "--name=value" of a value option becomes two words,
// so that a value beginning with "-" or an empty one is kept. Refuses what the parser would
// otherwise let through: a value option followed by another option word instead of its value,
// and a switch given a value ("--dry_run=false" does not turn the switch off). An abbreviated
// long option is written out in full.
std::vector<std::string> argparseWords(const CLI::App& app, int argc, char** argv, bool allowAbbrev) {
    std::vector<std::string> words{argc > 0 ? argv[0] : ""};
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        if (word.rfind("--", 0) == 0 && word != "--") {
            const size_t eq = word.find('=');
            const std::string given = word.substr(0, eq);
            const std::string full = longOptionNamed(app, given, allowAbbrev);
            if (full != given) word = full + (eq == std::string::npos ? "" : word.substr(eq));
        }
        if (word == "--" || word == "-h" || word == "--help") {
            // After "--" every word is a value; help ends the parse wherever it stands.
            words.push_back(word);
            while (++i < argc) words.emplace_back(argv[i]);
            break;
        }
        const size_t eq = word.find('=');
        const std::string name = word.rfind("--", 0) == 0 && eq != std::string::npos ? word.substr(0, eq) : word;
        const CLI::Option* opt = app.get_option_no_throw(name);
        if (!opt || !opt->nonpositional() || name.rfind("--", 0) != 0) {
            words.push_back(word);
            continue;
        }
        const bool takesValue = opt->get_items_expected_max() > 0;
        if (name != word) {
            if (!takesValue)
                throw UsageError("argument " + name + ": ignored explicit argument '" + word.substr(eq + 1) + "'");
            words.push_back(name);
            words.push_back(word.substr(eq + 1));
            continue;
        }
        words.push_back(word);
        if (!takesValue) continue;
        if (i + 1 >= argc || optionWord(argv[i + 1])) throw UsageError("argument " + name + ": expected one argument");
        words.emplace_back(argv[++i]);
    }
    return words;
}

int usageError(const CLI::App& app, const std::string& program, const std::string& message) {
    std::string help = app.help();
    std::cerr << help.substr(0, help.find('\n', help.find("Usage"))) << "\n";
    std::cerr << program << ": error: " << message << "\n";
    return 2;
}

}  // namespace

std::optional<int> parseOrStatus(CLI::App& app, int argc, char** argv, const std::string& program,
                                 bool allowAbbrev) {
    try {
        std::vector<std::string> words = argparseWords(app, argc, argv, allowAbbrev);
        std::vector<char*> args;
        for (auto& w : words) args.push_back(w.data());
        app.parse(static_cast<int>(args.size()), args.data());
    } catch (const UsageError& e) {
        return usageError(app, program, e.what());
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return usageError(app, program, e.what());
    }
    return std::nullopt;
}

int runGuarded(const std::string& program, const std::function<int()>& body) {
    // A file-size limit then fails the write (EFBIG), which the program handles, instead of
    // killing it in the middle of a VNet.
    std::signal(SIGXFSZ, SIG_IGN);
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
