// The command line and the input checks of tq-switch-traffic, run in-process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "switch_program/InProcess.h"
#include "tq/arm/flipdrive/Run.h"
#include "tq/arm/res/Globals.h"

namespace fs = std::filesystem;
using switchtest::runSwitchTraffic;

namespace {

// SetUp points TQ_DATA_PATH at the source tree's data folder, which a run needs once its YAML
// passes the label check. TearDown resets process state so switches a run leaves set, such as
// revert, do not reach the next test.
class SwitchCli : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TQ_DATA_PATH", (std::string(TQ_SOURCE_DIR) + "/data").c_str(), 1);
    }
    void TearDown() override {
        switchtest::resetProcessState();
    }
    // Writes text to name in the temporary folder and returns the full path, ready to pass as an
    // argument.
    std::string write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return (dir / name).string();
    }
    TempDir tmp;
    // Initialized from tmp, so tmp must stay declared above it: members are built in declaration
    // order.
    const fs::path dir = tmp.path;
};

// Both flags must exit with 0 and print the description and each option followed by its help text.
TEST_F(SwitchCli, HelpListsTheDescriptionAndEveryOptionInOrder) {
    for (const std::string flag : {"-h", "--help"}) {
        const auto r = runSwitchTraffic({flag});
        EXPECT_EQ(r.status, 0) << flag;
        EXPECT_NE(r.out.find("Switch subnet traffic to use new route tables"), std::string::npos) << r.out;
        const std::vector<std::pair<std::string, std::string>> options = {
            {"--ctrl_user", "Nimbara Controller username"},
            {"--s3_yaml_download",
             "a list of comma separated strings in the form: <s3_account>,<s3_role>,<s3_bucket>,<spoke_account>"},
            {"--s3backup", "At the end of switch_traffic, upload the generated account folder into S3"},
            {"--s3download", "At the beginning of switch_traffic, download the archived account folder from S3"},
            {"--yaml_file", "specify input <yaml_file>"},
            {"--revert", "revert route table migration"},
            {"--dry_run", "Dry run traffic_switch logic and show what will be done"},
            {"--debug", "Set logging to DEBUG"},
        };
        size_t last = 0;
        for (const auto& [name, help] : options) {
            // The trailing space finds the option as a listed word rather than as the start of a
            // longer one. Each position must lie past the previous, so the first must come after
            // offset 0.
            const size_t at = r.out.find(name + " ");
            ASSERT_NE(at, std::string::npos) << name << "\n" << r.out;
            EXPECT_GT(at, last) << name << " out of order";
            last = at;
            // The help text is searched from the option's own position, so a match only earlier in
            // the output does not count.
            EXPECT_NE(r.out.find(help, at), std::string::npos) << name << ": " << help;
        }
    }
}

// Every case must stop in parsing with status 2 and a prefixed message on standard error. For
// "--revert=no", the revert switch staying unset shows the value form is refused before anything
// is recorded.
TEST_F(SwitchCli, UsageErrorsEndWithStatusTwo) {
    const std::vector<std::vector<std::string>> cases = {
        {"--no_such_option"},
        {"--yaml_file"},
        {"--ctrl_user"},
        {"positional"},
        {"--dry_run", "--s3_yaml_download"},
        // An option word is never taken as the value of the option before it.
        {"--ctrl_user", "--dry_run"},
        {"--ctrl_user", "-x"},
        {"--yaml_file", "--", "x.yaml"},
        // A switch takes no value: "=false" would otherwise read as given.
        {"--dry_run=false"},
        {"--revert=no"},
        {"--dry_run="},
    };
    for (const auto& args : cases) {
        ::testing::internal::CaptureStderr();
        const auto r = runSwitchTraffic(args);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.status, 2) << ::testing::PrintToString(args);
        EXPECT_NE(err.find("tq-switch-traffic: error: "), std::string::npos) << ::testing::PrintToString(args) << err;
        EXPECT_FALSE(tq::arm::res::Globals::getRevert()) << "the run went on: " << ::testing::PrintToString(args);
    }
}

// The options as parsed, one text for comparing: "-" for an absent value.
std::string parsedFields(const tq::arm::SwitchArgs& a) {
    // An absent optional prints as "-" and each switch as 0 or 1 through std::to_string.
    auto text = [](const std::optional<std::string>& v) { return v ? *v : std::string("-"); };
    return "ctrl_user=" + text(a.ctrl_user) + " s3_yaml_download=" + text(a.s3_yaml_download) +
           " s3backup=" + std::to_string(a.s3backup) + " s3download=" + std::to_string(a.s3download) +
           " yaml_file=" + text(a.yaml_file) + " revert=" + std::to_string(a.revert) +
           " dry_run=" + std::to_string(a.dry_run) + " debug=" + std::to_string(a.debug);
}

