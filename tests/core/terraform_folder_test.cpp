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
