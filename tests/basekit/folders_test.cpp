/*
 * Tests Common's output-location helpers and banner loggers. getTargetLocation joins
 * terraform_output with the record's account name or subscription ID, as the account_folder option
 * selects. getLogFolder reads log_output with a "./" fallback. intLogLocationMgmtVnetCidr creates
 * <log_output>/log and points two handlers of the shared tq::logconf::logging_config at files
 * inside it. TearDown resets both the log state and that global config, because one test edits its
 * handlers and another erases them.
 */
#include <gtest/gtest.h>

#include "TempDir.h"
#include "tq/arm/basekit.h"
#include "tq/log/Capture.h"
#include "tq/logconf.h"

using tq::Value;
using tq::arm::Common;
using tq::log::Level;
using Entries = std::vector<std::pair<Level, std::string>>;

namespace {

class Folders : public ::testing::Test {
protected:
    void TearDown() override {
        tq::log::resetForTests();
        tq::logconf::resetForTests();
    }
    // S and A differ, so each expected target shows which field was chosen: out/A for the name,
    // out/S for the ID.
    const Value record = {{"sub_id", "S"}, {"account_name", "A"}};
};

TEST_F(Folders, TargetLocationByAccountFolderOption) {
    const std::string unknown = "**Error** unknown account_folder value: ";
    const std::string tail = ", use default subscription ID as folder name";
    struct Case {
        Value folder;  // "<absent>" leaves the key out
        std::string target;
        std::string logged;
    };
    // name and id match in any letter case, and an absent key silently means id. null (reported as
    // None), other text, empty text and " id" with its leading space all fall back to id and log
    // one ERROR.
    const std::vector<Case> cases = {
        {"name", "out/A", ""},  {"Name", "out/A", ""},  {"NAME", "out/A", ""},
        {"id", "out/S", ""},    {"ID", "out/S", ""},    {"<absent>", "out/S", ""},
        {nullptr, "out/S", unknown + "None" + tail},    {"folder", "out/S", unknown + "folder" + tail},
        {"", "out/S", unknown + tail},                  {" id", "out/S", unknown + " id" + tail},
    };
    for (const auto& c : cases) {
        Value data = {{"terraform", {{"terraform_output", "out"}}}};
        if (c.folder != "<absent>") data["terraform"]["account_folder"] = c.folder;
        tq::log::LogCapture capture("tq");
        EXPECT_EQ(Common::getTargetLocation(record, data), c.target) << c.folder.dump();
        const Entries expected = c.logged.empty() ? Entries{} : Entries{{Level::ERROR, c.logged}};
        EXPECT_EQ(capture.entries(), expected) << c.folder.dump();
    }
    // No path normalisation is done: a trailing slash on the root gives a doubled separator.
    EXPECT_EQ(Common::getTargetLocation(record, Value{{"terraform", {{"terraform_output", "out/"}}}}), "out//S");
    // Numbers and booleans raise TypeError rather than taking the logged fallback used for null
    // and unknown text.
    EXPECT_THROW(Common::getTargetLocation(record, Value{{"terraform", {{"terraform_output", "o"}, {"account_folder", 5}}}}), tq::TypeError);
    EXPECT_THROW(Common::getTargetLocation(record, Value{{"terraform", {{"terraform_output", "o"}, {"account_folder", true}}}}), tq::TypeError);
    EXPECT_THROW(Common::getTargetLocation(record, Value{{"terraform", Value::object()}}), tq::KeyError);
    // The folder's own name must stay one folder below the root.
    const Value byName = {{"terraform", {{"terraform_output", "out"}, {"account_folder", "name"}}}};
    // In name mode the account name must be a single path component: parent references, separators
    // and empty text raise ValueError.
    for (const Value& bad : {Value("../etc"), Value(".."), Value("a/b"), Value("")})
        EXPECT_THROW(Common::getTargetLocation(Value{{"sub_id", "S"}, {"account_name", bad}}, byName), tq::ValueError) << bad.dump();
    // Dots and hyphens inside one component are accepted as they are.
    EXPECT_EQ(Common::getTargetLocation(Value{{"sub_id", "S"}, {"account_name", "prod-east.1"}}, byName), "out/prod-east.1");
    EXPECT_THROW(Common::getTargetLocation(Value{{"sub_id", "S"}}, Value{{"terraform", {{"terraform_output", "o"}, {"account_folder", "name"}}}}),
                 tq::KeyError);
}

TEST_F(Folders, LogFolder) {
    tq::log::LogCapture capture("tq");
    // A null log_output is returned as null with nothing logged; only a missing key falls back to
    // "./" and warns.
    EXPECT_EQ(Common::getLogFolder(Value{{"log_output", "logs"}}), "logs");
    EXPECT_EQ(Common::getLogFolder(Value{{"log_output", nullptr}}), nullptr);
    EXPECT_TRUE(capture.records().empty());
    EXPECT_EQ(Common::getLogFolder(Value::object()), "./");
    EXPECT_EQ(capture.entries(), (Entries{{Level::WARNING, "**Alert** output folder attribute log_output not defined, default to \"./\""}}));
}

TEST_F(Folders, LogLocationCreatesTheFolderAndSetsOnlyTheTwoFileNames) {
    TempDir tmp;
    // The console handler is snapshotted so the test can show it stays untouched while the two
    // file handlers change.
    const Value consoleBefore = tq::at(tq::at(tq::logconf::logging_config, "handlers"), "consoleHandler");
    const std::string root = (tmp.path / "run").string();
    // The returned module's logging_config carries the new file names, and the global
    // tq::logconf::logging_config is updated as well.
    auto module = Common::intLogLocationMgmtVnetCidr(Value{{"log_output", root}});
    EXPECT_TRUE(std::filesystem::is_directory(root + "/log"));
    const Value& handlers = tq::at(module.logging_config, "handlers");
    EXPECT_EQ(tq::at(tq::at(handlers, "logConsoleHandler"), "filename"), root + "/log/tq.log");
    EXPECT_EQ(tq::at(tq::at(handlers, "alertHandler"), "filename"), root + "/log/tq.alert.log");
    EXPECT_EQ(tq::at(handlers, "consoleHandler"), consoleBefore);

    // A trailing "/" is kept; an existing entry, even a plain file, is left alone.
    tmp.write("file/log", "not a folder");
    Common::intLogLocationMgmtVnetCidr(Value{{"log_output", (tmp.path / "file").string() + "/"}});
    EXPECT_EQ(tq::at(tq::at(tq::at(tq::logconf::logging_config, "handlers"), "alertHandler"), "filename"),
              (tmp.path / "file").string() + "//log/tq.alert.log");
    EXPECT_TRUE(std::filesystem::is_regular_file(tmp.path / "file/log"));

    EXPECT_THROW(Common::intLogLocationMgmtVnetCidr(Value::object()), tq::KeyError);
    // Without the handlers entry in the global config the call raises KeyError.
    tq::logconf::logging_config.erase("handlers");
    EXPECT_THROW(Common::intLogLocationMgmtVnetCidr(Value{{"log_output", root}}), tq::KeyError);
}

TEST_F(Folders, Banners) {
    // Both banner rules are 45 characters long.
    const std::string plus(45, '+'), dash(45, '-');
    tq::log::LogCapture capture("tq");
    // The subscription banner is seven WARNING records: a rule and the ID line, each framed by
    // blank lines.
    Common::logSubscription("S");
    EXPECT_EQ(capture.entries(), (Entries{{Level::WARNING, ""}, {Level::WARNING, plus}, {Level::WARNING, ""},
                                          {Level::WARNING, "    Subscription ID :  S"}, {Level::WARNING, ""},
                                          {Level::WARNING, plus}, {Level::WARNING, ""}}));
    capture.clear();

    // The resource group comes from the id segment after resourceGroups, and the prefixes print as
    // a quoted, bracketed list.
    const Value vnet = {{"name", "spoke-vnet-1"},
                        {"id", "/subscriptions/S/resourceGroups/rg-spoke-east/providers/Microsoft.Network/virtualNetworks/spoke-vnet-1"},
                        {"location", "eastus2"},
                        {"properties", {{"addressSpace", {{"addressPrefixes", Value::array({"10.10.0.0/16", "10.11.0.0/24"})}}}}}};
    Common::logVnetHeader(vnet);
    EXPECT_EQ(capture.messages(Level::INFO),
              (std::vector<std::string>{"", dash, "", "    Vnet Name : spoke-vnet-1", "    CIDRs     : ['10.10.0.0/16', '10.11.0.0/24']",
                                        "    Region    : eastus2", "    RG        : rg-spoke-east", "", dash, ""}));
    // Exactly ten records, so nothing is logged at any level other than INFO.
    EXPECT_EQ(capture.records().size(), 10u);
    capture.clear();

    Value empty = vnet;
    empty["properties"]["addressSpace"]["addressPrefixes"] = Value::array();
    Common::logVnetHeader(empty);
    EXPECT_EQ(capture.messages().at(4), "    CIDRs     : []");
    capture.clear();

    Value shortId = vnet;
    shortId["id"] = "/subscriptions/S/resourceGroups";
    // An id that ends before the resource group segment raises IndexError.
    EXPECT_THROW(Common::logVnetHeader(shortId), tq::IndexError);
    Value noLocation = vnet;
    noLocation.erase("location");
    EXPECT_THROW(Common::logVnetHeader(noLocation), tq::KeyError);
    // Both failures are raised before the first banner line is logged.
    EXPECT_TRUE(capture.records().empty());  // no partial banner

    Common::logPathbookHeader();
    EXPECT_EQ(capture.entries(), (Entries{{Level::INFO, ""}, {Level::INFO, dash}, {Level::INFO, ""}, {Level::INFO, "    Route Tables"},
                                          {Level::INFO, ""}, {Level::INFO, dash}, {Level::INFO, ""}}));
}

}  // namespace
