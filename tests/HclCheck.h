#pragma once
// Runs tools/hcl/check.js (the HCL parser and formatter under Node.js) over Terraform folders:
// each file must parse, its references resolve, and it must be byte for byte as terraform fmt
// writes it (a file the formatter would change is an error here). Tests call
// TQ_SKIP_WITHOUT_NODE() first: without node they are skipped with a clear reason; with node
// but without the parser package (scripts/setup installs it) they fail.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tq/core/Shell.h"
#include "tq/core/Value.h"

namespace tqtest {

inline bool haveNode() { return std::system("node --version >/dev/null 2>&1") == 0; }

#define TQ_SKIP_WITHOUT_NODE() \
    if (!tqtest::haveNode()) GTEST_SKIP() << "node is not installed: the HCL parser check is skipped"

struct HclReport {
    bool ok = false;
    std::vector<std::string> errors;
    tq::Value files;  // path -> parsed JSON of the file
};

inline HclReport checkHcl(const std::vector<std::string>& folders) {
    const std::string tool = std::string(TQ_SOURCE_DIR) + "/tools/hcl";
    for (const char* package : {"hcl2json", "hcl-tools"}) {
        if (!std::filesystem::exists(tool + "/node_modules/@cdktf/" + package)) {
            ADD_FAILURE() << "the HCL package @cdktf/" << package << " is missing: run scripts/setup";
            return {};
        }
    }
    std::string cmd = "node " + tq::shellQuote(tool + "/check.js") + " --format";
    for (const auto& f : folders) cmd += " " + tq::shellQuote(f);
    cmd += " 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        std::array<char, 65536> buf{};
        size_t n;
        while ((n = fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
        pclose(p);
    }
    HclReport r;
    tq::Value j = tq::Value::parse(out, nullptr, false);
    if (!j.is_object()) {
        r.errors.push_back("check.js gave no report: " + out);
        return r;
    }
    for (const auto& e : j["errors"]) r.errors.push_back(e.get<std::string>());
    if (!j["unformatted"].is_array()) {
        r.errors.push_back("check.js did not check the formatting: " + out.substr(0, 200));
    } else {
        for (const auto& e : j["unformatted"]) r.errors.push_back(e.get<std::string>());
    }
    r.ok = j.value("ok", false) && r.errors.empty();
    r.files = j["files"];
    return r;
}

inline std::string joinErrors(const HclReport& r) {
    std::string s;
    for (const auto& e : r.errors) s += e + "\n";
    return s;
}

}  // namespace tqtest
