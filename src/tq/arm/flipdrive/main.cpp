// Start-up of tq-switch-traffic: command line, YAML source, kind check and logging; then the
// controller login, the run context and the account loop.
#include <filesystem>
#include <iostream>

#include "tq/arm/basekit.h"
#include "tq/arm/flipdrive/Flipdrive.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/programs/ProgramShell.h"
#include "tq/arm/res/Globals.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/aws.h"
#include "tq/azure/ReadCache.h"
#include "tq/core/AppExitStatus.h"
#include "tq/core/Errors.h"
#include "tq/log/DictConfig.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// Where --s3_yaml_download leaves the YAML file.
const std::string kDownloadedYaml = "/tmp/discovery.yaml";

// The YAML path; nullopt when the run ends here (the status is then in `status`).
std::optional<std::string> chooseInputFile(const SwitchArgs& args, int& status) {
    std::string input_file;
    if (args.s3_yaml_download.has_value()) {
        if (!Aws::downloadS3Yaml(*args.s3_yaml_download)) {
            std::cout << "Failed to download YAML File from S3 using the yaml info: " << *args.s3_yaml_download
                      << std::endl;
            status = 1;
            return std::nullopt;
        }
        input_file = kDownloadedYaml;
    } else if (args.yaml_file.has_value() && !args.yaml_file->empty()) {
        input_file = *args.yaml_file;
    } else {
        std::cout << "Missing input yaml! Please use --s3_yaml_download to download from S3  or --yaml_file to "
                     "specify the local filename"
                  << std::endl;
    }
    if (!std::filesystem::is_regular_file(input_file)) {
        std::cout << "YAML File " << input_file << " does not exist" << std::endl;
        status = 1;
        return std::nullopt;
    }
    return input_file;
}

void configureLogging(const flipdrive::SwitchRun& run) {
    auto logconf = Common::initLogLocation(run.accounts_data);
    Value& handlers = at(logconf.logging_config, "handlers");
    at(at(handlers, "consoleHandler"), "level") = "INFO";
    if (run.args.debug) {
        at(at(handlers, "consoleHandler"), "level") = "DEBUG";
        at(at(handlers, "logConsoleHandler"), "level") = "DEBUG";
    }
    log::dictConfig(logconf.logging_config);
}

// The one place the run mode is decided. Every write gate (Azure, the controller, S3, the
// account folders) reads it, so it is set before anything can be written.
void decideRunMode(flipdrive::SwitchRun& run) {
    run.mode = RunMode{.dryRun = run.args.dry_run, .revert = run.args.revert};
    RunMode::decide(run.mode);
}

int run(int argc, char** argv) {
    flipdrive::SwitchRun run;
    // Help and usage errors need nothing else of the installation.
    if (auto status = flipdrive::parseCommandLine(argc, argv, run.args)) return *status;
    // The data file is part of the program's start-up: without it nothing can run.
    Common::loadInputJson();
    if (!Terraform::hasBackend()) Terraform::setBackend(std::make_shared<tf::FileWriter>());
    decideRunMode(run);
    // Listings are read once while nothing changes (a dry run reads each once per account);
    // every write of the run empties the cache, so what was just changed is read afresh.
    azure::ReadCache::enable(true);

    int status = 0;
    const std::optional<std::string> input_file = chooseInputFile(run.args, status);
    if (!input_file) return status;
    run.input_file = *input_file;

    run.accounts_data = Common::convert_yaml_to_json(run.input_file);
    Common::expectYamlType(run.accounts_data, "AZURE");
    configureLogging(run);

    std::string iargs;
    for (int i = 1; i < argc; ++i) iargs += (i > 1 ? " " : "") + std::string(argv[i]);
    Common::logCommandOptions("tq.arm.switch_traffic " + iargs);
    flipdrive::checkSwitchInput(run);

    flipdrive::loginAndBuildRunContext(run);
    flipdrive::processAccounts(run);
    return AppExitStatus::get();
}

}  // namespace

int switchTrafficMain(int argc, char** argv) {
    return programs::runGuarded("tq-switch-traffic", [&] { return run(argc, argv); });
}

}  // namespace tq::arm
