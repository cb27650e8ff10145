// The temporary files a killed write leaves: removed by their mark, and nothing else with them;
// names an earlier release gave its temporary files (or a person their copies) are only named.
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
    enum Outcome { kept, removed, named };
    struct Case {
        std::string name;
        Outcome outcome;
    };
    const std::vector<Case> files = {
        {".tq~spoke-app.tf.Ab3xYz", removed},
        {".tq~discovery.json.000000", removed},
        {".tq~dup-route-tables.auto.tfvars.mzctnm", removed},  // mkstemp's letters all lower-case
        {".tq~notes.Ab3xYz", removed},                         // whatever the target
        // What earlier releases named their temporary files, and people their copies.
        {".spoke-app.tf.Ab3xYz", named},
        {".main.tf.backup", named},
        {".revert.json.backup", named},
        {".terraform.tfvars.before", named},
        {".notes.txt.backup", named},  // beside a file of the folder
        {"notes.txt", kept},
        {".env.backup", kept},  // neither a writer's kind of file nor a file of the folder
        {".a.ZZZZZZ", kept},
        {"spoke-app.tf", kept},
        {"tq~spoke-app.tf.Ab3xYz", kept},  // not hidden
        {".tq~a.tf.Ab3x-z", kept},
        {".tq~a.tf.Ab3xY", kept},  // five characters
        {".tq~.Ab3xYz", kept},     // no target name
        {".tq-lock", kept},
    };
    for (const auto& f : files) tmp.write(f.name, "x");
    fs::create_directories(tmp.path / ".tq~folder.Ab3xYz");
    fs::create_symlink(tmp.path / "spoke-app.tf", tmp.path / ".tq~link.tf.Ab3xYz");
    tmp.write("sub/.tq~b.tf.Ab3xYz", "x");  // subfolders are the caller's to name

    const auto found = tq::removeStaleTemporaries(tmp.path);
    std::set<std::string> removedNames, namedNames;
    for (const auto& p : found.removed) removedNames.insert(p.filename().string());
    for (const auto& p : found.leftAlone) namedNames.insert(p.filename().string());
    for (const auto& f : files) {
        EXPECT_EQ(removedNames.count(f.name), f.outcome == removed ? 1u : 0u) << f.name;
        EXPECT_EQ(namedNames.count(f.name), f.outcome == named ? 1u : 0u) << f.name;
        EXPECT_EQ(fs::exists(tmp.path / f.name), f.outcome != removed) << f.name;
    }
    EXPECT_TRUE(fs::is_directory(tmp.path / ".tq~folder.Ab3xYz"));
    EXPECT_TRUE(fs::is_symlink(tmp.path / ".tq~link.tf.Ab3xYz"));
    EXPECT_TRUE(fs::exists(tmp.path / "sub" / ".tq~b.tf.Ab3xYz"));
    const auto none = tq::removeStaleTemporaries(tmp.path / "missing");
    EXPECT_TRUE(none.removed.empty() && none.leftAlone.empty());
}
