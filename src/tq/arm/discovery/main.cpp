// Start-up of the discovery program: command line, YAML, logging, the bucket check.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <iostream>

#include "tq/arm/basekit.h"
#include "tq/arm/discovery/Discovery.h"
#include "tq/arm/discovery/Run.h"
#include "tq/arm/programs/ProgramShell.h"
#include "tq/arm/terraform.h"
#include "tq/arm/terraform/FileWriter.h"
#include "tq/BackupFiles.h"
#include "tq/aws.h"
#include "tq/azure/ReadCache.h"
#include "tq/core/AppExitStatus.h"
#include "tq/core/RunMode.h"
#include "tq/log/DictConfig.h"
#include "tq/log/Logger.h"

namespace tq::arm {

namespace {

// 0 when parsed; otherwise the exit status (0 after -h, 2 after a usage error).
std::optional<int> parseCommandLine(int argc, char** argv, discovery::Args& args) {
    CLI::App app{"Get VPC info from account(s)", "tq-discovery"};
    app.add_option("yaml_file_path", args.file_path)->required()->type_name("");
    app.add_flag("--s3backup", args.s3backup, "At the end of discovery, backup all generated files into S3");
    app.add_flag("-v,--verbose", args.verbose, "verbose mode");
    app.add_flag("--tfvars_json", args.tfvars_json, "Output route table in tfvars.json");
    return programs::parseOrStatus(app, argc, argv, "tq-discovery");
}

int runDiscovery(int argc, char** argv) {
    discovery::Run run;
    // Help and usage errors need nothing else of the installation.
    if (auto status = parseCommandLine(argc, argv, run.args)) return *status;
    // The data file is part of the program's start-up: without it nothing can run.
    Common::loadInputJson();
    if (!Terraform::hasBackend()) Terraform::setBackend(std::make_shared<tf::FileWriter>());
    // Subscription-wide listings are read once per run, not once per VNet.
    azure::ReadCache::enable(true);
    // Decided here once: discovery changes nothing in the cloud and has no dry run or revert.
    RunMode::decide(RunMode{});

    run.input_file = run.args.file_path;
    if (!std::filesystem::is_regular_file(run.input_file)) {
        std::cout << "YAML File does not exist: " << run.input_file << std::endl;
        return 1;
    }
    run.accounts_data = Common::convert_yaml_to_json(run.input_file);
    Common::expectYamlType(run.accounts_data, "AZURE");

    auto logconf = Common::initLogLocation(run.accounts_data);
    if (run.args.verbose) {
        at(at(at(logconf.logging_config, "handlers"), "consoleHandler"), "level") = "INFO";
    }
    log::dictConfig(logconf.logging_config);
    log::Logger& logger = log::getLogger("tq");
    (void)logger;

    std::string iargs;
    for (int i = 1; i < argc; ++i) iargs += (i > 1 ? " " : "") + std::string(argv[i]);
    Common::logCommandOptions("tq.arm.discovery " + iargs);

    const std::optional<bool> bucket = Aws::createBucketIfneeded(run.accounts_data);
    if (bucket.has_value() && !*bucket) return 1;
    // A backup that cannot be made is known now: fail before the first account is written.
    if (run.args.s3backup) backup::requireBackupSettings(run.accounts_data);

    discovery::buildRunContext(run);
    discovery::processAccounts(run);
    return AppExitStatus::get();
}

}  // namespace

int discoveryMain(int argc, char** argv) {
    return programs::runGuarded("tq-discovery", [&] { return runDiscovery(argc, argv); });
}

}  // namespace tq::arm
