// The command line of tq-switch-traffic.
#include <CLI/CLI.hpp>

#include <iostream>

#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/programs/ProgramShell.h"

namespace tq::arm::flipdrive {

namespace {

// A value option: absent stays nullopt, an empty value is kept as given, a repeated option
// keeps its last value.
CLI::Option* addValueOption(CLI::App& app, const std::string& name, std::optional<std::string>& field,
                            const std::string& help) {
    CLI::Option* opt = app.add_option_function<std::string>(
        name, [&field](const std::string& value) { field = value; }, help);
    opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
    return opt;
}

}  // namespace

// nullopt when parsed; otherwise the exit status (0 after -h, 2 after a usage error).
std::optional<int> parseCommandLine(int argc, char** argv, SwitchArgs& args) {
    CLI::App app{"Switch subnet traffic to use new route tables", "tq-switch-traffic"};
    addValueOption(app, "--ctrl_user", args.ctrl_user, "Nimbara Controller username");
    addValueOption(app, "--s3_yaml_download", args.s3_yaml_download,
                   "a list of comma separated strings in the form: <s3_account>,<s3_role>,<s3_bucket>,<spoke_account>");
    app.add_flag("--s3backup", args.s3backup, "At the end of switch_traffic, upload the generated account folder into S3");
    app.add_flag("--s3download", args.s3download,
                 "At the beginning of switch_traffic, download the archived account folder from S3");
    addValueOption(app, "--yaml_file", args.yaml_file, "specify input <yaml_file>");
    app.add_flag("--revert", args.revert, "revert route table migration");
    app.add_flag("--dry_run", args.dry_run, "Dry run traffic_switch logic and show what will be done");
    app.add_flag("--debug", args.debug, "Set logging to DEBUG");
    // Long options may be abbreviated to any prefix that names one option only.
    return programs::parseOrStatus(app, argc, argv, "tq-switch-traffic", true);
}

}  // namespace tq::arm::flipdrive