// parseCommandLine returns no status when the run should go on, so status -1 marks a parsed case
// that is compared field by field. Otherwise the returned status is checked along with a part of
// the printed message.
TEST_F(SwitchCli, LongOptionsTakeAnyPrefixThatNamesOneOption) {
    struct Case {
        std::vector<std::string> args;
        int status;           // -1: parsed
        std::string expected;  // the parsed fields, or a part of the usage error
    };
    const std::string none = "ctrl_user=- s3_yaml_download=- s3backup=0 s3download=0 yaml_file=- revert=0 dry_run=0 debug=0";
    // Returns none with one field's text replaced: with("revert=0", "revert=1") gives the same
    // text with revert=1.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string s = none;
        return s.replace(s.find(from), from.size(), to);
    };
    // A prefix resolves when exactly one option starts with it. "--r" fits only --revert, "--d"
    // fits --dry_run and --debug and fails, and "--he" reaches help and ends with 0. A switch
    // given =value is refused under its full name even when abbreviated.
    const std::vector<Case> cases = {
        {{"--dry"}, -1, with("dry_run=0", "dry_run=1")},
        {{"--dr"}, -1, with("dry_run=0", "dry_run=1")},
        {{"--rev"}, -1, with("revert=0", "revert=1")},
        {{"--r"}, -1, with("revert=0", "revert=1")},
        {{"--de"}, -1, with("debug=0", "debug=1")},
        {{"--s3b"}, -1, with("s3backup=0", "s3backup=1")},
        {{"--s3d"}, -1, with("s3download=0", "s3download=1")},
        {{"--yaml", "x.yaml"}, -1, with("yaml_file=-", "yaml_file=x.yaml")},
        {{"--y=x.yaml"}, -1, with("yaml_file=-", "yaml_file=x.yaml")},
        {{"--ctrl", "admin"}, -1, with("ctrl_user=-", "ctrl_user=admin")},
        {{"--s3_", "a,r,b,s"}, -1, with("s3_yaml_download=-", "s3_yaml_download=a,r,b,s")},
        // A value after the option is taken as it is, never as an abbreviation.
        {{"--ctrl_user=--dr"}, -1, with("ctrl_user=-", "ctrl_user=--dr")},
        {{"--dry_run"}, -1, with("dry_run=0", "dry_run=1")},
        {{"--d"}, 2, "ambiguous option: --d could match --dry_run, --debug"},
        {{"--s3"}, 2, "ambiguous option: --s3 could match --s3_yaml_download, --s3backup, --s3download"},
        {{"--s3=x"}, 2, "ambiguous option: --s3 could match"},
        {{"--dry=false"}, 2, "argument --dry_run: ignored explicit argument 'false'"},
        {{"--dryrun"}, 2, "not expected: --dryrun"},
        {{"--dry_run_now"}, 2, "not expected: --dry_run_now"},
        {{"--he"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> words{"tq-switch-traffic"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        std::vector<char*> argv;
        for (auto& w : words) argv.push_back(w.data());
        tq::arm::SwitchArgs parsed;
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        // Help goes to standard output and errors to standard error, so both are captured around
        // the call.
        const auto status = tq::arm::flipdrive::parseCommandLine(static_cast<int>(argv.size()), argv.data(), parsed);
        const std::string out = ::testing::internal::GetCapturedStdout();
        const std::string err = ::testing::internal::GetCapturedStderr();
        const std::string shown = ::testing::PrintToString(c.args);
        if (c.status < 0) {
            EXPECT_FALSE(status.has_value()) << shown << err;
            EXPECT_EQ(parsedFields(parsed), c.expected) << shown;
            continue;
        }
        ASSERT_TRUE(status.has_value()) << shown;
        EXPECT_EQ(*status, c.status) << shown;
        // For the help case the expected text is empty, so the final find always matches and only
        // the help output is checked.
        if (c.status == 0) EXPECT_NE(out.find("--dry_run"), std::string::npos) << shown << out;
        else EXPECT_NE(err.find("tq-switch-traffic: error: "), std::string::npos) << shown << err;
        EXPECT_NE(err.find(c.expected), std::string::npos) << shown << err;
    }
}

// A value attached with = is taken as is. A separate value is taken even when it starts with a
// dash if it reads as a number or holds a space, unlike "-x" among the usage errors. Every case
// reaches the file check and exits with 1 naming the path.
TEST_F(SwitchCli, ValuesThatLookLikeOptionsAreTakenWhereTheHelpSaysSo) {
    const std::string missing = (dir / "missing.yaml").string();
    struct Case {
        std::vector<std::string> args;
        std::string yamlShown;
    };
    const std::vector<Case> cases = {
        {{"--yaml_file=" + missing}, missing},
        {{"--yaml_file=-odd.yaml"}, "-odd.yaml"},
        {{"--yaml_file", "-5"}, "-5"},
        {{"--yaml_file", "- odd.yaml"}, "- odd.yaml"},
        {{"--ctrl_user=--x", "--yaml_file", missing}, missing},
    };
    for (const auto& c : cases) {
        const auto r = runSwitchTraffic(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, "YAML File " + c.yamlShown + " does not exist\n") << ::testing::PrintToString(c.args);
    }
}

TEST_F(SwitchCli, HelpNeedsNoDataFile) {
    // With the data path on the empty temporary folder, help still works, while a run whose YAML
    // is labelled AZURE then fails with status 1 and reports the unreadable data file on standard
    // error.
    setenv("TQ_DATA_PATH", dir.c_str(), 1);  // holds no azure_data/input.json
    const auto help = runSwitchTraffic({"-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--dry_run"), std::string::npos) << help.out;
    ::testing::internal::CaptureStderr();
    const auto run = runSwitchTraffic({"--yaml_file", write("x.yaml", "label: AZURE\n")});
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(err.find("cannot read data file"), std::string::npos) << err;
}

// Input problems are printed on standard output and end with 1. Without a usable --yaml_file, the
// hint comes first and then the file message with an empty name, hence two spaces. A folder counts
// as a file that does not exist.
TEST_F(SwitchCli, MissingInputYamlIsReportedOnStandardOutput) {
    const std::string missingFile = (dir / "missing.yaml").string();
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::string missingOption =
        "Missing input yaml! Please use --s3_yaml_download to download from S3  or --yaml_file to specify the local "
        "filename\n";
    const std::vector<Case> cases = {
        {{}, missingOption + "YAML File  does not exist\n"},
        {{"--yaml_file", ""}, missingOption + "YAML File  does not exist\n"},
        {{"--dry_run", "--dry_run", "--revert"}, missingOption + "YAML File  does not exist\n"},
        {{"--yaml_file", missingFile}, "YAML File " + missingFile + " does not exist\n"},
        {{"--yaml_file", dir.string()}, "YAML File " + dir.string() + " does not exist\n"},
        // A repeated value option keeps its last value.
        {{"--yaml_file", "first.yaml", "--dry_run", "--yaml_file", missingFile},
         "YAML File " + missingFile + " does not exist\n"},
    };
    for (const auto& c : cases) {
        const auto r = runSwitchTraffic(c.args);
        EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
        EXPECT_EQ(r.out, c.out) << ::testing::PrintToString(c.args);
    }
}

// The revert switch is set while parsing, before the missing YAML ends the run with 1; TearDown
// clears it again.
TEST_F(SwitchCli, RevertSwitchIsRecordedBeforeTheInputIsChecked) {
    const auto r = runSwitchTraffic({"--revert"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(tq::arm::res::Globals::getRevert());
}

// A YAML labelled for another cloud is reported as an alert on standard output, and the run still
// ends with 0.
TEST_F(SwitchCli, YamlOfAnotherKindEndsWithStatusZero) {
    const std::string yaml = write("gcp.yaml", "label: GCP\naccount_info: []\n");
    const auto r = runSwitchTraffic({"--yaml_file", yaml, "--dry_run"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("**Alert** Expect YAML for AZURE, got GCP instead!"), std::string::npos) << r.out;
}

TEST_F(SwitchCli, FailedS3DownloadEndsWithStatusOneEvenWithALocalFile) {
    // Nothing answers on this port: the download fails without leaving the machine.
    setenv("AWS_ENDPOINT_URL", "http://127.0.0.1:9", 1);
    const std::string yaml = write("local.yaml", "label: GCP\n");
    // The second field, the role, is empty, and the local file given alongside does not rescue a
    // failed download.
    const auto r = runSwitchTraffic({"--s3_yaml_download", "acct,,bucket,spoke", "--yaml_file", yaml});
    // Unset right after the run so later tests in this process do not inherit the endpoint.
    unsetenv("AWS_ENDPOINT_URL");
    EXPECT_EQ(r.status, 1);
    // The download may explain its failure first; the program's own line ends the output.
    const std::string last = "Failed to download YAML File from S3 using the yaml info: acct,,bucket,spoke\n";
    // Guards the suffix comparison: with a shorter output the subtraction would wrap and substr
    // would throw.
    ASSERT_GE(r.out.size(), last.size()) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - last.size()), last) << r.out;
}

}  // namespace
