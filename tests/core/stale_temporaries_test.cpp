// The temporary files a killed write leaves: removed by name, and nothing else with them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "TempDir.h"
#include "tq/core/StaleTemporaries.h"

namespace fs = std::filesystem;

TEST(StaleTemporaries, RemovesOnlyTheWritersOwnTemporaryFiles) {
    TempDir tmp;
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> files = {
        {".spoke-app.tf.Ab3xYz", true},
        {".discovery.json.000000", true},
        {".dup-route-tables.auto.tfvars.mzctnm", true},  // mkstemp's letters all lower-case
        {".notes.Ab3xYz", true},                         // a file of the folder
        {"notes", false},
        {".a.ZZZZZZ", false},                            // neither a writer's kind of file nor there
        {"spoke-app.tf", false},
        {"spoke-app.tf.Ab3xYz", false},  // not hidden: not a name the writer gives
        {".env.backup", false},          // a name a person gave
        {".tf.Ab3xY", false},            // five characters
        {".Ab3xYz", false},              // no target name
        {".tq-lock", false},
        {".a.tf.Ab3x-z", false},
    };
    for (const auto& f : files) tmp.write(f.name, "x");
    fs::create_directories(tmp.path / ".folder.Ab3xYz");
    fs::create_symlink(tmp.path / "spoke-app.tf", tmp.path / ".link.Ab3xYz");
    tmp.write("sub/.b.tf.Ab3xYz", "x");  // subfolders are the caller's to name

    const auto removed = tq::removeStaleTemporaries(tmp.path);
    std::set<std::string> removedNames;
    for (const auto& p : removed) removedNames.insert(p.filename().string());
    for (const auto& f : files) {
        EXPECT_EQ(removedNames.count(f.name), f.removed ? 1u : 0u) << f.name;
        EXPECT_EQ(fs::exists(tmp.path / f.name), !f.removed) << f.name;
    }
    EXPECT_TRUE(fs::is_directory(tmp.path / ".folder.Ab3xYz"));
    EXPECT_TRUE(fs::is_symlink(tmp.path / ".link.Ab3xYz"));
    EXPECT_TRUE(fs::exists(tmp.path / "sub" / ".b.tf.Ab3xYz"));
    EXPECT_TRUE(tq::removeStaleTemporaries(tmp.path / "missing").empty());
}
