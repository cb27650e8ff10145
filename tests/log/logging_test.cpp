#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tq/core/AppExitStatus.h"
#include "tq/log/Capture.h"
#include "tq/log/DictConfig.h"
#include "tq/log/Handlers.h"
#include "tq/log/Logger.h"
#include "tq/logconf.h"

namespace fs = std::filesystem;
using tq::Value;
using tq::at;
using tq::log::Level;

namespace {

class Logging : public ::testing::Test {
protected:
    void SetUp() override {
        tq::log::resetForTests();
        tq::logconf::resetForTests();
        tq::AppExitStatus::resetForTests();
        dir = fs::temp_directory_path() / ("tq-log-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override {
        tq::log::resetForTests();
        tq::logconf::resetForTests();
        tq::AppExitStatus::resetForTests();
        fs::remove_all(dir);
    }
    static std::vector<std::string> lines(const fs::path& file) {
        std::ifstream in(file);
        std::vector<std::string> out;
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    fs::path dir;
};

TEST_F(Logging, LevelsAreInheritedFromTheNearestConfiguredAncestor) {
    tq::log::LogCapture capture("tq", Level::WARNING);
    auto& basekit = tq::log::getLogger("tq.arm.basekit");
    basekit.info("dropped");
    basekit.warning("kept");
    tq::log::getLogger("tq.arm").setLevel(Level::DEBUG);
    basekit.debug("now kept");
    tq::log::getLogger("other").error("not below tq");
    EXPECT_EQ(capture.entries(), (std::vector<std::pair<Level, std::string>>{{Level::WARNING, "kept"}, {Level::DEBUG, "now kept"}}));
    EXPECT_EQ(basekit.effectiveLevel(), Level::DEBUG);
}

TEST_F(Logging, ErrorRecordsSetTheExitStatusEvenWhenFiltered) {
    tq::log::LogCapture capture("tq", Level::CRITICAL);
    tq::log::getLogger("tq.arm.scoutkit").warning("no effect");
    EXPECT_EQ(tq::AppExitStatus::get(), 0);
    tq::log::getLogger("tq.arm.scoutkit").error("**Error** failed");
    EXPECT_EQ(tq::AppExitStatus::get(), 1);
}

TEST_F(Logging, BeforeConfigurationMessagesGoToStandardOutput) {
    tq::log::getLogger("tq").setLevel(Level::INFO);
    ::testing::internal::CaptureStdout();
    tq::log::getLogger("tq.arm.basekit").info("- Process eastus/vnet1");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "- Process eastus/vnet1\n");
}

TEST_F(Logging, ShippedConfigurationRoutesRecordsByHandlerLevel) {
    Value& cfg = tq::logconf::logging_config;
    at(at(cfg, "handlers"), "logConsoleHandler")["filename"] = (dir / "tq.log").string();
    at(at(cfg, "handlers"), "alertHandler")["filename"] = (dir / "tq.alert.log").string();
    at(at(cfg, "handlers"), "consoleHandler")["level"] = "INFO";
    tq::log::dictConfig(cfg);

    auto& log = tq::log::getLogger("tq.arm.basekit");
    ::testing::internal::CaptureStdout();
    log.debug("debug line");
    log.info("info line");
    log.warning("**Alert** warning line");
    tq::log::flushAll();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "info line\n**Alert** warning line\n");

