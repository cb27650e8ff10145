// Which files of a folder count as configuration, and the text read from them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TempDir.h"
#include "tq/core/TerraformFolder.h"

namespace fs = std::filesystem;
using tq::tffolder::Syntax;

TEST(TerraformFolder, TakesTheFilesTerraformReadsAndTellsOverridesApart) {
    struct Case {
        std::string name;
        bool read;
        Syntax syntax;
        bool isOverride;
    };
    const std::vector<Case> cases = {
        {"main.tf", true, Syntax::Native, false},
        {"vnet_prod-subnets.tf.json", true, Syntax::Json, false},
        {"override.tf", true, Syntax::Native, true},
        {"override.tf.json", true, Syntax::Json, true},
        {"subnets_override.tf", true, Syntax::Native, true},
        {"subnets_override.tf.json", true, Syntax::Json, true},
        {"myoverride.tf", true, Syntax::Native, false},  // only "_override" marks one
        {".vnet_prod-subnets.tf", false, Syntax::Native, false},
        {".override.tf", false, Syntax::Native, false},
        {"main.tf~", false, Syntax::Native, false},
        {"#main.tf#", false, Syntax::Native, false},
        {"terraform.tfvars", false, Syntax::Native, false},
        {"main.tf.bak", false, Syntax::Native, false},
        {"main.json", false, Syntax::Native, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto f = tq::tffolder::configFile(fs::path("/x") / c.name);
        ASSERT_EQ(f.has_value(), c.read);
        if (!f) continue;
        EXPECT_EQ(f->syntax, c.syntax);
        EXPECT_EQ(f->isOverride, c.isOverride);
    }
}

TEST(TerraformFolder, ListsRegularFilesByNameAndReadsAfterOneByteOrderMark) {
    TempDir tmp;
    const auto put = [&](const std::string& name, const std::string& text) {
        std::ofstream(tmp.path / name, std::ios::binary) << text;
    };
    put("b.tf", "\xEF\xBB\xBF\xEF\xBB\xBFresource");  // only the first mark goes
    put("a.tf.json", "{}");
    put(".hidden.tf", "x");
    fs::create_directory(tmp.path / "dir.tf");
    const auto files = tq::tffolder::configFiles(tmp.path);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "a.tf.json");
    EXPECT_EQ(files[1].name, "b.tf");
    EXPECT_EQ(tq::tffolder::configText(files[1].path), "\xEF\xBB\xBFresource");
    EXPECT_TRUE(tq::tffolder::configFiles(tmp.path / "missing").empty());
}

// The names of its own folder a link passes through, followed as the system follows it.
TEST(TerraformFolder, FollowsALinkThroughTheNamesOfItsFolder) {
    TempDir tmp;
    const fs::path folder = tmp.path / "acct", elsewhere = tmp.path / "elsewhere";
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    std::ofstream(folder / "subnets.tf") << "x";
    std::ofstream(elsewhere / "subnets.tf") << "x";
    fs::create_directory_symlink("acct", tmp.path / "acct-again");
    struct Case {
        std::string what;
        std::vector<std::pair<std::string, fs::path>> links;  // in the folder, the first is followed
        std::vector<std::string> through;
    };
    const std::vector<Case> cases = {
        {"no link", {}, {}},
        {"a link", {{"copy.tf", "subnets.tf"}}, {"subnets.tf"}},
        {"a link with ./", {{"copy.tf", "./subnets.tf"}}, {"subnets.tf"}},
        {"an absolute link", {{"copy.tf", folder / "subnets.tf"}}, {"subnets.tf"}},
        {"a chain", {{"copy.tf", "step"}, {"step", "subnets.tf"}}, {"step", "subnets.tf"}},
        {"through a linked folder", {{"copy.tf", "../acct-again/subnets.tf"}}, {"subnets.tf"}},
        {"through a folder outside", {{"copy.tf", "../elsewhere/link"}}, {"subnets.tf"}},
        {"a dangling link", {{"copy.tf", "later.tf"}}, {"later.tf"}},
        {"a file outside", {{"copy.tf", "../elsewhere/subnets.tf"}}, {}},
        {"a loop", {{"copy.tf", "step"}, {"step", "copy.tf"}}, {}},
    };
    fs::create_symlink("../acct/subnets.tf", elsewhere / "link");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(folder / "copy.tf");
        fs::remove(folder / "step");
        if (c.links.empty()) std::ofstream(folder / "copy.tf") << "x";
        for (const auto& [name, target] : c.links) fs::create_symlink(target, folder / name);
        const auto through = tq::tffolder::namesLinkedThrough(folder / "copy.tf");
        if (c.what == "a loop") {
            // Followed until the system would give up, never for ever.
            ASSERT_EQ(through.size(), 40u);
            EXPECT_EQ(through.front(), "step");
            EXPECT_EQ(through[1], "copy.tf");
        } else {
            EXPECT_EQ(through, c.through);
        }
    }
}