    auto main = lines(dir / "tq.log");
    ASSERT_EQ(main.size(), 2u);
    EXPECT_TRUE(tq::endsWith(main[0], " - tq.arm.basekit - INFO - info line")) << main[0];
    EXPECT_TRUE(tq::endsWith(main[1], " - tq.arm.basekit - WARNING - **Alert** warning line")) << main[1];
    auto alerts = lines(dir / "tq.alert.log");
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_TRUE(tq::endsWith(alerts[0], "WARNING - **Alert** warning line")) << alerts[0];
}

TEST_F(Logging, ReconfiguringReplacesHandlersAndDebugReachesTheFile) {
    Value cfg = tq::logconf::defaultLoggingConfig();
    at(at(cfg, "handlers"), "logConsoleHandler")["filename"] = (dir / "a.log").string();
    at(at(cfg, "handlers"), "alertHandler")["filename"] = (dir / "alert.log").string();
    tq::log::dictConfig(cfg);
    at(at(cfg, "handlers"), "logConsoleHandler")["filename"] = (dir / "b.log").string();
    at(at(cfg, "handlers"), "logConsoleHandler")["level"] = "DEBUG";
    tq::log::dictConfig(cfg);
    EXPECT_EQ(tq::log::getLogger("tq").handlers().size(), 3u);

    tq::log::getLogger("tq").debug("to b only");
    tq::log::flushAll();
    EXPECT_TRUE(lines(dir / "a.log").empty());
    ASSERT_EQ(lines(dir / "b.log").size(), 1u);
}

TEST_F(Logging, BadConfigurationsAreRefusedClearly) {
    struct Case {
        const char* what;
        Value cfg;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"unknown handler", {{"loggers", {{"tq", {{"handlers", {"nope"}}}}}}}, "nope"},
        {"unknown class", {{"handlers", {{"h", {{"class", "syslog"}}}}}}, "syslog"},
        {"unknown level", {{"handlers", {{"h", {{"class", "console"}, {"level", "LOUD"}}}}}}, "LOUD"},
        {"no file name", {{"handlers", {{"h", {{"class", "file"}}}}}}, "filename"},
        {"unknown formatter", {{"handlers", {{"h", {{"class", "console"}, {"formatter", "fancy"}}}}}}, "fancy"},
    };
    for (const auto& c : cases) {
        try {
            tq::log::dictConfig(c.cfg);
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const tq::ValueError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

TEST_F(Logging, FormatFields) {
    tq::log::CaptureHandler h;
    h.format = "%(name)s|%(levelname)s|%(message)s|%(unknown)s";
    EXPECT_EQ(h.formatRecord({"tq.arm", Level::WARNING, "m"}), "tq.arm|WARNING|m|%(unknown)s");
    h.format = "%(asctime)s %(message)s";
    auto text = h.formatRecord({"tq", Level::INFO, "m"});
    EXPECT_EQ(text.size(), std::string("2024-01-01 00:00:00,000 m").size()) << text;
}

TEST_F(Logging, NamesFromOutsideCannotStartALineOfTheirOwn) {
    // A tag or description may hold line breaks and terminal controls: each record stays one
    // line in the files and on the console, its controls written as escapes.
    Value& cfg = tq::logconf::logging_config;
    at(at(cfg, "handlers"), "logConsoleHandler")["filename"] = (dir / "tq.log").string();
    at(at(cfg, "handlers"), "alertHandler")["filename"] = (dir / "tq.alert.log").string();
    at(at(cfg, "handlers"), "consoleHandler")["level"] = "INFO";
    tq::log::dictConfig(cfg);
    const std::string name = "vnet-a\n2024-01-01 00:00:00,000 - tq - ERROR - forged\r\t\x1b[2J\x7f\xc2\x85\xe2\x80\xa8" "caf\xc3\xa9";
    const std::string shown =
        "vnet-a\\n2024-01-01 00:00:00,000 - tq - ERROR - forged\\r\\t\\x1b[2J\\x7f\\u0085\\u2028caf\xc3\xa9";
    ::testing::internal::CaptureStdout();
    tq::log::getLogger("tq").warning("**Alert** " + name);
    tq::log::flushAll();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "**Alert** " + shown + "\n");
    for (const char* file : {"tq.log", "tq.alert.log"}) {
        const auto written = lines(dir / file);
        ASSERT_EQ(written.size(), 1u) << file;
        EXPECT_TRUE(tq::endsWith(written[0], " - tq - WARNING - **Alert** " + shown)) << written[0];
    }
}

}  // namespace

namespace {

TEST_F(Logging, ALogFileThatCannotBeWrittenIsSaidOnceAndTheRunGoesOnWithStatusOne) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full to stand for a full disk";
    auto full = tq::log::makeFileHandler("/dev/full");
    auto kept = tq::log::makeFileHandler((dir / "kept.log").string());
    auto& logger = tq::log::getLogger("tq");
    logger.setLevel(Level::INFO);
    logger.addHandler(full);
    logger.addHandler(kept);
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW({
        logger.info("first");
        logger.info("second");
        tq::log::flushAll();
    });
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string said = "tq: error: cannot write log file /dev/full: ";
    ASSERT_NE(err.find(said), std::string::npos) << err;
    EXPECT_EQ(err.find(said, err.find(said) + 1), std::string::npos) << "said once\n" << err;
    EXPECT_EQ(tq::AppExitStatus::get(), 1);
    EXPECT_EQ(lines(dir / "kept.log"), (std::vector<std::string>{"first", "second"}));
}

}  // namespace
